// The PDF view behind PdfViewer: loads documents, lays out every page with its text layer, keeps canvases
// only for the pages near the visible band (a bounded total), re-renders on zoom and width changes keeping
// the middle of the view in place, and reports page, geometry, selection, clicks and captures.
import type { PDFDocumentProxy, PDFPageProxy, PageViewport, RenderTask } from 'pdfjs-dist';
import type { TextContent } from 'pdfjs-dist/types/src/display/api';
import {
	anchorAt,
	backingSize,
	canvasPixelRatio,
	captureSource,
	clamp01,
	columnTops,
	currentPage,
	dragRect,
	pageScale,
	pickCanvasPages,
	pointScrollTop,
	rectsByPage,
	toPageRect,
	type PageGeometry,
	type PageRect
} from './layout';
import {
	DocumentCache,
	destroyQuietly,
	documentOptions,
	loadPdfjs,
	readerWorker,
	windowCache,
	type PdfLib
} from './pdfjs';
import { findSnippetRects, TextSearch } from '../find/search';
import { measuredAsync } from '../outside';

export interface PdfSelection {
	text: string;
	rect: { x: number; y: number; width: number; height: number };
	page: number;
	rectsByPage: Map<number, PageRect[]>;
}

export interface PlotCapture {
	page: number;
	rect: PageRect;
	imageDataUrl: string;
	widthPx: number;
	heightPx: number;
}

export interface ViewEvents {
	onLoad?: (pageCount: number) => void;
	onPageChange?: (page: number, pageCount: number, frac: number) => void;
	onSelection?: (selection: PdfSelection | null) => void;
	onPageGeometry?: (list: PageGeometry[]) => void;
	onPageClick?: (page: number, fx: number, fy: number) => void;
	onDigitizeCapture?: (capture: PlotCapture) => void;
	onMarkClick?: (slug: string, event: MouseEvent) => void;
	/** A page's text layer was filled (concept marks and citation markers hook in here). */
	onTextLayer?: (page: number, layer: HTMLElement) => void;
	onState?: (state: { loading: boolean; error: string | null }) => void;
}

interface PageInfo {
	proxy: PDFPageProxy;
	width1: number;
	height1: number;
	text?: Promise<TextContent>;
}

interface Slot {
	page: number;
	info: PageInfo;
	viewport: PageViewport;
	scale: number;
	width: number;
	height: number;
	wrap: HTMLDivElement;
	textEl: HTMLDivElement;
	textDone: boolean;
	canvas: HTMLCanvasElement | null;
	task: RenderTask | null;
	drawn: boolean;
}

export interface ViewEnv {
	loadLib?: () => Promise<PdfLib>;
	cache?: DocumentCache;
	devicePixelRatio?: () => number;
}

type Lib = Pick<PdfLib, 'getDocument' | 'TextLayer'> & Partial<Pick<PdfLib, 'PDFWorker'>>;

const RESIZE_DEBOUNCE_MS = 400;
const SLICE_MS = 12;
const TEXT_AHEAD = 4;
const SCROLL_IDLE_MS = 120;
/** Half a screen a frame or more is a fling, not reading. */
const FLING = 0.5;
const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
/** Resolves after pending input and rendering had their turn. */
function nextTask(): Promise<void> {
	return new Promise((resolve) => setTimeout(resolve, 0));
}
const RESIZE_MIN_DELTA = 16;

export class PdfView {
	private doc: PDFDocumentProxy | null = null;
	private lib: Lib | null = null;
	private infos: (PageInfo | undefined)[] = [];
	private slots: Slot[] = [];
	private seq = 0;
	private src: string | null = null;
	private zoom = 1;
	private lastWidth = 0;
	private digitize = false;
	private loading = false;
	private error: string | null = null;
	private drawChain: Promise<void> = Promise.resolve();
	/** Page boxes in the viewport's scroll coordinates, until the layout changes. */
	private boxCache: { page: number; top: number; height: number; width: number }[] | null = null;
	private lastScrollTop = 0;
	private scrollIdleTimer: ReturnType<typeof setTimeout> | undefined;
	private queued = new Set<Slot>();
	private scrollFrame = 0;
	private geometryFrame = 0;
	private lastGeometry = '';
	private resizeTimer: ReturnType<typeof setTimeout> | undefined;
	private observer: IntersectionObserver | null = null;
	private resizeObserver: ResizeObserver | null = null;
	private attrObserver: MutationObserver | null = null;
	private drag: {
		slot: Slot;
		sx: number;
		sy: number;
		rect: ReturnType<typeof dragRect>;
		el: HTMLDivElement;
		pointerId: number;
	} | null = null;
	private readonly search: TextSearch;
	private readonly cache: DocumentCache;
	private readonly loadLib: () => Promise<PdfLib>;
	private readonly dpr: () => number;
	private destroyed = false;
	private readonly off: (() => void)[] = [];

	constructor(
		private readonly viewport: HTMLElement,
		private readonly content: HTMLElement,
		private readonly events: () => ViewEvents,
		env: ViewEnv = {}
	) {
		this.cache = env.cache ?? windowCache();
		this.loadLib = env.loadLib ?? loadPdfjs;
		this.dpr = env.devicePixelRatio ?? (() => globalThis.devicePixelRatio ?? 1);
		this.search = new TextSearch(content, viewport);
		this.listen();
	}

	// ---- inputs ----

	setSource(src: string | null): void {
		if (src === this.src) return;
		this.src = src;
		if (src) void this.load(src);
	}

	setZoom(zoom: number): void {
		if (zoom === this.zoom) return;
		const old = this.zoom;
		this.zoom = zoom;
		if (!this.doc) return;
		void this.rerender(zoom / old);
	}

	setDigitizeMode(on: boolean): void {
		this.digitize = on;
		this.viewport.classList.toggle('digitize-mode', on);
		if (!on) this.endDrag(null);
	}

	get pageCount(): number {
		return this.doc?.numPages ?? 0;
	}

	// ---- loading ----

	private setState(loading: boolean, error: string | null) {
		this.loading = loading;
		this.error = error;
		this.events().onState?.({ loading, error });
	}

	private async load(src: string): Promise<void> {
		const seq = ++this.seq;
		this.doc = null;
		for (const w of this.wrappers()) w.remove();
		this.releaseSlots(this.slots);
		this.slots = [];
		this.lastGeometry = '';
		this.search.clear();
		this.setState(true, null);
		try {
			const lib = await this.loadLib();
			if (seq !== this.seq) return;
			this.lib = lib;
			let doc = this.cache.get(src);
			if (!doc) {
				const worker = lib.PDFWorker ? readerWorker(lib as Pick<PdfLib, 'PDFWorker'>) : undefined;
				const opened = await lib.getDocument({ ...documentOptions(src), worker }).promise;
				if (seq !== this.seq) {
					// A newer load won: this document is neither shown nor kept.
					void destroyQuietly(opened);
					return;
				}
				this.cache.put(src, opened);
				doc = opened;
			}
			this.useDocument(doc);
			this.setState(false, null);
			this.events().onLoad?.(doc.numPages);
			await this.render(seq, false);
		} catch (err) {
			if (seq !== this.seq) return;
			console.error('[pdf] load failed', err);
			const message =
				err instanceof Error && err.message ? err.message : typeof err === 'string' && err ? err : 'Failed to load PDF';
			this.setState(false, message);
		}
	}

	private useDocument(doc: PDFDocumentProxy) {
		if (this.doc !== doc) this.infos = [];
		this.doc = doc;
	}

	private async info(page: number): Promise<PageInfo> {
		const known = this.infos[page - 1];
		if (known) return known;
		const proxy = await this.doc!.getPage(page);
		const base = proxy.getViewport({ scale: 1 });
		const info: PageInfo = { proxy, width1: base.width, height1: base.height };
		this.infos[page - 1] = info;
		return info;
	}

	// ---- rendering ----

	private wrappers(): HTMLDivElement[] {
		return Array.from(this.content.children).filter((c) => c.classList.contains('pdf-page-wrap')) as HTMLDivElement[];
	}

	/**
	 * A page's box at the current scale. A text layer already made for the page moves into the new box: its
	 * spans are placed in fractions of the page and sized by `--total-scale-factor`, so a new scale needs no
	 * new text (and find matches and marks in it stay).
	 */
	private makeSlot(page: number, info: PageInfo, viewWidth: number, old?: Slot): Slot {
		const scale = pageScale(viewWidth, this.zoom, info.width1);
		const viewport = info.proxy.getViewport({ scale });
		const wrap = document.createElement('div');
		wrap.className = 'pdf-page-wrap';
		wrap.dataset.page = String(page);
		wrap.style.width = `${viewport.width}px`;
		wrap.style.height = `${viewport.height}px`;
		const reuse = old && old.textDone && old.info === info;
		const textEl = reuse ? old.textEl : document.createElement('div');
		if (!reuse) textEl.className = 'textLayer';
		textEl.style.setProperty('--total-scale-factor', String(scale));
		const num = document.createElement('div');
		num.className = 'pdf-page-num';
		num.textContent = String(page);
		wrap.append(textEl, num);
		return {
			page,
			info,
			viewport,
			scale,
			width: viewport.width,
			height: viewport.height,
			wrap,
			textEl,
			textDone: !!reuse,
			canvas: null,
			task: null,
			drawn: false
		};
	}

	/**
	 * Lays out every page (wrapper, text layer, number) one after another, drawing the pages that land near
	 * the view as they come. With `keepOld` the new pages are built aside and swapped in at once, so the old
	 * ones stay on screen meanwhile; `restore` is where the view's middle lands in the new layout.
	 */
	private async render(
		seq: number,
		keepOld: boolean,
		restore?: { anchor: { page: number; frac: number }; left?: number }
	): Promise<boolean> {
		const doc = this.doc;
		if (!doc || !this.lib) return false;
		const oldSlots = this.slots;
		const viewWidth = this.viewport.clientWidth;
		const viewHeight = this.viewport.clientHeight;
		const n = doc.numPages;
		const fresh: Slot[] = [];
		let planned: Set<number> | null = null;
		let target: HTMLElement | DocumentFragment = this.content;
		if (keepOld) {
			target = document.createDocumentFragment();
			// Sizes of every page first, to know which pages will be near the view after the swap.
			const sizes: { width: number; height: number }[] = [];
			for (let p = 1; p <= n; p++) {
				const info = await this.info(p);
				if (seq !== this.seq) return false;
				sizes.push(info.proxy.getViewport({ scale: pageScale(viewWidth, this.zoom, info.width1) }));
			}
			const tops = columnTops(sizes.map((z) => z.height));
			const a = restore?.anchor ?? { page: 1, frac: 0 };
			const viewTop = pointScrollTop(tops[a.page - 1] ?? 0, sizes[a.page - 1]?.height ?? 0, a.frac, viewHeight, 0.5);
			planned = this.pick(
				tops.map((top, i) => ({ page: i + 1, top, height: sizes[i].height, width: sizes[i].width })),
				viewTop,
				viewHeight,
				viewHeight
			);
		} else {
			for (const w of this.wrappers()) w.remove();
			this.releaseSlots(oldSlots);
			this.slots = fresh;
		}

		// Pass 1: every page gets its box; pages near the view are drawn and get their text at once.
		const previous = keepOld ? new Map(oldSlots.map((s) => [s.page, s])) : null;
		let pastView = false;
		for (let p = 1; p <= n; p++) {
			if (seq !== this.seq) return false;
			let slot: Slot;
			try {
				slot = this.makeSlot(p, await this.info(p), viewWidth, previous?.get(p));
			} catch (err) {
				console.warn(`pdf.js page ${p} failed to load:`, err);
				continue;
			}
			if (seq !== this.seq) return false;
			fresh.push(slot);
			target.appendChild(slot.wrap);
			if (!keepOld) this.boxCache = null;
			let near = false;
			if (planned) near = planned.has(p);
			else if (!pastView) {
				near = this.wantedNow(fresh).has(p);
				const top = this.content.offsetTop + slot.wrap.offsetTop;
				if (!near && top > this.viewport.scrollTop + 2 * this.viewport.clientHeight) pastView = true;
			}
			if (near) {
				// Its text is asked for now, so the worker prepares it while the page is drawn.
				if (!slot.textDone) void this.textOf(slot.info).catch(() => {});
				await this.enqueueDraw(slot, seq);
				if (seq !== this.seq) return false;
				await this.fillText(slot, seq);
			}
		}
		if (seq !== this.seq) return false;

		if (keepOld) {
			for (const w of this.wrappers()) w.remove();
			this.releaseSlots(oldSlots);
			this.slots = fresh;
			this.content.appendChild(target);
		}
		this.lastWidth = viewWidth;
		this.track();
		this.measureGeometry();
		if (restore) {
			this.scrollToAnchor(restore.anchor);
			if (restore.left !== undefined) this.viewport.scrollLeft = restore.left;
		}
		this.refreshCanvases();

		// Pass 2: the text of the remaining pages, in page order, giving the page its turn every few
		// milliseconds (text that is already fetched would otherwise be laid out in one long task).
		let slice = now();
		const waiting = fresh.filter((s) => !s.textDone);
		for (const [i, slot] of waiting.entries()) {
			if (seq !== this.seq) return false;
			if (slot.textDone) continue;
			// The next pages' text is asked for meanwhile, so the worker never waits for us.
			for (const ahead of waiting.slice(i + 1, i + 1 + TEXT_AHEAD)) void this.textOf(ahead.info).catch(() => {});
			await this.fillText(slot, seq);
			if (now() - slice > SLICE_MS) {
				await nextTask();
				slice = now();
			}
		}
		return seq === this.seq;
	}

	private textOf(info: PageInfo): Promise<TextContent> {
		info.text ??= info.proxy.getTextContent();
		// A failed fetch may work on the next render.
		info.text.catch(() => (info.text = undefined));
		return info.text;
	}

	private async fillText(slot: Slot, seq: number): Promise<void> {
		if (slot.textDone) return;
		slot.textDone = true;
		try {
			const text = await this.textOf(slot.info);
			if (seq !== this.seq) return;
			const layer = new this.lib!.TextLayer({
				textContentSource: text,
				container: slot.textEl,
				viewport: slot.viewport
			});
			await measuredAsync('lumora:text-layer', () => layer.render());
			if (seq !== this.seq) return;
			this.events().onTextLayer?.(slot.page, slot.textEl);
		} catch (err) {
			console.warn('text layer failed', slot.page, err);
		}
	}

	private async rerender(ratio: number, withHorizontal = true): Promise<void> {
		const anchor = this.middleAnchor();
		const left = this.viewport.scrollLeft;
		const seq = ++this.seq;
		await this.render(seq, true, { anchor, left: withHorizontal ? left * ratio : undefined });
	}

	private middleAnchor(): { page: number; frac: number } {
		const y = this.viewport.scrollTop + this.viewport.clientHeight / 2 - this.content.offsetTop;
		return anchorAt(
			this.slots.map((s) => ({ page: s.page, top: s.wrap.offsetTop, height: s.wrap.offsetHeight || s.height })),
			y
		);
	}

	private scrollToAnchor(anchor: { page: number; frac: number }) {
		const slot = this.slots.find((s) => s.page === anchor.page);
		if (!slot) return;
		const top = this.content.offsetTop + slot.wrap.offsetTop;
		this.viewport.scrollTop = pointScrollTop(
			top,
			slot.wrap.offsetHeight || slot.height,
			anchor.frac,
			this.viewport.clientHeight,
			0.5
		);
	}

	// ---- canvases near the view ----

	private pick(
		boxes: { page: number; top: number; height: number; width: number }[],
		viewTop: number,
		viewHeight: number,
		margin: number
	) {
		const dpr = this.dpr();
		return pickCanvasPages(
			boxes.map((b) => {
				const size = backingSize(b.width, b.height, canvasPixelRatio(dpr, b.width, b.height));
				return { page: b.page, top: b.top, height: b.height, pixels: size.width * size.height };
			}),
			viewTop,
			viewHeight,
			margin
		);
	}

	private boxes(slots: Slot[]) {
		if (slots === this.slots && this.boxCache && this.boxCache.length === slots.length) return this.boxCache;
		const offset = this.content.offsetTop;
		const list = slots.map((s) => ({ page: s.page, top: offset + s.wrap.offsetTop, height: s.height, width: s.width }));
		if (slots === this.slots) this.boxCache = list;
		return list;
	}

	private wantedNow(slots: Slot[], margin = this.viewport.clientHeight): Set<number> {
		return this.pick(this.boxes(slots), this.viewport.scrollTop, this.viewport.clientHeight, margin);
	}

	/** Draws what the view needs and drops canvases well away from it. */
	private refreshCanvases(): void {
		if (!this.doc || this.slots.length === 0) return;
		const h = this.viewport.clientHeight;
		const keep = this.wantedNow(this.slots, 2 * h);
		const want = this.wantedNow(this.slots, h);
		for (const slot of this.slots) if ((slot.canvas || slot.task) && !keep.has(slot.page)) this.releaseCanvas(slot);
		const seq = this.seq;
		for (const page of want) {
			const slot = this.slotFor(page);
			if (slot && !slot.drawn && !this.queued.has(slot)) {
				void this.enqueueDraw(slot, seq).then(() => {
					if (seq === this.seq) return this.fillText(slot, seq);
				});
			}
		}
	}

	/** Canvases are drawn one at a time; a page no longer near the view by its turn is skipped. */
	private enqueueDraw(slot: Slot, seq: number): Promise<void> {
		this.queued.add(slot);
		const run = async () => {
			this.queued.delete(slot);
			if (seq !== this.seq || slot.drawn || this.destroyed) return;
			if (this.slots.includes(slot) && !this.wantedNow(this.slots, 2 * this.viewport.clientHeight).has(slot.page))
				return;
			await this.draw(slot);
		};
		const next = this.drawChain.then(run, run);
		this.drawChain = next.catch(() => {});
		return next;
	}

	private async draw(slot: Slot): Promise<void> {
		const r = canvasPixelRatio(this.dpr(), slot.width, slot.height);
		const size = backingSize(slot.width, slot.height, r);
		const canvas = slot.canvas ?? document.createElement('canvas');
		canvas.width = size.width;
		canvas.height = size.height;
		canvas.style.width = `${slot.width}px`;
		canvas.style.height = `${slot.height}px`;
		const ctx = canvas.getContext('2d');
		if (!ctx) return;
		ctx.setTransform(1, 0, 0, 1, 0, 0);
		ctx.fillStyle = '#ffffff';
		ctx.fillRect(0, 0, size.width, size.height);
		if (!slot.canvas) {
			slot.canvas = canvas;
			slot.wrap.insertBefore(canvas, slot.wrap.firstChild);
		}
		const sx = size.width / slot.width;
		const sy = size.height / slot.height;
		const task = slot.info.proxy.render({
			canvasContext: ctx,
			canvas,
			viewport: slot.viewport,
			transform: sx !== 1 || sy !== 1 ? [sx, 0, 0, sy, 0, 0] : undefined
		});
		slot.task = task;
		try {
			await task.promise;
			if (slot.canvas === canvas) slot.drawn = true;
		} catch (err) {
			if ((err as { name?: string })?.name === 'RenderingCancelledException') return;
			const message = err instanceof Error ? err.message : String(err);
			console.warn(`pdf.js page ${slot.page} render failed:`, message);
			paintFailure(ctx, sx, sy, slot, message);
			slot.drawn = true;
		} finally {
			if (slot.task === task) slot.task = null;
		}
	}

	private releaseCanvas(slot: Slot) {
		slot.task?.cancel();
		slot.task = null;
		if (slot.canvas) {
			// A zero-sized canvas gives its backing store back at once.
			slot.canvas.width = 0;
			slot.canvas.height = 0;
			slot.canvas.remove();
		}
		slot.canvas = null;
		slot.drawn = false;
		slot.info.proxy.cleanup();
	}

	private releaseSlots(slots: Slot[]) {
		for (const s of slots) if (s.canvas || s.task) this.releaseCanvas(s);
	}

	/** Canvases currently held, for tests and benchmarks: [page, backing pixels]. */
	canvasStats(): { pages: number[]; pixels: number } {
		let pixels = 0;
		const pages: number[] = [];
		for (const s of this.slots)
			if (s.canvas) {
				pages.push(s.page);
				pixels += s.canvas.width * s.canvas.height;
			}
		return { pages, pixels };
	}

	// ---- tracking ----

	private track() {
		this.observer?.disconnect();
		if (typeof IntersectionObserver === 'undefined') return;
		this.observer = new IntersectionObserver(() => this.reportPage(), {
			root: this.viewport,
			threshold: [0, 0.01, 0.5, 1]
		});
		for (const s of this.slots) this.observer.observe(s.wrap);
		this.reportPage();
	}

	private reportPage() {
		const ev = this.events();
		if (!ev.onPageChange || this.slots.length === 0) return;
		const top = this.viewport.scrollTop;
		const boxes = this.boxes(this.slots);
		const { page, frac } = currentPage(
			boxes.map((b) => b.top - top),
			boxes.map((b) => b.height)
		);
		ev.onPageChange(this.slots[page - 1]?.page ?? page, this.pageCount, frac);
	}

	private measureGeometry() {
		this.boxCache = null;
		const list: PageGeometry[] = this.slots.map((s) => ({
			page: s.page,
			left: s.wrap.offsetLeft,
			top: s.wrap.offsetTop,
			width: s.wrap.offsetWidth || s.width,
			height: s.wrap.offsetHeight || s.height
		}));
		const key = JSON.stringify(list);
		if (key === this.lastGeometry) return;
		this.lastGeometry = key;
		this.events().onPageGeometry?.(list);
	}

	private scheduleGeometry() {
		if (this.geometryFrame) return;
		this.geometryFrame = requestAnimationFrame(() => {
			this.geometryFrame = 0;
			this.measureGeometry();
		});
	}

	/**
	 * While the view flies by at half a screen a frame or more, pages far behind give their canvases back at
	 * once but nothing new is drawn until the scrolling pauses: drawing pages that are gone a frame later
	 * only slows the scrolling down.
	 */
	private onScroll = () => {
		if (this.scrollFrame) return;
		this.scrollFrame = requestAnimationFrame(() => {
			this.scrollFrame = 0;
			const top = this.viewport.scrollTop;
			const moved = Math.abs(top - this.lastScrollTop);
			this.lastScrollTop = top;
			this.reportPage();
			clearTimeout(this.scrollIdleTimer);
			if (moved > FLING * this.viewport.clientHeight) {
				this.releaseFar();
				this.scrollIdleTimer = setTimeout(() => this.refreshCanvases(), SCROLL_IDLE_MS);
			} else this.refreshCanvases();
		});
	};

	private releaseFar(): void {
		const keep = this.wantedNow(this.slots, 2 * this.viewport.clientHeight);
		for (const slot of this.slots) if ((slot.canvas || slot.task) && !keep.has(slot.page)) this.releaseCanvas(slot);
	}

	private onWindowResize = () => this.scheduleGeometry();

	private onWidth = () => {
		this.boxCache = null;
		// The column is centred: any width change moves the pages sideways, and the overlays with them.
		this.scheduleGeometry();
		if (document.documentElement.hasAttribute('data-resizing') || !this.doc) return;
		if (Math.abs(this.viewport.clientWidth - this.lastWidth) < RESIZE_MIN_DELTA) {
			this.refreshCanvases();
			return;
		}
		clearTimeout(this.resizeTimer);
		this.resizeTimer = setTimeout(() => {
			this.resizeTimer = undefined;
			if (!this.doc || Math.abs(this.viewport.clientWidth - this.lastWidth) < RESIZE_MIN_DELTA) return;
			this.lastWidth = this.viewport.clientWidth;
			void this.rerender(1, false);
		}, RESIZE_DEBOUNCE_MS);
	};

	// ---- selection, clicks, capture ----

	private onSelectionChange = () => {
		const ev = this.events();
		if (!ev.onSelection) return;
		ev.onSelection(this.readSelection());
	};

	private readSelection(): PdfSelection | null {
		const sel = document.getSelection();
		if (!sel || sel.isCollapsed || sel.rangeCount === 0) return null;
		const text = sel.toString().trim();
		if (!text) return null;
		if (!sel.anchorNode || !this.viewport.contains(sel.anchorNode)) return null;
		const rects = Array.from(sel.getRangeAt(0).getClientRects());
		if (rects.length === 0) return null;
		const pages = this.slots.map((s) => ({ page: s.page, box: rectBox(s.wrap.getBoundingClientRect()) }));
		const byPage = rectsByPage(rects.map(rectBox), pages);
		const last = rects[rects.length - 1];
		const first = byPage.keys().next();
		return {
			text,
			rect: { x: last.left, y: last.top, width: last.width, height: last.height },
			page: first.done ? 1 : first.value,
			rectsByPage: byPage
		};
	}

	private slotOf(target: EventTarget | null): Slot | null {
		const el = target instanceof Element ? target.closest('.pdf-page-wrap') : null;
		if (!el) return null;
		return this.slots.find((s) => s.wrap === el) ?? null;
	}

	private onContentClick = (e: MouseEvent) => {
		const mark = e.target instanceof Element ? e.target.closest('.lumora-mark') : null;
		if (mark instanceof HTMLElement && mark.dataset.slug && this.content.contains(mark)) {
			e.stopPropagation();
			this.events().onMarkClick?.(mark.dataset.slug, e);
		}
	};

	private onViewportClick = (e: MouseEvent) => {
		const ev = this.events();
		if (this.digitize || !ev.onPageClick) return;
		const sel = document.getSelection();
		if (sel && !sel.isCollapsed && sel.toString().length > 0) return;
		if (e.target instanceof Element && e.target.closest('.pdf-annotation')) return;
		const slot = this.slotOf(e.target);
		if (!slot) return;
		const box = slot.wrap.getBoundingClientRect();
		ev.onPageClick(slot.page, (e.clientX - box.left) / box.width, (e.clientY - box.top) / box.height);
	};

	private onPointerDown = (e: PointerEvent) => {
		if (!this.digitize || e.button !== 0) return;
		const slot = this.slotOf(e.target);
		if (!slot) return;
		e.preventDefault();
		try {
			this.viewport.setPointerCapture(e.pointerId);
		} catch {
			// Synthetic pointers cannot be captured; the drag still works.
		}
		const box = slot.wrap.getBoundingClientRect();
		const el = document.createElement('div');
		el.className = 'digitize-rect';
		slot.wrap.appendChild(el);
		const sx = e.clientX - box.left;
		const sy = e.clientY - box.top;
		this.drag = { slot, sx, sy, rect: { left: sx, top: sy, width: 0, height: 0 }, el, pointerId: e.pointerId };
		this.paintDrag();
	};

	private onPointerMove = (e: PointerEvent) => {
		const d = this.drag;
		if (!d) return;
		const box = d.slot.wrap.getBoundingClientRect();
		d.rect = dragRect(
			d.sx,
			d.sy,
			e.clientX - box.left,
			e.clientY - box.top,
			d.slot.wrap.offsetWidth || d.slot.width,
			d.slot.wrap.offsetHeight || d.slot.height
		);
		this.paintDrag();
	};

	private onPointerUp = () => {
		const d = this.drag;
		if (!d) return;
		this.endDrag(d);
	};

	private paintDrag() {
		const d = this.drag;
		if (!d) return;
		Object.assign(d.el.style, {
			left: `${d.rect.left}px`,
			top: `${d.rect.top}px`,
			width: `${d.rect.width}px`,
			height: `${d.rect.height}px`
		});
	}

	private endDrag(d: NonNullable<PdfView['drag']> | null) {
		const drag = this.drag;
		this.drag = null;
		if (!drag) return;
		drag.el.remove();
		try {
			if (this.viewport.hasPointerCapture?.(drag.pointerId)) this.viewport.releasePointerCapture(drag.pointerId);
		} catch {
			// Capture already gone.
		}
		if (!d) return;
		const { slot, rect } = drag;
		const w = slot.wrap.offsetWidth || slot.width;
		const h = slot.wrap.offsetHeight || slot.height;
		const canvas = slot.canvas;
		if (!canvas) return;
		const src = captureSource(rect, w, h, canvas.width, canvas.height);
		if (!src) return;
		const out = document.createElement('canvas');
		out.width = src.sw;
		out.height = src.sh;
		out.getContext('2d')?.drawImage(canvas, src.sx, src.sy, src.sw, src.sh, 0, 0, src.sw, src.sh);
		this.events().onDigitizeCapture?.({
			page: slot.page,
			rect: toPageRect(rect, { left: 0, top: 0, width: w, height: h }),
			imageDataUrl: out.toDataURL('image/png'),
			widthPx: src.sw,
			heightPx: src.sh
		});
	}

	// ---- methods for the owner ----

	private slotFor(page: number): Slot | undefined {
		return this.slots.find((s) => s.page === page);
	}

	private pageTop(slot: Slot): number {
		return this.content.offsetTop + slot.wrap.offsetTop;
	}

	scrollToPage(page: number): void {
		const slot = this.slotFor(page);
		if (slot) this.viewport.scrollTo({ top: this.pageTop(slot), behavior: 'smooth' });
	}

	getScrollTop(): number {
		return this.viewport.scrollTop;
	}

	setScrollTop(top: number, behavior: ScrollBehavior = 'smooth'): void {
		this.viewport.scrollTo({ top, behavior });
	}

	scrollToPagePoint(page: number, frac: number): void {
		const slot = this.slotFor(page);
		if (!slot) return;
		const top = pointScrollTop(
			this.pageTop(slot),
			slot.wrap.offsetHeight || slot.height,
			frac,
			this.viewport.clientHeight,
			0.33
		);
		this.viewport.scrollTo({ top, behavior: 'smooth' });
	}

	restorePosition(page: number, frac: number): void {
		const slot = this.slotFor(page);
		if (!slot) return;
		this.viewport.scrollTo({
			top: this.pageTop(slot) + clamp01(frac) * (slot.wrap.offsetHeight || slot.height),
			behavior: 'auto'
		});
	}

	setContentHidden(hidden: boolean): void {
		this.content.style.visibility = hidden ? 'hidden' : '';
	}

	searchFor(query: string): { count: number; active: number } {
		return this.search.search(query);
	}

	clearSearch(): void {
		this.search.clear();
	}

	nextMatch(): number {
		return this.search.step(1);
	}

	prevMatch(): number {
		return this.search.step(-1);
	}

	findSnippetRects(snippet: string): { page: number; rects: PageRect[] } | null {
		return findSnippetRects(this.content, snippet);
	}

	// ---- lifecycle ----

	private listen() {
		const on = <K extends string>(target: EventTarget, type: K, fn: EventListener, opts?: AddEventListenerOptions) => {
			target.addEventListener(type, fn, opts);
			this.off.push(() => target.removeEventListener(type, fn, opts));
		};
		on(document, 'selectionchange', this.onSelectionChange);
		on(document, 'mouseup', this.onSelectionChange);
		on(window, 'resize', this.onWindowResize);
		on(this.viewport, 'scroll', this.onScroll, { passive: true });
		on(this.viewport, 'click', this.onViewportClick as EventListener);
		on(this.content, 'click', this.onContentClick as EventListener);
		on(this.viewport, 'pointerdown', this.onPointerDown as EventListener);
		on(this.viewport, 'pointermove', this.onPointerMove as EventListener);
		on(this.viewport, 'pointerup', this.onPointerUp);
		on(this.viewport, 'pointercancel', this.onPointerUp);
		if (typeof ResizeObserver !== 'undefined') {
			this.resizeObserver = new ResizeObserver(this.onWidth);
			this.resizeObserver.observe(this.viewport);
		}
		if (typeof MutationObserver !== 'undefined') {
			// Width changes during a panel drag are ignored; the drag's end settles the final width.
			this.attrObserver = new MutationObserver(() => {
				if (!document.documentElement.hasAttribute('data-resizing')) this.onWidth();
			});
			this.attrObserver.observe(document.documentElement, { attributes: true, attributeFilter: ['data-resizing'] });
		}
	}

	destroy(): void {
		this.destroyed = true;
		this.seq++;
		for (const f of this.off.splice(0)) f();
		this.observer?.disconnect();
		this.resizeObserver?.disconnect();
		this.attrObserver?.disconnect();
		clearTimeout(this.resizeTimer);
		clearTimeout(this.scrollIdleTimer);
		if (this.scrollFrame) cancelAnimationFrame(this.scrollFrame);
		if (this.geometryFrame) cancelAnimationFrame(this.geometryFrame);
		this.search.clear();
		this.releaseSlots(this.slots);
		this.slots = [];
	}
}

function rectBox(r: DOMRect | { left: number; top: number; width: number; height: number }) {
	return { left: r.left, top: r.top, width: r.width, height: r.height };
}

function paintFailure(ctx: CanvasRenderingContext2D, sx: number, sy: number, slot: Slot, message: string) {
	ctx.setTransform(sx, 0, 0, sy, 0, 0);
	ctx.fillStyle = '#fafafa';
	ctx.fillRect(0, 0, slot.width, slot.height);
	ctx.fillStyle = '#7a705b';
	ctx.font = '500 13px system-ui, sans-serif';
	ctx.fillText(`Page ${slot.page}: render failed`, 20, 30);
	ctx.font = '400 11px system-ui, sans-serif';
	ctx.fillText(message.slice(0, 80), 20, 50);
}
