// @vitest-environment jsdom
// The PDF view against a stand-in for pdf.js (jsdom lays nothing out; the view computes every position):
// the document cache, stale loads, scale rules, page boxes, canvases and layers kept near the view within
// their budget, the middle of the view kept through a zoom, a column too tall for the web view, clicks and
// captures.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PdfView, type ViewEvents } from '$lib/reader/pdf/view';
import { DocumentCache } from '$lib/reader/pdf/pdfjs';
import { MAX_SCROLL_HEIGHT, MAX_TOTAL_CANVAS_PIXELS, type PageGeometry } from '$lib/reader/pdf/layout';

const PAGE_W = 600;
const PAGE_H = 800;

function fakeDoc(numPages: number, name = 'doc', itemsPerPage = 1) {
	const renders: number[] = [];
	const doc = {
		name,
		numPages,
		destroy: vi.fn(async () => {}),
		getPage: vi.fn(async (n: number) => ({
			getViewport: ({ scale }: { scale: number }) => ({
				width: PAGE_W * scale,
				height: PAGE_H * scale,
				scale,
				rotation: 0
			}),
			render: () => {
				renders.push(n);
				return { promise: Promise.resolve(), cancel: vi.fn() };
			},
			getTextContent: async () => ({
				items:
					itemsPerPage === 1
						? [{ str: `page ${n} text` }]
						: Array.from({ length: itemsPerPage }, (_, i) => ({ str: `p${n} w${i} ` })),
				styles: {}
			}),
			cleanup: vi.fn()
		}))
	};
	return { doc, renders };
}

type Items = { items: { str: string }[] };

/** Reads its source as pdf.js's text layer does: a stream of chunks, or one text content. */
class FakeTextLayer {
	constructor(private readonly o: { textContentSource: Items | ReadableStream<Items>; container: HTMLElement }) {}
	async render() {
		const src = this.o.textContentSource;
		const chunks: Items[] = [];
		if (src instanceof ReadableStream) {
			const reader = src.getReader();
			for (let r = await reader.read(); !r.done; r = await reader.read()) chunks.push(r.value);
		} else chunks.push(src);
		for (const item of chunks.flatMap((c) => c.items)) {
			const span = document.createElement('span');
			span.textContent = item.str;
			this.o.container.appendChild(span);
		}
	}
}

let frames: FrameRequestCallback[] = [];
const runFrames = () => frames.splice(0).forEach((f) => f(0));
const settle = async () => {
	for (let i = 0; i < 50; i++) {
		await new Promise((r) => setTimeout(r, 0));
		runFrames();
	}
};

function makeView(
	docs: Record<string, ReturnType<typeof fakeDoc>['doc'] | Promise<never>>,
	events: ViewEvents = {},
	cache = new DocumentCache()
) {
	const viewport = document.createElement('div');
	const content = document.createElement('div');
	viewport.appendChild(content);
	document.body.appendChild(viewport);
	let scrollTop = 0;
	// Scrolling stops at the content's end, as in the web view.
	const limit = (v: number) => Math.max(0, Math.min(v, (parseFloat(content.style.height) || Infinity) - 800));
	Object.defineProperties(viewport, {
		clientWidth: { value: 1232, configurable: true },
		clientHeight: { value: 800, configurable: true },
		scrollTop: { get: () => scrollTop, set: (v: number) => (scrollTop = limit(v)), configurable: true }
	});
	viewport.scrollTo = ((o: ScrollToOptions) => {
		scrollTop = limit(o.top ?? 0);
		viewport.dispatchEvent(new Event('scroll'));
	}) as typeof viewport.scrollTo;
	const getDocument = vi.fn((o: { url: string }) => ({ promise: Promise.resolve(docs[o.url]) }));
	const lib = { getDocument, TextLayer: FakeTextLayer } as never;
	const view = new PdfView(viewport, content, () => events, {
		loadLib: async () => lib,
		cache,
		devicePixelRatio: () => 1
	});
	const wraps = () => Array.from(content.querySelectorAll<HTMLElement>('.pdf-page-wrap'));
	const wrap = (page: number) => content.querySelector<HTMLElement>(`.pdf-page-wrap[data-page="${page}"]`);
	const pages = () => wraps().map((w) => Number(w.dataset.page));
	// A jump of more than a screen draws once the scrolling has paused.
	const scrollTo = async (top: number) => {
		viewport.scrollTop = top;
		viewport.dispatchEvent(new Event('scroll'));
		await settle();
		await new Promise((r) => setTimeout(r, 150));
		await settle();
	};
	return {
		view,
		viewport,
		content,
		getDocument,
		wraps,
		wrap,
		pages,
		scrollTo,
		get scrollTop() {
			return scrollTop;
		}
	};
}

beforeEach(() => {
	frames = [];
	vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
	vi.stubGlobal('cancelAnimationFrame', () => {});
	const ctx = { setTransform() {}, fillRect() {}, fillText() {}, drawImage() {}, fillStyle: '', font: '' };
	HTMLCanvasElement.prototype.getContext = (() => ctx) as never;
	HTMLCanvasElement.prototype.toDataURL = () => 'data:image/png;base64,AAAA';
});
afterEach(() => {
	vi.restoreAllMocks();
	vi.unstubAllGlobals();
	document.body.innerHTML = '';
});

/** CSS highlights as plain lists of ranges, each range measured as a 1 px box. */
function stubHighlights(): Map<string, { ranges: Range[] }> {
	class FakeHighlight {
		ranges: Range[];
		constructor(...ranges: Range[]) {
			this.ranges = ranges;
		}
	}
	const highlights = new Map<string, FakeHighlight>();
	vi.stubGlobal('CSS', { highlights });
	vi.stubGlobal('Highlight', FakeHighlight);
	Range.prototype.getBoundingClientRect = () => ({ top: 0, left: 0, width: 1, height: 1 }) as DOMRect;
	return highlights;
}

describe('loading and the document cache', () => {
	it('a URL in the cache loads nothing and reports its page count at once', async () => {
		const cache = new DocumentCache();
		const { doc } = fakeDoc(3);
		const first = makeView({ a: doc }, {}, cache);
		first.view.setSource('a');
		await settle();
		first.view.destroy();
		const onLoad = vi.fn();
		const second = makeView({ a: doc }, { onLoad }, cache);
		second.view.setSource('a');
		await settle();
		expect(onLoad).toHaveBeenCalledWith(3);
		expect(second.getDocument).not.toHaveBeenCalled();
		expect(first.getDocument).toHaveBeenCalledTimes(1);
		expect(first.getDocument.mock.calls[0][0]).toMatchObject({
			cMapUrl: `${location.origin}/pdfjs-assets/cmaps/`,
			standardFontDataUrl: `${location.origin}/pdfjs-assets/standard_fonts/`,
			wasmUrl: `${location.origin}/pdfjs-assets/wasm/`,
			isEvalSupported: false,
			useSystemFonts: false
		});
	});

	it('a 13th document evicts and destroys the least recently used one', () => {
		const cache = new DocumentCache();
		const docs = Array.from({ length: 13 }, (_, i) => fakeDoc(1, `d${i}`).doc);
		docs.slice(0, 12).forEach((d, i) => cache.put(`u${i}`, d as never));
		cache.get('u0');
		cache.put('u12', docs[12] as never);
		expect(cache.map.has('u1')).toBe(false);
		expect(docs[1].destroy).toHaveBeenCalled();
		expect(cache.map.has('u0')).toBe(true);
		expect(docs[0].destroy).not.toHaveBeenCalled();
		expect(cache.map.size).toBe(12);
	});

	it('a document that arrives after a newer source was set is neither shown nor cached, and is destroyed', async () => {
		const cache = new DocumentCache();
		const slow = fakeDoc(2, 'slow').doc;
		let release!: (d: unknown) => void;
		const pending = new Promise((r) => (release = r));
		const onLoad = vi.fn();
		const v = makeView({}, { onLoad }, cache);
		const fast = fakeDoc(4, 'fast').doc;
		v.getDocument.mockImplementation(
			(o: { url: string }) => ({ promise: o.url === 'slow' ? pending : Promise.resolve(fast) }) as never
		);
		v.view.setSource('slow');
		await settle();
		v.view.setSource('fast');
		await settle();
		release(slow);
		await settle();
		expect(onLoad.mock.calls).toEqual([[4]]);
		expect(cache.map.has('slow')).toBe(false);
		expect(slow.destroy).toHaveBeenCalled();
		// Four pages of 1600 px with their gaps and padding; boxes only for the two near the view.
		expect(v.content.style.height).toBe(`${16 + 4 * 1600 + 3 * 24 + 16}px`);
		expect(v.pages()).toEqual([1, 2]);
	});

	it('a failed load shows its message and never calls onLoad', async () => {
		const onLoad = vi.fn();
		const states: unknown[] = [];
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const v = makeView({}, { onLoad, onState: (s) => states.push(s) });
		v.getDocument.mockImplementation(() => ({ promise: Promise.reject(new Error('Invalid PDF structure.')) }) as never);
		v.view.setSource('bad');
		await settle();
		expect(onLoad).not.toHaveBeenCalled();
		expect(states.at(-1)).toEqual({ loading: false, error: 'Invalid PDF structure.' });
	});
});

describe('scale and layout', () => {
	it.each([
		{ zoom: 1, width: 1200 },
		{ zoom: 0.5, width: 600 },
		// (1232 − 32) × 3 = 3600 px would be 6 times the page: the scale stops at 4.
		{ zoom: 3, width: 2400 }
	])('zoom $zoom set before the load gives pages $width px wide', async ({ zoom, width }) => {
		const v = makeView({ a: fakeDoc(2).doc });
		v.view.setZoom(zoom);
		v.view.setSource('a');
		await settle();
		expect(v.wraps().length).toBeGreaterThan(0);
		expect(v.wraps().every((w) => parseFloat(w.style.width) === width)).toBe(true);
		expect(v.wraps()[0].querySelector('.textLayer')!.getAttribute('style')).toContain(
			`--total-scale-factor: ${width / PAGE_W}`
		);
	});
});

describe('canvases and text layers stay near the view within their budget', () => {
	it('300 pages at 300 %: only pages near the view hold canvases and text layers', async () => {
		const { doc, renders } = fakeDoc(300);
		const onTextLayer = vi.fn();
		const v = makeView({ big: doc }, { onTextLayer });
		v.view.setZoom(3);
		v.view.setSource('big');
		await settle();
		expect(v.pages()).toEqual([1]);
		const atTop = v.view.canvasStats();
		expect(atTop.pages).toEqual([1]);
		expect(atTop.pixels).toBeLessThanOrEqual(MAX_TOTAL_CANVAS_PIXELS);
		expect(v.view.textLayerPages()).toEqual([1]);
		expect(v.content.querySelectorAll('.textLayer')).toHaveLength(1);
		// Page height 3200 + gap 24: page 150 starts at 16 + 149 × 3224. While the jump is under way the
		// canvases and layers near the top are already given back.
		v.viewport.scrollTop = 16 + 149 * 3224 + 100;
		v.viewport.dispatchEvent(new Event('scroll'));
		runFrames();
		expect(v.view.canvasStats().pages).toEqual([]);
		expect(v.view.textLayerPages()).toEqual([]);
		await v.scrollTo(16 + 149 * 3224 + 100);
		const middle = v.view.canvasStats();
		expect(middle.pages).toContain(150);
		expect(middle.pages.every((p) => p >= 148 && p <= 152)).toBe(true);
		expect(middle.pixels).toBeLessThanOrEqual(MAX_TOTAL_CANVAS_PIXELS);
		expect(renders).toContain(150);
		expect(v.view.textLayerPages()).toEqual(middle.pages);
		expect(v.wrap(150)!.querySelector('.textLayer')!.textContent).toBe('page 150 text');
		expect(v.pages().every((p) => p >= 149 && p <= 151)).toBe(true);
		expect(v.wrap(150)!.style.top).toBe(`${16 + 149 * 3224}px`);
		// Canvases and layers that left the band gave their pixels and nodes back.
		expect(v.content.querySelector('.pdf-page-wrap[data-page="1"] canvas')).toBeNull();
		expect(v.content.querySelector('.pdf-page-wrap[data-page="1"] .textLayer')).toBeNull();
		// Back at the top, page 1 gets a new layer, and the marks are applied to it again.
		await v.scrollTo(0);
		expect(v.view.textLayerPages()).toEqual([1]);
		expect(onTextLayer.mock.calls.filter(([page]) => page === 1)).toHaveLength(2);
	});

	it('a dense layer shows a chunk a frame, marked before it shows; a page left meanwhile keeps nothing of it', async () => {
		const { doc } = fakeDoc(300, 'dense', 200);
		const warn = vi.spyOn(console, 'warn');
		const marked: boolean[] = [];
		const v = makeView({ dense: doc }, { onTextLayer: (page, el) => page === 1 && marked.push(el.isConnected) });
		// The view is being scrolled meanwhile (a still view shows a layer at once): the clock stands
		// at the moment of a scroll.
		vi.spyOn(performance, 'now').mockReturnValue(1000);
		v.viewport.dispatchEvent(new Event('scroll'));
		v.view.setSource('dense');
		const layer1 = () => v.content.querySelector<HTMLElement>('.pdf-page-wrap[data-page="1"] .textLayer');
		for (let i = 0; i < 50 && !layer1(); i++) await new Promise((r) => setTimeout(r, 0));
		expect(marked).toEqual([false]);
		expect(layer1()!.hasAttribute('data-filling')).toBe(true);
		runFrames();
		const shown = layer1()!.querySelectorAll(':scope > span').length;
		expect(shown).toBeGreaterThan(0);
		expect(shown).toBeLessThan(200);
		expect(v.view.textLayerPages()).toEqual([]);
		// Page height 1600 + gap 24: a jump to page 150 while page 1's layer is still being shown.
		v.viewport.scrollTop = 16 + 149 * 1624;
		v.viewport.dispatchEvent(new Event('scroll'));
		runFrames();
		await settle();
		expect(layer1()).toBeNull();
		expect(v.content.querySelectorAll('.textLayer-pending')).toHaveLength(0);
		expect(v.view.textLayerPages()).not.toContain(1);
		expect(warn.mock.calls.filter(([m]) => m === 'text layer failed')).toEqual([]);
		// Back at the top, page 1 gets a whole new layer.
		await v.scrollTo(0);
		expect(v.view.textLayerPages()).toContain(1);
		expect(layer1()!.querySelectorAll(':scope > span')).toHaveLength(200);
		expect(layer1()!.hasAttribute('data-filling')).toBe(false);
		expect(marked).toEqual([false, false]);
	});

	it('a view scrolled steadily fast draws its pages but makes their layers once it slows down or stops', async () => {
		const { doc, renders } = fakeDoc(300);
		const v = makeView({ d: doc });
		v.view.setSource('d');
		await settle();
		expect(v.view.textLayerPages()).toEqual([1]);
		let now = 1000;
		vi.spyOn(performance, 'now').mockImplementation(() => now);
		const step = async (by: number, frames: number) => {
			for (let i = 0; i < frames; i++) {
				now += 16;
				v.viewport.scrollTop += by;
				v.viewport.dispatchEvent(new Event('scroll'));
				await settle();
			}
		};
		// A quarter of a view a frame (page height 1600 + gap 24): page 3 comes near the view and is drawn.
		await step(200, 12);
		expect(renders).toContain(3);
		expect(v.view.textLayerPages()).not.toContain(3);
		expect(v.wrap(3)!.querySelector('.textLayer')).toBeNull();
		// Slower, a twentieth of a view a frame: the layers follow.
		now += 300;
		await step(40, 2);
		expect(v.view.textLayerPages()).toContain(3);
		// Fast again until page 4 is drawn, then the view stops: its layer comes once the view stood still.
		await step(200, 10);
		expect(renders).toContain(4);
		expect(v.view.textLayerPages()).not.toContain(4);
		now += 200;
		await new Promise((r) => setTimeout(r, 150));
		await settle();
		expect(v.view.textLayerPages()).toContain(4);
		// A button held in the view (a selection being dragged) gets layers at any speed.
		v.viewport.dispatchEvent(new Event('pointerdown'));
		await step(200, 10);
		expect(renders).toContain(5);
		expect(v.view.textLayerPages()).toContain(5);
		window.dispatchEvent(new Event('pointerup'));
	});

	it("10,000 pages open with boxes of the first page's size near the view only, fetching only those pages", async () => {
		const { doc } = fakeDoc(10_000);
		const onLoad = vi.fn();
		const onPageChange = vi.fn();
		const geometry: PageGeometry[][] = [];
		const v = makeView({ huge: doc }, { onLoad, onPageChange, onPageGeometry: (g) => geometry.push(g) });
		// At 50 % a page is 800 px tall: 8.24 million px in all, laid out as it is.
		v.view.setZoom(0.5);
		v.view.setSource('huge');
		await settle();
		expect(onLoad).toHaveBeenCalledWith(10_000);
		expect(onPageChange).toHaveBeenLastCalledWith(1, 10_000, 0);
		expect(v.content.style.height).toBe(`${16 + 10_000 * 800 + 9_999 * 24 + 16}px`);
		expect(v.pages()).toEqual([1, 2, 3]);
		expect(geometry.at(-1)!.map((g) => [g.page, g.top, g.left])).toEqual([
			[1, 16, 316],
			[2, 840, 316],
			[3, 1664, 316]
		]);
		expect(v.view.canvasStats().pages).toEqual([1, 2]);
		expect(doc.getPage.mock.calls.length).toBeLessThan(5);
		// The view's page follows the scroll without walking every page; the boxes follow the view.
		await v.scrollTo(16 + 7_776 * 824 + 400);
		expect(onPageChange).toHaveBeenLastCalledWith(7_777, 10_000, 0.5);
		expect(v.pages()).toEqual([7_775, 7_776, 7_777, 7_778, 7_779, 7_780]);
		expect(v.wrap(7_777)!.style.top).toBe(`${16 + 7_776 * 824}px`);
		expect(v.view.canvasStats().pages).toContain(7_777);
		expect(doc.getPage.mock.calls.length).toBeLessThan(10);
		// Go to page: the last page comes to the top of the view.
		v.view.scrollToPage(10_000);
		expect(v.scrollTop).toBe(16 + 9_999 * 824);
	});

	it('a page of another size than the first is corrected when it comes near; one above the view keeps it still', async () => {
		const { doc } = fakeDoc(40);
		const getPage = doc.getPage.getMockImplementation()!;
		// Pages 20 and 30 are twice as tall.
		doc.getPage.mockImplementation(async (n: number) => {
			const page = await getPage(n);
			if (n !== 20 && n !== 30) return page;
			return {
				...page,
				getViewport: ({ scale }: { scale: number }) => ({
					width: PAGE_W * scale,
					height: 2 * PAGE_H * scale,
					scale,
					rotation: 0
				})
			};
		});
		const onPageChange = vi.fn();
		const v = makeView({ a: doc }, { onPageChange });
		v.view.setSource('a');
		await settle();
		const total = 16 + 40 * 1600 + 39 * 24 + 16;
		expect(v.content.style.height).toBe(`${total}px`);
		await v.scrollTo(16 + 19 * 1624 + 400);
		expect(v.wrap(20)!.style.height).toBe('3200px');
		expect(v.content.style.height).toBe(`${total + 1600}px`);
		// Page 21's top moved down by 1600 px with the page above it: its box and the scroll to it follow.
		expect(v.wrap(21)!.style.top).toBe(`${16 + 20 * 1624 + 1600}px`);
		await v.scrollTo(16 + 19 * 1624 + 3224 + 10);
		expect(onPageChange).toHaveBeenLastCalledWith(21, 40, expect.closeTo(10 / 1600, 3));
		// Page 29 is read 100 px from its end while page 30 below it grows: nothing moves. Then page 31 is
		// read 100 px from its top while page 30 above it is corrected: the view moves with it.
		await v.scrollTo(16 + 28 * 1624 + 1600 + 1500);
		expect(v.wrap(30)!.style.height).toBe('3200px');
		expect(onPageChange).toHaveBeenLastCalledWith(29, 40, expect.closeTo(1500 / 1600, 3));
		const { doc: fresh } = fakeDoc(40);
		fresh.getPage.mockImplementation(doc.getPage.getMockImplementation()!);
		const w = makeView({ b: fresh }, { onPageChange });
		w.view.setSource('b');
		await settle();
		await w.scrollTo(16 + 30 * 1624 + 100);
		expect(w.wrap(30)!.style.height).toBe('3200px');
		expect(w.scrollTop).toBe(16 + 30 * 1624 + 100 + 1600);
		expect(onPageChange).toHaveBeenLastCalledWith(31, 40, expect.closeTo(100 / 1600, 3));
	});
});

describe('a column taller than the web view lays out', () => {
	it('100,000 pages open at page 1 in a capped scroll range, read one to one, and go-to-page reaches the end', async () => {
		const { doc } = fakeDoc(100_000);
		const onPageChange = vi.fn();
		const geometry: PageGeometry[][] = [];
		const v = makeView({ huge: doc }, { onPageChange, onPageGeometry: (g) => geometry.push(g) });
		const pageTop = (p: number) => 16 + (p - 1) * 1624;
		const last = () => onPageChange.mock.calls.at(-1)!;
		v.view.setSource('huge');
		await settle();
		expect(last()).toEqual([1, 100_000, 0]);
		expect(v.content.style.height).toBe(`${MAX_SCROLL_HEIGHT}px`);
		expect(v.pages()).toEqual([1, 2]);
		expect(v.view.canvasStats().pages).toEqual([1]);

		// Go to page 77,777: it is at the view's top, its box where the view is in the capped range.
		v.view.scrollToPage(77_777);
		await settle();
		expect(last()).toEqual([77_777, 100_000, 0]);
		const at = v.scrollTop;
		expect(at).toBeGreaterThan(0);
		expect(at).toBeLessThan(MAX_SCROLL_HEIGHT - 800);
		expect(parseFloat(v.wrap(77_777)!.style.top)).toBeCloseTo(at, 6);
		expect(v.view.canvasStats().pages).toContain(77_777);
		expect(geometry.at(-1)!.map((g) => g.page)).toEqual(v.pages());
		// Reading on moves the pages as far as the scroll: 800 px is half of page 77,777.
		await v.scrollTo(at + 800);
		expect(last()).toEqual([77_777, 100_000, 0.5]);
		// The saved spot and the find controller's return point come back exactly.
		const spot = v.view.getScrollTop();
		expect(spot).toBeCloseTo(pageTop(77_777) + 800, 6);
		await v.scrollTo(4_000_000);
		expect(last()[0]).toBeCloseTo((4_000_000 / (MAX_SCROLL_HEIGHT - 800)) * 100_000, -1);
		v.view.setScrollTop(spot, 'auto');
		await settle();
		expect(last()).toEqual([77_777, 100_000, 0.5]);

		// The last page, by a restored position and by dragging the scrollbar to the end.
		v.view.restorePosition(100_000, 0.5);
		await settle();
		expect(last()).toEqual([100_000, 100_000, 0.5]);
		await v.scrollTo(0);
		expect(last()).toEqual([1, 100_000, 0]);
		await v.scrollTo(MAX_SCROLL_HEIGHT);
		expect(last()[0]).toBe(100_000);
		expect(v.pages()).toContain(100_000);
		const end = v.wrap(100_000)!;
		expect(parseFloat(end.style.top) + 1600 + 16).toBeCloseTo(MAX_SCROLL_HEIGHT, 6);
	});

	it('find steps from the top of a scaled column to a match on its last page', async () => {
		// 5,000 pages at 300 % (3200 px each) are past the cap too, and quicker to read the text of.
		const { doc } = fakeDoc(5_000);
		const getPage = doc.getPage.getMockImplementation()!;
		doc.getPage.mockImplementation(async (n: number) => {
			const page = await getPage(n);
			if (n !== 5_000) return page;
			return { ...page, getTextContent: async () => ({ items: [{ str: 'the last words' }], styles: {} }) };
		});
		const highlights = stubHighlights();
		const onPageChange = vi.fn();
		const v = makeView({ a: doc }, { onPageChange });
		v.view.setZoom(3);
		v.view.setSource('a');
		await settle();
		expect(v.content.style.height).toBe(`${MAX_SCROLL_HEIGHT}px`);
		expect(await v.view.searchFor('last words')).toEqual({ count: 1, active: 0 });
		await settle();
		// The match (measured at the page's top here) a third down the view, in the column's own pixels.
		expect(v.view.getScrollTop()).toBeCloseTo(16 + 4_999 * 3224 - 800 / 3, 3);
		expect(v.view.textLayerPages()).toContain(5_000);
		const active = highlights.get('lumora-search-active')!.ranges[0];
		expect(active.startContainer.parentElement!.closest<HTMLElement>('.pdf-page-wrap')!.dataset.page).toBe('5000');
		expect(v.wrap(5_000)!.style.visibility).toBe('');
	}, 20_000);
});

describe('find and the locator over pages without a text layer', () => {
	it('a phrase on page 280 of 300 is counted, and stepping to it brings the page in with its layer', async () => {
		const { doc } = fakeDoc(300);
		const getPage = doc.getPage.getMockImplementation()!;
		doc.getPage.mockImplementation(async (n: number) => {
			const page = await getPage(n);
			if (n !== 280 && n !== 3) return page;
			const end = n === 280 ? 'lantern near the end' : 'lantern here';
			return { ...page, getTextContent: async () => ({ items: [{ str: 'the amber' }, { str: end }], styles: {} }) };
		});
		const highlights = stubHighlights();
		const v = makeView({ a: doc });
		v.view.setSource('a');
		await settle();
		expect(await v.view.searchFor('amber lantern')).toEqual({ count: 2, active: 0 });
		await settle();
		expect(v.view.textLayerPages()).toContain(3);
		expect(v.view.nextMatch()).toBe(1);
		await settle();
		expect(v.view.textLayerPages()).toContain(280);
		const active = highlights.get('lumora-search-active')!.ranges[0];
		expect(active.toString()).toBe('amberlantern');
		expect(active.startContainer.parentElement!.closest<HTMLElement>('.pdf-page-wrap')!.dataset.page).toBe('280');
		expect(v.scrollTop).toBeGreaterThan(16 + 278 * 1624);

		// The locator measures page 280 on a layer made for it.
		await v.scrollTo(0);
		expect(v.view.textLayerPages()).not.toContain(280);
		(Range.prototype as { getClientRects?: unknown }).getClientRects = () => [
			{ left: 10, top: 10, width: 100, height: 12 }
		];
		vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(
			() => ({ left: 0, top: 0, width: 1200, height: 1600 }) as DOMRect
		);
		expect(v.wrap(280)).toBeNull();
		const hit = await v.view.findSnippetRects('near the end');
		expect(hit?.page).toBe(280);
		// Its box was made for it, placed where page 280 stands, without moving the view.
		expect(v.wrap(280)!.style.top).toBe(`${16 + 279 * 1624}px`);
		expect(v.scrollTop).toBe(0);
		expect(hit?.rects[0].w).toBeCloseTo(100 / 1200);
	});
});

describe('zoom keeps the middle of the view', () => {
	it('the point at the middle before the zoom is at the middle after it', async () => {
		const v = makeView({ a: fakeDoc(20).doc });
		v.view.setSource('a');
		await settle();
		// At zoom 1 a page is 1600 px tall; put 40 % of page 5 at the middle of the 800 px view.
		const pageTop = (p: number, h: number) => 16 + (p - 1) * (h + 24);
		await v.scrollTo(pageTop(5, 1600) + 0.4 * 1600 - 400);
		v.view.setZoom(1.5);
		await settle();
		const h = parseFloat(v.wrap(5)!.style.height);
		expect(h).toBe(2400);
		expect(v.pages()).toEqual([4, 5, 6]);
		expect(v.scrollTop + 400).toBeCloseTo(pageTop(5, 2400) + 0.4 * 2400, 5);
	});

	it('scrollToPagePoint clamps the fraction and puts the point a third down', async () => {
		const v = makeView({ a: fakeDoc(3).doc });
		v.view.setSource('a');
		await settle();
		v.view.scrollToPagePoint(2, 1.5);
		expect(v.scrollTop).toBeCloseTo(16 + 1624 + 1600 - 0.33 * 800, 5);
		v.view.restorePosition(3, -2);
		expect(v.scrollTop).toBe(16 + 2 * 1624);
	});
});

describe('clicks and captures', () => {
	const click = (el: Element, x = 10, y = 10) =>
		el.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: x, clientY: y }));

	it('a plain click reports the page and point; annotations and marks give no page click', async () => {
		const onPageClick = vi.fn();
		const onMarkClick = vi.fn();
		const v = makeView({ a: fakeDoc(2).doc }, { onPageClick, onMarkClick });
		v.view.setSource('a');
		await settle();
		const wrap = v.wraps()[1];
		wrap.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1200, height: 1600 }) as DOMRect;
		click(wrap, 600, 400);
		expect(onPageClick).toHaveBeenCalledWith(2, 0.5, 0.25);
		const note = document.createElement('div');
		note.className = 'pdf-annotation';
		wrap.appendChild(note);
		click(note);
		const mark = document.createElement('mark');
		mark.className = 'lumora-mark';
		mark.dataset.slug = 'self-attention';
		v.wraps()[0].querySelector('.textLayer')!.appendChild(mark);
		click(mark);
		expect(onPageClick).toHaveBeenCalledTimes(1);
		expect(onMarkClick).toHaveBeenCalledWith('self-attention', expect.any(MouseEvent));
	});

	it.each([
		{ name: '7 × 50 px gives nothing', to: [107, 150], capture: null },
		{ name: '50 × 40 px is captured in device pixels', to: [150, 140], capture: { page: 1, widthPx: 50, heightPx: 40 } }
	])('capture: $name', async ({ to, capture }) => {
		const onDigitizeCapture = vi.fn();
		const v = makeView({ a: fakeDoc(1).doc }, { onDigitizeCapture });
		v.viewport.setPointerCapture = () => {};
		v.view.setSource('a');
		await settle();
		v.view.setDigitizeMode(true);
		const wrap = v.wraps()[0];
		wrap.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1200, height: 1600 }) as DOMRect;
		const ptr = (type: string, x: number, y: number) => {
			const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 });
			Object.defineProperty(e, 'pointerId', { value: 1 });
			return e;
		};
		wrap.dispatchEvent(ptr('pointerdown', 100, 100));
		v.viewport.dispatchEvent(ptr('pointermove', to[0], to[1]));
		v.viewport.dispatchEvent(ptr('pointerup', to[0], to[1]));
		if (capture) expect(onDigitizeCapture).toHaveBeenCalledWith(expect.objectContaining(capture));
		else expect(onDigitizeCapture).not.toHaveBeenCalled();
		expect(v.content.querySelector('.digitize-rect')).toBeNull();
	});
});

describe('text layers through a zoom', () => {
	it('each page with a text layer keeps its element, now at the new scale, and its text is not fetched again', async () => {
		const { doc } = fakeDoc(4);
		const v = makeView({ a: doc });
		v.view.setSource('a');
		await settle();
		// Both pages near the view (page 2's top 1640 is within a view of the bottom) at zoom 0.5.
		v.view.setZoom(0.5);
		await settle();
		const before = v
			.wraps()
			.map((w) => w.querySelector('.textLayer'))
			.filter((l) => l);
		expect(before.length).toBeGreaterThan(1);
		const fetched = await Promise.all(doc.getPage.mock.results.map((r) => r.value));
		const textCalls = fetched.map((p) => vi.spyOn(p, 'getTextContent'));
		v.view.setZoom(1);
		await settle();
		const after = v
			.wraps()
			.map((w) => w.querySelector('.textLayer'))
			.filter((l) => l);
		expect(after.slice(0, before.length).every((l, i) => l === before[i])).toBe(true);
		expect(after[0]!.getAttribute('style')).toContain('--total-scale-factor: 2');
		expect(after.every((l) => l!.childElementCount === 1)).toBe(true);
		expect(textCalls.every((c) => c.mock.calls.length === 0)).toBe(true);
	});
});

describe('the middle of the view in a gap between pages', () => {
	it('a zoom with the middle in the gap above page 3 keeps page 3 at the middle', async () => {
		const v = makeView({ a: fakeDoc(6).doc });
		v.view.setSource('a');
		await settle();
		// Page 3 starts at 16 + 2 × 1624 = 3264; the gap above it is 3240..3264.
		await v.scrollTo(3250 - 400);
		v.view.setZoom(1.25);
		await settle();
		const top3 = 16 + 2 * (2000 + 24);
		expect(v.scrollTop + 400).toBeCloseTo(top3, 5);
	});
});

describe('find and the locator while the width changes', () => {
	// Measured as the web view measures: boxes out of the DOM have no size, ranges in them no rectangles.
	function measureLikeTheWebView() {
		vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
			const on = this.isConnected;
			const w = on ? parseFloat(this.style.width) || 0 : 0;
			const h = on ? parseFloat(this.style.height) || 0 : 0;
			return { left: 0, top: 0, width: w, height: h } as DOMRect;
		});
		(Range.prototype as { getClientRects?: unknown }).getClientRects = function (this: Range) {
			return this.startContainer.isConnected ? [{ left: 10, top: 10, width: 100, height: 12 }] : [];
		};
		Range.prototype.getBoundingClientRect = () => ({ top: 0, left: 0, width: 1, height: 1 }) as DOMRect;
	}

	/** 60 pages with a phrase on pages 1 and 40; drawing can be held to catch a re-render drawing aside. */
	function setup() {
		const widthChanged: (() => void)[] = [];
		vi.stubGlobal(
			'ResizeObserver',
			class {
				constructor(cb: () => void) {
					widthChanged.push(cb);
				}
				observe() {}
				disconnect() {}
			}
		);
		const highlights = stubHighlights();
		measureLikeTheWebView();
		const { doc } = fakeDoc(60);
		let gate: Promise<void> | null = null;
		let open = () => {};
		const getPage = doc.getPage.getMockImplementation()!;
		doc.getPage.mockImplementation(async (n: number) => {
			const page = await getPage(n);
			const text = n === 1 ? 'amber lantern first page' : n === 40 ? 'amber lantern far page' : `page ${n} text`;
			return {
				...page,
				render: () => ({ promise: gate ?? Promise.resolve(), cancel: vi.fn() }),
				getTextContent: async () => ({ items: [{ str: text }], styles: {} })
			};
		});
		const v = makeView({ a: doc });
		const setWidth = (w: number) => {
			Object.defineProperty(v.viewport, 'clientWidth', { value: w, configurable: true });
			for (const cb of widthChanged) cb();
		};
		const hold = () => (gate = new Promise<void>((r) => (open = r)));
		const release = () => {
			gate = null;
			open();
		};
		// A width change waited out, its new boxes held back from the swap.
		const intoSwap = async () => {
			hold();
			await debounce();
			await settle();
		};
		return { v, setWidth, hold, release, highlights, intoSwap };
	}

	const debounce = () => new Promise((r) => setTimeout(r, 450));
	// 1232 px of view gives 1200 px pages, 832 px gives 800 px, 632 px gives 600 px.
	const cases = [
		{ name: 'page 1, width change pending', page: 1, phase: 'pending', again: false },
		{ name: 'page 1, during the swap', page: 1, phase: 'swap', again: false },
		{ name: 'far page 40, width change pending', page: 40, phase: 'pending', again: false },
		{ name: 'far page 40, during the swap', page: 40, phase: 'swap', again: false },
		{ name: 'page 1, the width changing again during the swap', page: 1, phase: 'swap', again: true },
		{ name: 'far page 40, the width changing again during the swap', page: 40, phase: 'swap', again: true }
	] as const;

	it.each(cases)('the locator finds the passage on $name, measured in the layout shown', async (c) => {
		const { v, setWidth, release, intoSwap } = setup();
		v.view.setSource('a');
		await settle();
		setWidth(832);
		if (c.phase === 'swap') await intoSwap();
		const hit = v.view.findSnippetRects(c.page === 1 ? 'lantern first page' : 'lantern far page');
		await settle();
		if (c.again) {
			setWidth(632);
			release();
			await settle();
			await intoSwap();
		}
		release();
		await debounce();
		await settle();
		const found = await hit;
		const width = c.again ? 600 : 800;
		expect(found?.page).toBe(c.page);
		expect(found?.rects[0].w).toBeCloseTo(100 / width);
		const wrap = v.wrap(c.page)!;
		expect(parseFloat(wrap.style.width)).toBe(width);
		expect(wrap.querySelector('.textLayer')?.textContent).toContain('lantern');
	});

	it.each([
		{ name: 'pending', phase: 'pending' },
		{ name: 'during the swap', phase: 'swap' }
	] as const)(
		'stepping find to a far page with a width change $name lands on the match in the new layout',
		async (c) => {
			const { v, setWidth, release, highlights, intoSwap } = setup();
			v.view.setSource('a');
			await settle();
			expect(await v.view.searchFor('amber lantern')).toEqual({ count: 2, active: 0 });
			await settle();
			setWidth(832);
			if (c.phase === 'swap') await intoSwap();
			expect(v.view.nextMatch()).toBe(1);
			await settle();
			release();
			await debounce();
			await settle();
			const active = highlights.get('lumora-search-active')!.ranges[0];
			expect(active.startContainer.isConnected).toBe(true);
			const wrap = active.startContainer.parentElement!.closest<HTMLElement>('.pdf-page-wrap')!;
			expect(wrap.dataset.page).toBe('40');
			expect(parseFloat(wrap.style.width)).toBe(800);
			// Page 40 of 800 px pages (1067 px tall, 24 px apart) is in view.
			const top = 16 + 39 * (1600 * (800 / 1200) + 24);
			expect(v.scrollTop).toBeGreaterThan(top - 800);
			expect(v.scrollTop).toBeLessThan(top + 1067);
		}
	);

	it("find's highlight on page 1 follows its layer into the new box", async () => {
		const { v, setWidth, hold, release, highlights } = setup();
		v.view.setSource('a');
		await settle();
		await v.view.searchFor('amber lantern');
		await settle();
		hold();
		setWidth(832);
		await debounce();
		await settle();
		release();
		await settle();
		const active = highlights.get('lumora-search-active')!.ranges[0];
		expect(active.startContainer.isConnected).toBe(true);
		expect(active.toString()).toBe('amber lantern');
		expect(parseFloat(v.wrap(1)!.style.width)).toBe(800);
	});
});
