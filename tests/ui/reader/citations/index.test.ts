// @vitest-environment jsdom
// The citation index of one paper: loading its references once, marking the text layers as the PDF view
// draws them, the popover a marker click asks for, and moving to another paper.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const extractPdfText = vi.hoisted(() =>
	vi.fn<(bytes: Uint8Array, bounds?: { maxPages?: number }) => Promise<string>>()
);
vi.mock('$lib/library', () => ({ extractPdfText }));
// The window's kept text, as the assistant and the import share it: the extractor runs on the paper's bytes.
type Extract = (bytes: Uint8Array) => Promise<string>;
const paperTextById = vi.hoisted(() => vi.fn<(id: string, extract: Extract) => Promise<string>>());
vi.mock('$lib/data', async (real) => ({ ...(await real<object>()), paperTextById }));

import { CitationIndex } from '$lib/reader/citations/index.svelte';

// The first byte of a fake PDF names its paper.
const PAPERS: Record<number, string> = {
	1: 'Paper A cites [1] and [2].\n\nReferences [1] Alpha one. [2] Alpha two.',
	2: 'Paper B cites [3].\n\nReferences [3] Beta three.',
	3: 'A paper without a reference list [1].'
};
const pdf = (paper: number) => new Uint8Array([paper, 0, 0]);

function deferred<T>() {
	let resolve!: (v: T) => void;
	const promise = new Promise<T>((r) => (resolve = r));
	return { promise, resolve };
}

let container: HTMLDivElement;
let index: CitationIndex;
let detach: (() => void) | null;

beforeEach(() => {
	vi.spyOn(console, 'info').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
	extractPdfText.mockReset();
	extractPdfText.mockImplementation(async (bytes) => PAPERS[bytes[0]] ?? '');
	paperTextById.mockReset();
	paperTextById.mockImplementation(async (id, extract) => extract(pdf(Number(id))));
	container = document.createElement('div');
	document.body.appendChild(container);
	index = new CitationIndex();
	detach = null;
});
afterEach(() => {
	detach?.();
	vi.restoreAllMocks();
	vi.unstubAllGlobals();
	document.body.replaceChildren();
});

/** A page as the PDF view adds it: a wrapper holding a text layer, filled later or at once. */
function addPage(...texts: string[]): HTMLDivElement {
	const wrap = document.createElement('div');
	wrap.className = 'pdf-page-wrap';
	const layer = document.createElement('div');
	layer.className = 'textLayer';
	wrap.appendChild(layer);
	fill(layer, ...texts);
	container.appendChild(wrap);
	return layer;
}

function fill(layer: Element, ...texts: string[]): void {
	for (const t of texts) {
		const s = document.createElement('span');
		s.textContent = t;
		layer.appendChild(s);
	}
}

const marked = (layer: Element) => [...layer.querySelectorAll('.cite-mark')].map((m) => m.textContent);
// Mutation records are delivered after the current task's microtasks.
// The watcher marks a filled layer after the next frame; two frames and a timer are surely past it.
const frame = () => new Promise((r) => requestAnimationFrame(r));
const observed = async () => {
	await frame();
	await frame();
	await new Promise((r) => setTimeout(r, 1));
};
const click = (el: Element) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));

describe('loading a paper', () => {
	it('marks the layers already there once the references are in, and opens the popover on a click', async () => {
		const layer = addPage('We use [1] and [3] here.');
		detach = index.attach(container);
		expect(layer.hasAttribute('data-cite-applied')).toBe(false);
		vi.stubGlobal(
			'fetch',
			vi.fn(async () => new Response(pdf(1)))
		);
		await index.loadFromUrl('/paper.pdf');
		expect(marked(layer)).toEqual(['[1]']);
		click(layer.querySelector('.cite-mark')!);
		expect(index.popover?.entries.map((e) => e.text)).toEqual(['Alpha one.']);
		expect(index.popover?.context).toBe('We use [1] and [3] here.');
		expect(index.popover?.anchorRect).toMatchObject({ width: 0, height: 0 });
		index.closePopover();
		expect(index.popover).toBeNull();
	});

	it('shows each named reference once, in the order of the numbers, and nothing for unknown numbers', async () => {
		await index.loadFromBytes(pdf(1));
		const layer = addPage('see [2, 1, 2] and [1-3]');
		detach = index.attach(container);
		const [list, range] = layer.querySelectorAll('.cite-mark');
		click(list);
		expect(index.popover?.entries.map((e) => e.key)).toEqual(['2', '1']);
		index.closePopover();
		range.setAttribute('data-cite-keys', '7');
		click(range);
		expect(index.popover).toBeNull();
	});

	it('reads the text once and hands the PDF library its own copy of the bytes', async () => {
		const bytes = pdf(1);
		await Promise.all([index.loadFromBytes(bytes), index.loadFromBytes(bytes)]);
		await index.loadFromBytes(bytes);
		expect(extractPdfText).toHaveBeenCalledTimes(1);
		const given = extractPdfText.mock.calls[0][0];
		expect(given).not.toBe(bytes);
		expect([...given]).toEqual([...bytes]);
	});

	it('reads at most the first 1,000 pages, from the bytes or for the kept text', async () => {
		await index.loadFromBytes(pdf(1));
		await new CitationIndex().loadFromUrl('asset://localhost/x.pdf', '2');
		expect(extractPdfText.mock.calls.map((c) => c[1])).toEqual([{ maxPages: 1000 }, { maxPages: 1000 }]);
	});

	it('fetches the PDF once for the paper', async () => {
		const fetch = vi.fn(async () => new Response(pdf(1)));
		vi.stubGlobal('fetch', fetch);
		await Promise.all([index.loadFromUrl('/paper.pdf'), index.loadFromUrl('/paper.pdf')]);
		const layer = addPage('see [2]');
		detach = index.attach(container);
		await index.loadFromUrl('/paper.pdf');
		expect(fetch).toHaveBeenCalledTimes(1);
		expect(marked(layer)).toEqual(['[2]']);
	});

	it.each([
		{
			name: 'a status outside 2xx ends quietly',
			fetch: async () => new Response('gone', { status: 404 }),
			warning: null
		},
		{
			name: 'a failed fetch is logged',
			fetch: async () => {
				throw new TypeError('offline');
			},
			warning: '[citations] load failed'
		},
		{
			name: 'a PDF that cannot be read is logged',
			fetch: async () => new Response(pdf(9)),
			extract: async () => {
				throw new Error('bad PDF');
			},
			warning: '[citations] full-text parse failed'
		},
		{ name: 'a paper without a reference list', fetch: async () => new Response(pdf(3)), warning: null }
	])('$name, and the reader works as before', async ({ fetch, extract, warning }) => {
		if (extract) extractPdfText.mockImplementation(extract);
		vi.stubGlobal('fetch', vi.fn(fetch));
		const layer = addPage('A paper without a reference list [1].');
		detach = index.attach(container);
		await index.loadFromUrl('/paper.pdf');
		expect(marked(layer)).toEqual([]);
		// Still not scanned: a later load for this paper may mark it.
		expect(layer.hasAttribute('data-cite-applied')).toBe(false);
		if (warning) expect(console.warn).toHaveBeenCalledWith(warning, expect.any(Error));
		else expect(console.warn).not.toHaveBeenCalled();
	});

	it('tries again after a failed read', async () => {
		extractPdfText.mockRejectedValueOnce(new Error('bad PDF'));
		await index.loadFromBytes(pdf(1));
		await index.loadFromBytes(pdf(1));
		const layer = addPage('see [1]');
		detach = index.attach(container);
		expect(marked(layer)).toEqual(['[1]']);
	});
});

describe('a paper whose text the window keeps', () => {
	it('takes the kept text instead of fetching, and finds the same references as from the bytes', async () => {
		const fetch = vi.fn();
		vi.stubGlobal('fetch', fetch);
		const layer = addPage('We use [1], [2] and [3] here.');
		detach = index.attach(container);
		await index.loadFromUrl('asset://localhost/x.pdf', '1');
		expect(fetch).not.toHaveBeenCalled();
		expect(paperTextById).toHaveBeenCalledWith('1', expect.any(Function));

		// The same paper from its bytes, in a view of its own.
		const fromBytes = new CitationIndex();
		await fromBytes.loadFromBytes(pdf(1));
		const view = document.createElement('div');
		view.innerHTML = '<div class="textLayer"><span>We use [1], [2] and [3] here.</span></div>';
		document.body.appendChild(view);
		const stop = fromBytes.attach(view);
		const other = view.querySelector('.textLayer')!;
		expect(marked(layer)).toEqual(['[1]', '[2]']);
		expect(marked(other)).toEqual(marked(layer));
		for (const el of [layer, other]) click(el.querySelectorAll('.cite-mark')[1]);
		expect(index.popover?.entries.map((e) => e.text)).toEqual(['Alpha two.']);
		expect(fromBytes.popover?.entries).toEqual(index.popover?.entries);
		stop();
	});

	it('asks once for the paper while its text is on the way, and logs a failure', async () => {
		const slow = deferred<string>();
		paperTextById.mockImplementationOnce(() => slow.promise);
		const a = index.loadFromUrl('asset://localhost/x.pdf', '1');
		const b = index.loadFromUrl('asset://localhost/x.pdf', '1');
		slow.resolve(PAPERS[1]);
		await Promise.all([a, b]);
		expect(paperTextById).toHaveBeenCalledTimes(1);

		index.reset();
		paperTextById.mockRejectedValueOnce(new Error('read "x": No such file or directory (os error 2)'));
		await index.loadFromUrl('asset://localhost/y.pdf', '2');
		expect(console.warn).toHaveBeenCalledWith('[citations] full-text parse failed', expect.any(Error));
	});

	it('ignores the kept text of the previous paper that comes after the switch', async () => {
		const slow = deferred<string>();
		paperTextById.mockImplementationOnce(() => slow.promise);
		detach = index.attach(container);
		const first = index.loadFromUrl('asset://localhost/a.pdf', '1');
		index.reset();
		await index.loadFromUrl('asset://localhost/b.pdf', '2');
		slow.resolve(PAPERS[1]);
		await first;
		const layer = addPage('[1] and [3]');
		await observed();
		expect(marked(layer)).toEqual(['[3]']);
	});
});

describe('watching the page views', () => {
	beforeEach(async () => {
		await index.loadFromBytes(pdf(1));
		detach = index.attach(container);
	});

	it('adds the marker style to the document', () => {
		expect(document.head.querySelectorAll('#lumora-cite-style')).toHaveLength(1);
	});

	it('marks a layer once it is filled, not while it is empty', async () => {
		const layer = addPage();
		await observed();
		expect(layer.hasAttribute('data-cite-applied')).toBe(false);
		fill(layer, 'see [2]', 'and more');
		await observed();
		expect(marked(layer)).toEqual(['[2]']);
		expect(layer.getAttribute('data-cite-applied')).toBe('1');
	});

	it('marks a filled layer added on its own, inside another element, or in place of an old one', async () => {
		const alone = document.createElement('div');
		alone.className = 'textLayer';
		fill(alone, 'alone [1]');
		container.appendChild(alone);
		const inside = addPage('inside [2]');
		await observed();
		const wrap = inside.parentElement!;
		const replacement = document.createElement('div');
		replacement.className = 'textLayer';
		fill(replacement, 'again [2]');
		wrap.replaceChild(replacement, inside);
		await observed();
		expect([marked(alone), marked(inside), marked(replacement)]).toEqual([['[1]'], ['[2]'], ['[2]']]);
	});

	it('never scans a layer twice', async () => {
		const layer = addPage('see [1]');
		await observed();
		fill(layer, 'later [2]');
		await observed();
		index.reapplyAll();
		expect(marked(layer)).toEqual(['[1]']);
	});

	it('stops watching when detached', async () => {
		detach!();
		detach = null;
		const layer = addPage('see [1]');
		await observed();
		index.reapplyAll();
		expect(marked(layer)).toEqual([]);
	});
});

describe('moving to another paper', () => {
	it('drops the references and the popover, keeps watching, and loads the new paper', async () => {
		await index.loadFromBytes(pdf(1));
		detach = index.attach(container);
		const old = addPage('A cites [1]');
		await observed();
		click(old.querySelector('.cite-mark')!);
		expect(index.popover).not.toBeNull();

		index.reset();
		expect(index.popover).toBeNull();
		old.parentElement!.remove();
		const early = addPage('B cites [3] not [1]');
		await observed();
		expect(early.hasAttribute('data-cite-applied')).toBe(false);
		vi.stubGlobal(
			'fetch',
			vi.fn(async () => new Response(pdf(2)))
		);
		await index.loadFromUrl('/b.pdf');
		const late = addPage('more [1] and [3]');
		await observed();
		expect([marked(early), marked(late)]).toEqual([['[3]'], ['[3]']]);
		click(late.querySelector('.cite-mark')!);
		expect(index.popover?.entries.map((e) => e.text)).toEqual(['Beta three.']);
	});

	it('ignores a slow read of the previous paper that finishes after the switch', async () => {
		const slow = deferred<string>();
		extractPdfText.mockImplementationOnce(() => slow.promise);
		detach = index.attach(container);
		const first = index.loadFromBytes(pdf(1));
		index.reset();
		await index.loadFromBytes(pdf(2));
		slow.resolve(PAPERS[1]);
		await first;
		const layer = addPage('[1] and [3]');
		await observed();
		expect(marked(layer)).toEqual(['[3]']);
		expect(console.warn).not.toHaveBeenCalled();
	});

	it('ignores a slow fetch of the previous paper', async () => {
		const slow = deferred<Response>();
		const fetch = vi.fn((url: string) => (url === '/a.pdf' ? slow.promise : Promise.resolve(new Response(pdf(2)))));
		vi.stubGlobal('fetch', fetch);
		detach = index.attach(container);
		const first = index.loadFromUrl('/a.pdf');
		index.reset();
		await index.loadFromUrl('/b.pdf');
		slow.resolve(new Response(pdf(1)));
		await first;
		expect(extractPdfText).toHaveBeenCalledTimes(1);
		const layer = addPage('[1] and [3]');
		await observed();
		expect(marked(layer)).toEqual(['[3]']);
	});

	it('loads the same paper again after a reset', async () => {
		await index.loadFromBytes(pdf(1));
		index.reset();
		await index.loadFromBytes(pdf(1));
		expect(extractPdfText).toHaveBeenCalledTimes(2);
	});
});
