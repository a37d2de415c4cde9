// @vitest-environment jsdom
// Find and the locator over text layers built like pdf.js builds them (one span per text item, <br> at
// line ends), with concept marks splitting spans.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	findSnippetRects,
	flattenTextLayer,
	rangeFor,
	TextSearch,
	SEARCH_HIGHLIGHT,
	ACTIVE_HIGHLIGHT
} from '$lib/reader/find/search';

/** Pages of items; an item is text, or an array of text and [markText] pieces (a concept mark). */
type Item = string | (string | [string])[];
function build(pages: Item[][]): { content: HTMLElement; viewport: HTMLElement } {
	const viewport = document.createElement('div');
	const content = document.createElement('div');
	viewport.appendChild(content);
	document.body.appendChild(viewport);
	pages.forEach((items, i) => {
		const wrap = document.createElement('div');
		wrap.className = 'pdf-page-wrap';
		wrap.dataset.page = String(i + 1);
		const layer = document.createElement('div');
		layer.className = 'textLayer';
		for (const item of items) {
			const span = document.createElement('span');
			for (const piece of Array.isArray(item) ? item : [item]) {
				if (Array.isArray(piece)) {
					const mark = document.createElement('mark');
					mark.className = 'lumora-mark';
					mark.textContent = piece[0];
					span.appendChild(mark);
				} else span.appendChild(document.createTextNode(piece));
			}
			layer.append(span, document.createElement('br'));
		}
		wrap.appendChild(layer);
		content.appendChild(wrap);
	});
	return { content, viewport };
}

class FakeHighlight {
	ranges: Range[];
	constructor(...ranges: Range[]) {
		this.ranges = ranges;
	}
}
let highlights: Map<string, FakeHighlight>;

beforeEach(() => {
	highlights = new Map();
	vi.stubGlobal('CSS', { highlights });
	vi.stubGlobal('Highlight', FakeHighlight);
	vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0));
});
afterEach(() => {
	vi.unstubAllGlobals();
	document.body.innerHTML = '';
});

describe('flattening a text layer', () => {
	it.each([
		{ name: 'items joined by one space', items: ['Multi-head', 'attention lets'], text: 'multi-head attention lets' },
		{ name: 'an item ending in a space adds none', items: ['Multi-head ', 'attention'], text: 'multi-head attention' },
		{
			name: 'leading spaces and runs of spaces dropped',
			items: ['   scaled   dot', '  product'],
			text: 'scaled dot product'
		},
		{
			name: 'a mark inside an item joins directly',
			items: [['the ', ['Transformer'], 's use']],
			text: 'the transformers use'
		},
		{ name: 'ligature and soft hyphen', items: ['e\uFB03cient at\u00adten\u00adtion'], text: 'efficient attention' }
	])('$name', ({ items, text }) => {
		const { content } = build([items as Item[]]);
		expect(flattenTextLayer(content.querySelector('.textLayer')!).text).toBe(text);
	});

	it('maps a folded span back to the source text, ligature and all', () => {
		const { content } = build([['The e\uFB03cient ', 'encoder stack']]);
		const flat = flattenTextLayer(content.querySelector('.textLayer')!);
		const at = flat.text.indexOf('efficient encoder');
		expect(rangeFor(flat, [at, at + 'efficient encoder'.length])!.toString()).toBe('e\uFB03cient encoder');
		const lig = flat.text.indexOf('ffi');
		expect(rangeFor(flat, [lig, lig + 3])!.toString()).toBe('\uFB03');
	});
});

describe('find', () => {
	beforeEach(() => {
		(Range.prototype as { getBoundingClientRect?: unknown }).getBoundingClientRect = () => ({
			top: 0,
			left: 0,
			width: 1,
			height: 1
		});
	});

	const find = (pages: Item[][], q: string) => {
		const { content, viewport } = build(pages);
		const search = new TextSearch(content, viewport);
		return { search, result: search.search(q) };
	};

	it('counts non-overlapping matches in document order and paints the active one apart', () => {
		const { search, result } = find([['theThe'], ['nothing'], ['the end']], 'the');
		expect(result).toEqual({ count: 3, active: 0 });
		expect(search.matches.map((m) => m.page)).toEqual([1, 1, 3]);
		expect(highlights.get(SEARCH_HIGHLIGHT)!.ranges).toHaveLength(2);
		expect(highlights.get(ACTIVE_HIGHLIGHT)!.ranges[0]).toBe(search.matches[0].range);
	});

	it('finds a phrase split over two spans, over a line end and through a concept mark', () => {
		const { search, result } = find(
			[['scaled dot-', 'product attention'], [['uses ', ['multi-head'], ' attention']]],
			'product attention'
		);
		expect(result.count).toBe(1);
		const split = find([['the multi-head', 'attention layer']], 'multi-head attention');
		expect(split.result.count).toBe(1);
		expect(split.search.matches[0].range.toString()).toBe('multi-headattention');
		const marked = find([[['uses ', ['multi-head'], ' attention']]], 'uses multi-head attention');
		expect(marked.result.count).toBe(1);
		expect(search.matches[0].page).toBe(1);
	});

	it.each([
		['   ', { count: 0, active: -1 }],
		['', { count: 0, active: -1 }],
		['absent', { count: 0, active: -1 }]
	])('query %j finds nothing', (q, out) => expect(find([['some text']], q).result).toEqual(out));

	it('steps wrap around both ends', () => {
		const { search } = find([['a a a a a']], 'a');
		expect(search.matches).toHaveLength(5);
		for (let i = 0; i < 4; i++) search.step(1);
		expect(search.active).toBe(4);
		expect(search.step(1)).toBe(0);
		expect(search.step(-1)).toBe(4);
		expect(highlights.get(ACTIVE_HIGHLIGHT)!.ranges[0]).toBe(search.matches[4].range);
	});

	it('without the highlight registry, nothing is found', () => {
		vi.stubGlobal('CSS', {});
		expect(find([['the']], 'the').result).toEqual({ count: 0, active: -1 });
	});

	it('clearing empties the list and both highlight names', () => {
		const { search } = find([['the the']], 'the');
		search.clear();
		expect(search.matches).toEqual([]);
		expect(search.active).toBe(-1);
		expect(highlights.has(SEARCH_HIGHLIGHT)).toBe(false);
		expect(highlights.has(ACTIVE_HIGHLIGHT)).toBe(false);
		expect(search.step(1)).toBe(-1);
	});
});

describe('snippet locator', () => {
	// jsdom has no layout: each page is 600 × 800 at y = 1000 × (page − 1); a range's one rectangle sits at
	// its start offset, so the test sees which page and which text was chosen.
	beforeEach(() => {
		vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
			const page = Number(this.dataset.page ?? 1);
			return {
				left: 0,
				top: 1000 * (page - 1),
				width: 600,
				height: 800,
				right: 600,
				bottom: 1000 * (page - 1) + 800,
				x: 0,
				y: 0
			} as DOMRect;
		});
		(Range.prototype as { getClientRects?: unknown }).getClientRects = function (this: Range) {
			const wrap = (this.startContainer.parentElement as HTMLElement).closest('.pdf-page-wrap') as HTMLElement;
			const top = 1000 * (Number(wrap.dataset.page) - 1) + 80;
			return [
				{ left: 60 + this.startOffset, top, width: 120, height: 12 },
				{ left: 0, top, width: 0.5, height: 12 }
			];
		};
	});
	afterEach(() => vi.restoreAllMocks());

	it.each([
		{
			name: 'ligature in the page, "fi" in the snippet',
			pages: [['an e\uFB03cient model']],
			snippet: 'efficient model',
			page: 1
		},
		{
			name: 'curly apostrophe in the snippet, straight one in the page',
			pages: [["the model's output"]],
			snippet: 'the model\u2019s output',
			page: 1
		},
		{
			name: 'soft hyphen inside a page word',
			pages: [['recur\u00adrence is gone']],
			snippet: 'recurrence is gone',
			page: 1
		},
		{ name: 'three words not there exactly', pages: [['attention is all']], snippet: 'attention was all', page: null },
		{
			name: 'exact on page 3 beats a prefix on page 1',
			pages: [
				['positional encodings use sine and cosine of different frequency'],
				['filler'],
				['positional encodings use sine and cosine functions of different frequencies']
			],
			snippet: 'positional encodings use sine and cosine functions of different frequencies',
			page: 3
		}
	])('$name', ({ pages, snippet, page }) => {
		const { content } = build(pages as Item[][]);
		const hit = findSnippetRects(content, snippet);
		expect(hit?.page ?? null).toBe(page);
		if (hit) {
			// Thin rectangles are dropped; the rest become fractions of the page box.
			expect(hit.rects).toHaveLength(1);
			expect(hit.rects[0].y).toBeCloseTo(0.1);
			expect(hit.rects[0].w).toBeCloseTo(0.2);
		}
	});

	it('a passage over a page break is located on the first page that matches, with its part there', () => {
		const { content } = build([['the decoder is also composed of a stack of'], ['six identical layers in total']]);
		const hit = findSnippetRects(content, 'the decoder is also composed of a stack of six identical layers');
		expect(hit?.page).toBe(1);
	});
});
