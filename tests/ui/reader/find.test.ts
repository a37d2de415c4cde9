// @vitest-environment jsdom
// Find and the locator over text layers built like pdf.js builds them (one span per text item, <br> at
// line ends), with concept marks splitting spans.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	locateSnippet,
	flattenTextLayer,
	foldTextItems,
	rangeFor,
	TextSearch,
	SEARCH_HIGHLIGHT,
	ACTIVE_HIGHLIGHT,
	type PageSource
} from '$lib/reader/find/search';

/** Pages of items; an item is text, or an array of text and [markText] pieces (a concept mark). */
type Item = string | (string | [string])[];
function makeLayer(items: Item[]): HTMLElement {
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
	return layer;
}

const plain = (item: Item) => (Array.isArray(item) ? item.map((p) => (Array.isArray(p) ? p[0] : p)).join('') : item);

/**
 * Pages as the view has them: every page's text from its items, layers only on the pages in `layered`
 * (all by default); `layer()` makes a missing one the way the view does, and counts the calls.
 */
function build(pages: Item[][], layered: number[] = pages.map((_, i) => i + 1)) {
	const viewport = document.createElement('div');
	const content = document.createElement('div');
	viewport.appendChild(content);
	document.body.appendChild(viewport);
	const wraps = pages.map((items, i) => {
		const wrap = document.createElement('div');
		wrap.className = 'pdf-page-wrap';
		wrap.dataset.page = String(i + 1);
		if (layered.includes(i + 1)) wrap.appendChild(makeLayer(items));
		content.appendChild(wrap);
		return wrap;
	});
	const made: { page: number; reveal: boolean }[] = [];
	const layerNow = (page: number) => wraps[page - 1]?.querySelector('.textLayer') ?? null;
	const source: PageSource = {
		texts: async () => pages.map((items) => foldTextItems(items.map((i) => ({ str: plain(i) })))),
		layerNow,
		layer: async (page, reveal) => {
			made.push({ page, reveal });
			if (!layerNow(page)) wraps[page - 1]?.appendChild(makeLayer(pages[page - 1]));
			return layerNow(page);
		}
	};
	return { content, viewport, source, made, wraps };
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

	const find = async (pages: Item[][], q: string, layered?: number[]) => {
		const b = build(pages, layered);
		const search = new TextSearch(b.source, b.content, b.viewport);
		return { ...b, search, result: await search.search(q) };
	};

	it('counts non-overlapping matches in document order and paints the active one apart', async () => {
		const { search, result } = await find([['theThe'], ['nothing'], ['the end']], 'the');
		expect(result).toEqual({ count: 3, active: 0 });
		expect(search.matches.map((m) => m.page)).toEqual([1, 1, 3]);
		expect(highlights.get(SEARCH_HIGHLIGHT)!.ranges).toHaveLength(2);
		expect(highlights.get(ACTIVE_HIGHLIGHT)!.ranges[0]).toBe(search.matches[0].range);
	});

	it('finds a phrase split over two spans, over a line end and through a concept mark', async () => {
		const { search, result } = await find(
			[['scaled dot-', 'product attention'], [['uses ', ['multi-head'], ' attention']]],
			'product attention'
		);
		expect(result.count).toBe(1);
		const split = await find([['the multi-head', 'attention layer']], 'multi-head attention');
		expect(split.result.count).toBe(1);
		expect(split.search.matches[0].range!.toString()).toBe('multi-headattention');
		const marked = await find([[['uses ', ['multi-head'], ' attention']]], 'uses multi-head attention');
		expect(marked.result.count).toBe(1);
		expect(search.matches[0].page).toBe(1);
	});

	it.each([
		['   ', { count: 0, active: -1 }],
		['', { count: 0, active: -1 }],
		['absent', { count: 0, active: -1 }]
	])('query %j finds nothing', async (q, out) => expect((await find([['some text']], q)).result).toEqual(out));

	it('steps wrap around both ends', async () => {
		const { search } = await find([['a a a a a']], 'a');
		expect(search.matches).toHaveLength(5);
		for (let i = 0; i < 4; i++) search.step(1);
		expect(search.active).toBe(4);
		expect(search.step(1)).toBe(0);
		expect(search.step(-1)).toBe(4);
		expect(highlights.get(ACTIVE_HIGHLIGHT)!.ranges[0]).toBe(search.matches[4].range);
	});

	it('without the highlight registry, nothing is found', async () => {
		vi.stubGlobal('CSS', {});
		expect((await find([['the']], 'the')).result).toEqual({ count: 0, active: -1 });
	});

	it('clearing empties the list and both highlight names', async () => {
		const { search } = await find([['the the']], 'the');
		search.clear();
		expect(search.matches).toEqual([]);
		expect(search.active).toBe(-1);
		expect(highlights.has(SEARCH_HIGHLIGHT)).toBe(false);
		expect(highlights.has(ACTIVE_HIGHLIGHT)).toBe(false);
		expect(search.step(1)).toBe(-1);
	});

	it('pages without a text layer count, and stepping to one makes its layer, in view, before marking', async () => {
		const { search, result, made } = await find(
			[['the first page'], ['none here'], ['far away: the', 'end of the book']],
			'the',
			[1]
		);
		expect(result).toEqual({ count: 3, active: 0 });
		expect(search.matches.map((m) => [m.page, m.range !== null])).toEqual([
			[1, true],
			[3, false],
			[3, false]
		]);
		// Only page 1's match is painted while page 3 has no layer.
		expect(highlights.get(SEARCH_HIGHLIGHT)!.ranges).toHaveLength(0);
		expect(search.step(1)).toBe(1);
		await search.shown();
		expect(made).toEqual([{ page: 3, reveal: true }]);
		const active = highlights.get(ACTIVE_HIGHLIGHT)!.ranges[0];
		expect(active.toString()).toBe('the');
		expect(active.startContainer.parentElement!.closest('.pdf-page-wrap')!.getAttribute('data-page')).toBe('3');
		expect(highlights.get(SEARCH_HIGHLIGHT)!.ranges).toHaveLength(2);
		// Backwards over the start wraps to the last match of the document.
		search.step(-1);
		expect(search.step(-1)).toBe(2);
		await search.shown();
		expect(highlights.get(ACTIVE_HIGHLIGHT)!.ranges[0].toString()).toBe('the');
	});

	it('a layer dropped and made again while scrolling gets its highlights back', async () => {
		const { search, wraps } = await find([['alpha beta'], ['beta gamma']], 'beta');
		expect(highlights.get(SEARCH_HIGHLIGHT)!.ranges).toHaveLength(1);
		wraps[1].querySelector('.textLayer')!.remove();
		await new Promise((r) => setTimeout(r, 5));
		expect(highlights.get(SEARCH_HIGHLIGHT)!.ranges).toHaveLength(0);
		wraps[1].appendChild(makeLayer([['beta ', ['gamma']]]));
		await new Promise((r) => setTimeout(r, 5));
		const rest = highlights.get(SEARCH_HIGHLIGHT)!.ranges;
		expect(rest).toHaveLength(1);
		expect(rest[0].startContainer.isConnected).toBe(true);
		expect(search.matches[1].range!.toString()).toBe('beta');
	});
});

describe('the text of a page without its layer', () => {
	// The folded text read from the text content must be the text its layer folds to, or matches found
	// in it could not be mapped onto the layer once made.
	it.each([
		{ name: 'items joined by one space', items: ['Multi-head', 'attention lets'] },
		{ name: 'trailing and leading spaces', items: ['Multi-head ', '  attention   lets ', ' '] },
		{ name: 'space-only and empty items', items: ['one', ' ', '', 'two'] },
		{ name: 'ligatures, soft hyphens, dashes, quotes', items: ['eﬃcient at­ten­tion', '“it’s” – x'] }
	])('$name', ({ items }) => {
		const layer = makeLayer(items);
		expect(foldTextItems(items.map((str) => ({ str })))).toBe(flattenTextLayer(layer).text);
	});

	it('marked-content boundaries have no text and add nothing', () => {
		expect(foldTextItems([{ str: 'a' }, {}, { str: 'b' }, {}])).toBe('a b');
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
	])('$name', async ({ pages, snippet, page }) => {
		const { source } = build(pages as Item[][]);
		const hit = await locateSnippet(source, snippet);
		expect(hit?.page ?? null).toBe(page);
		if (hit) {
			// Thin rectangles are dropped; the rest become fractions of the page box.
			expect(hit.rects).toHaveLength(1);
			expect(hit.rects[0].y).toBeCloseTo(0.1);
			expect(hit.rects[0].w).toBeCloseTo(0.2);
		}
	});

	it('a passage over a page break is located on the first page that matches, with its part there', async () => {
		const { source } = build([['the decoder is also composed of a stack of'], ['six identical layers in total']]);
		const hit = await locateSnippet(source, 'the decoder is also composed of a stack of six identical layers');
		expect(hit?.page).toBe(1);
	});

	it('rules go over every page first, then only the chosen far page gets its layer, out of view', async () => {
		const { source, made } = build(
			[
				['filler text'],
				['positional encodings use sine and cosine of different frequency'],
				['more filler'],
				['positional encodings use sine and cosine functions of different frequencies']
			],
			[1]
		);
		const hit = await locateSnippet(
			source,
			'positional encodings use sine and cosine functions of different frequencies'
		);
		expect(hit?.page).toBe(4);
		expect(made).toEqual([{ page: 4, reveal: false }]);
	});
});
