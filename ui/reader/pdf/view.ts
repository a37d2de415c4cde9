// The PDF view behind PdfViewer: loads documents, lays out a box for every page, keeps canvases and text
// layers only for the pages near the visible band (a bounded total), re-renders on zoom and width changes
// keeping the middle of the view in place, and reports page, geometry, selection, clicks and captures.
// Find and the snippet locator read every page's text from the document, and make a far page's layer
// when they need it.
import type { PDFDocumentProxy, PDFPageProxy, PageViewport, RenderTask } from 'pdfjs-dist';
import type { TextContent } from 'pdfjs-dist/types/src/display/api';
import {
	anchorAt,
	backingSize,
	boxesWithin,
	canvasPixelRatio,
	captureSource,
	clamp01,
	columnTops,
	currentPageOf,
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
import { locateSnippet, TextSearch, type PageSource } from '../find/search';
import { pageTexts } from './texts';
import { hurry, LayerCancelled, showInChunks, slicedSource, type Pace } from './layer-build';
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
	/** Null until the page is first needed: its box has the first page's size meanwhile. */
	info: PageInfo | null;
	viewport: PageViewport | null;
	scale: number;
	width: number;
	height: number;
	wrap: HTMLDivElement;
	/** The filled text layer, while the page is near the view (or find or the locator asked for it). */
	textEl: HTMLDivElement | null;
	filling: Promise<HTMLDivElement | null> | null;
	/** The layer being made and shown, and how fast. */
	building: { el: HTMLDivElement | null; pace: Pace } | null;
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
/** Documents up to this size have every page's text read in the background after opening, for find. */
const READ_AHEAD_PAGES = 2000;
/** Half a screen a frame or more is a fling, not reading. */
const FLING = 0.5;
const RESIZE_MIN_DELTA = 16;
/** A view not scrolled for this long stands still: text layers are then made and shown at once. */
const STILL_MS = 150;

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
	private lastScrollAt = 0;
	private idleFrame = 0;
	private queued = new Set<Slot>();
	/** Slots holding a canvas, a drawing or a text layer. */
	private live = new Set<Slot>();
	/** Size at scale 1 of pages not fetched yet: the first page's. */
	private estimate = { width1: 612, height1: 792 };
	/** View width the boxes being laid out are for. */
	private layoutWidth = 0;
	private scrollFrame = 0;
	private geometryFrame = 0;
	private lastGeometry = '';
	private resizeTimer: ReturnType<typeof setTimeout> | undefined;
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
		this.search = new TextSearch(this.pageSource, content, viewport);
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
		this.releaseSlots();
		this.slots = [];
		this.boxCache = null;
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
			// Find then has every page's text at hand (a very long document reads it when first searched);
			// the pages in view are drawn first.
			if (doc.numPages <= READ_AHEAD_PAGES)
				void this.drawChain.then(() => {
					if (seq === this.seq) void pageTexts(doc).all();
				});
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
		const doc = this.doc!;
		const proxy = await doc.getPage(page);
		const base = proxy.getViewport({ scale: 1 });
		const info: PageInfo = { proxy, width1: base.width, height1: base.height };
		if (this.doc === doc) this.infos[page - 1] = info;
		return info;
	}

	// ---- rendering ----

	private wrappers(): HTMLDivElement[] {
		return Array.from(this.content.children).filter((c) => c.classList.contains('pdf-page-wrap')) as HTMLDivElement[];
	}

	private sizeAt(viewWidth: number, info: { width1: number; height1: number }) {
		const scale = pageScale(viewWidth, this.zoom, info.width1);
		return { scale, width: info.width1 * scale, height: info.height1 * scale };
	}

	/**
	 * A page's box at the current scale: a placeholder of the known or estimated size. A text layer already
	 * made for the page moves into the new box: its spans are placed in fractions of the page and sized by
	 * `--total-scale-factor`, so a new scale needs no new text (and find matches and marks in it stay).
	 */
	private makeSlot(page: number, info: PageInfo | null, viewWidth: number, old?: Slot): Slot {
		const { scale, width, height } = this.sizeAt(viewWidth, info ?? this.estimate);
		const viewport = info ? info.proxy.getViewport({ scale }) : null;
		const wrap = document.createElement('div');
		wrap.className = 'pdf-page-wrap';
		wrap.dataset.page = String(page);
		wrap.style.width = `${width}px`;
		wrap.style.height = `${height}px`;
		const reuse = old && old.textEl && info && old.info === info ? old.textEl : null;
		if (reuse) {
			reuse.style.setProperty('--total-scale-factor', String(scale));
			wrap.append(reuse);
		}
		const num = document.createElement('div');
		num.className = 'pdf-page-num';
		num.textContent = String(page);
		wrap.append(num);
		return {
			page,
			info,
			viewport,
			scale,
			width,
			height,
			wrap,
			textEl: reuse,
			filling: null,
			building: null,
			canvas: null,
			task: null,
			drawn: false
		};
	}

	/**
	 * Lays out a box for every page, then draws the pages near the view with their text layers. Boxes of
	 * pages not fetched yet take the first page's size (a page that turns out different is resized when it
	 * comes near), so opening costs no work per page beyond its box. With `keepOld` the new pages are built
	 * aside and the ones near the view drawn before they are swapped in at once, so the old ones stay on
	 * screen meanwhile; `restore` is where the view's middle lands in the new layout.
	 */
	private async render(
		seq: number,
		keepOld: boolean,
		restore?: { anchor: { page: number; frac: number }; left?: number }
	): Promise<boolean> {
		const doc = this.doc;
		if (!doc || !this.lib) return false;
		const n = doc.numPages;
		try {
			const first = await this.info(1);
			this.estimate = { width1: first.width1, height1: first.height1 };
		} catch (err) {
			console.warn('pdf.js page 1 failed to load:', err);
		}
		if (seq !== this.seq) return false;
		const oldSlots = this.slots;
		const viewWidth = this.viewport.clientWidth;
		this.layoutWidth = viewWidth;
		const viewHeight = this.viewport.clientHeight;
		const fresh: Slot[] = [];
		const frag = document.createDocumentFragment();
		for (let p = 1; p <= n; p++) {
			const slot = this.makeSlot(p, this.infos[p - 1] ?? null, viewWidth, keepOld ? oldSlots[p - 1] : undefined);
			fresh.push(slot);
			frag.appendChild(slot.wrap);
		}

		if (keepOld) {
			// The pages that will be near the view after the swap are drawn first.
			const tops = columnTops(fresh.map((s) => s.height));
			const a = restore?.anchor ?? { page: 1, frac: 0 };
			const viewTop = pointScrollTop(tops[a.page - 1] ?? 0, fresh[a.page - 1]?.height ?? 0, a.frac, viewHeight, 0.5);
			const planned = this.pick(
				fresh.map((s, i) => ({ page: s.page, top: tops[i], height: s.height, width: s.width })),
				viewTop,
				viewHeight,
				viewHeight
			);
			for (const page of planned) {
				const slot = fresh[page - 1];
				await this.enqueueDraw(slot, seq, true);
				if (seq !== this.seq) return false;
				// Shown in one swap: nothing to spread over frames.
				await this.fillText(slot, seq, true);
				if (seq !== this.seq) return false;
			}
		}
		for (const w of this.wrappers()) w.remove();
		this.releaseSlots();
		this.slots = fresh;
		for (const s of fresh) if (s.canvas || s.textEl) this.live.add(s);
		this.content.appendChild(frag);
		this.boxCache = null;
		this.lastWidth = viewWidth;
		this.measureGeometry();
		if (restore) {
			this.scrollToAnchor(restore.anchor);
			if (restore.left !== undefined) this.viewport.scrollLeft = restore.left;
		}
		this.lastScrollTop = this.viewport.scrollTop;
		this.reportPage();
		this.refreshCanvases();
		return true;
	}

	/** The page's real size, fetched when it first comes near; a box of another size is corrected. */
	private async ensureInfo(slot: Slot): Promise<boolean> {
		if (slot.info) return true;
		let info: PageInfo;
		try {
			info = await this.info(slot.page);
		} catch (err) {
			console.warn(`pdf.js page ${slot.page} failed to load:`, err);
			return false;
		}
		if (slot.info) return true;
		if (!this.slots.includes(slot) && !this.planning(slot)) return false;
		const { scale, width, height } = this.sizeAt(this.layoutWidth || this.viewport.clientWidth, info);
		slot.info = info;
		slot.scale = scale;
		slot.viewport = info.proxy.getViewport({ scale });
		if (Math.abs(width - slot.width) > 0.01 || Math.abs(height - slot.height) > 0.01) {
			const above = slot.wrap.isConnected && this.pageTop(slot) + slot.height <= this.viewport.scrollTop;
			const grew = height - slot.height;
			slot.width = width;
			slot.height = height;
			slot.wrap.style.width = `${width}px`;
			slot.wrap.style.height = `${height}px`;
			this.boxCache = null;
			// A page above the view that changed height would move what is read.
			if (above && grew) this.viewport.scrollTop += grew;
			this.scheduleGeometry();
		}
		return true;
	}

	/** A slot built for a re-render that is not swapped in yet. */
	private planning(slot: Slot): boolean {
		return !slot.wrap.isConnected;
	}

	private textOf(info: PageInfo): Promise<TextContent> {
		info.text ??= info.proxy.getTextContent();
		// A failed fetch may work on the next try.
		info.text.catch(() => (info.text = undefined));
		return info.text;
	}

	/**
	 * Makes the page's text layer (once at a time) and hands it to the marks before it is shown. While the
	 * view scrolls the layer is made in slices and shown a chunk a frame; `demand` (someone waits for it)
	 * makes and shows it at once, also when it is already under way.
	 */
	private fillText(slot: Slot, seq: number, demand = false): Promise<HTMLDivElement | null> {
		if (slot.textEl) return Promise.resolve(slot.textEl);
		if (demand && slot.building) hurry(slot.building.pace);
		if (slot.filling) return slot.filling;
		let filling: Promise<HTMLDivElement | null> | undefined = undefined;
		filling = (async () => {
			const still = () => performance.now() - this.lastScrollAt >= STILL_MS;
			const building: NonNullable<Slot['building']> = { el: null, pace: { hurry: demand, cancelled: false, still } };
			const { pace } = building;
			slot.building = building;
			// Held from the start, so that a page that leaves the view stops its layer at once.
			if (this.slotFor(slot.page) === slot) this.live.add(slot);
			try {
				if (!(await this.ensureInfo(slot)) || seq !== this.seq || !slot.viewport) return null;
				const text = await this.textOf(slot.info!);
				if (seq !== this.seq || pace.cancelled) return null;
				const el = document.createElement('div');
				el.className = 'textLayer';
				el.style.setProperty('--total-scale-factor', String(slot.scale));
				const layer = new this.lib!.TextLayer({
					textContentSource: slicedSource(text, pace),
					container: el,
					viewport: slot.viewport
				});
				await measuredAsync('lumora:text-layer', () => layer.render());
				if (seq !== this.seq || slot.textEl || pace.cancelled) return slot.textEl;
				// Marked before it is shown.
				this.events().onTextLayer?.(slot.page, el);
				building.el = el;
				slot.wrap.insertBefore(el, slot.wrap.querySelector('.pdf-page-num'));
				if (!(await showInChunks(el, pace)) || seq !== this.seq) {
					el.remove();
					return null;
				}
				slot.textEl = el;
				return el;
			} catch (err) {
				if (!(err instanceof LayerCancelled) && !pace.cancelled) console.warn('text layer failed', slot.page, err);
				return null;
			} finally {
				if (slot.filling === filling) slot.filling = null;
				if (slot.building === building) slot.building = null;
			}
		})();
		slot.filling = filling;
		return filling;
	}

	private async rerender(ratio: number, withHorizontal = true): Promise<void> {
		const anchor = this.middleAnchor();
		const left = this.viewport.scrollLeft;
		const seq = ++this.seq;
		await this.render(seq, true, { anchor, left: withHorizontal ? left * ratio : undefined });
	}

	private middleAnchor(): { page: number; frac: number } {
		const y = this.viewport.scrollTop + this.viewport.clientHeight / 2;
		const boxes = this.boxes();
		const near = boxesWithin(boxes, y - this.viewport.clientHeight, y + this.viewport.clientHeight);
		return anchorAt(near.length > 0 ? near : boxes, y);
	}

	private scrollToAnchor(anchor: { page: number; frac: number }) {
		const slot = this.slotFor(anchor.page);
		if (!slot) return;
		this.viewport.scrollTop = pointScrollTop(
			this.pageTop(slot),
			slot.height,
			anchor.frac,
			this.viewport.clientHeight,
			0.5
		);
	}

	// ---- canvases and text layers near the view ----

	private pick(
		boxes: { page: number; top: number; height: number; width: number }[],
		viewTop: number,
		viewHeight: number,
		margin: number
	) {
		const dpr = this.dpr();
		return pickCanvasPages(
			boxesWithin(boxes, viewTop - margin, viewTop + viewHeight + margin).map((b) => {
				const size = backingSize(b.width, b.height, canvasPixelRatio(dpr, b.width, b.height));
				return { page: b.page, top: b.top, height: b.height, pixels: size.width * size.height };
			}),
			viewTop,
			viewHeight,
			margin
		);
	}

	/** Page boxes in the viewport's scroll coordinates, read once per layout. */
	private boxes() {
		if (this.boxCache && this.boxCache.length === this.slots.length) return this.boxCache;
		const offset = this.content.offsetTop;
		this.boxCache = this.slots.map((s) => ({
			page: s.page,
			top: offset + s.wrap.offsetTop,
			height: s.height,
			width: s.width
		}));
		return this.boxCache;
	}

	private wantedNow(margin = this.viewport.clientHeight): Set<number> {
		return this.pick(this.boxes(), this.viewport.scrollTop, this.viewport.clientHeight, margin);
	}

	/** Draws what the view needs and drops canvases and text layers well away from it. */
	private refreshCanvases(): void {
		if (!this.doc || this.slots.length === 0) return;
		const h = this.viewport.clientHeight;
		this.releaseFar();
		const seq = this.seq;
		for (const page of this.wantedNow(h)) {
			const slot = this.slotFor(page);
			if (!slot) continue;
			if (!slot.drawn && !this.queued.has(slot)) {
				void this.enqueueDraw(slot, seq).then(() => {
					if (seq === this.seq) return this.fillText(slot, seq);
				});
			} else if (slot.drawn && !slot.textEl) void this.fillText(slot, seq);
		}
	}

	/**
	 * Canvases are drawn one at a time; a page no longer near the view by its turn is skipped (unless it is
	 * `planned` for a re-render's swap).
	 */
	private enqueueDraw(slot: Slot, seq: number, planned = false): Promise<void> {
		this.queued.add(slot);
		const run = async () => {
			this.queued.delete(slot);
			if (seq !== this.seq || slot.drawn || this.destroyed) return;
			if (!planned && !this.wantedNow(2 * this.viewport.clientHeight).has(slot.page)) return;
			if (!(await this.ensureInfo(slot)) || seq !== this.seq) return;
			await this.draw(slot);
		};
		const next = this.drawChain.then(run, run);
		this.drawChain = next.catch(() => {});
		return next;
	}

	private async draw(slot: Slot): Promise<void> {
		if (!slot.info || !slot.viewport) return;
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
			if (this.slots.includes(slot)) this.live.add(slot);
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
		slot.info?.proxy.cleanup();
	}

	/**
	 * A text layer holding the user's selection stays while the selection does, and so does one that find
	 * or the locator waits for; a layer still being made for the scrolling view is stopped and dropped.
	 */
	private releaseText(slot: Slot): boolean {
		const building = slot.building;
		const el = slot.textEl ?? building?.el ?? null;
		if (el) {
			const sel = typeof document.getSelection === 'function' ? document.getSelection() : null;
			if (sel && sel.rangeCount > 0 && !sel.isCollapsed && sel.getRangeAt(0).intersectsNode(el)) return false;
		}
		if (building) {
			if (building.pace.hurry) return false;
			this.stopBuilding(slot);
		}
		el?.remove();
		slot.textEl = null;
		if (slot.info) slot.info.text = undefined;
		return true;
	}

	private stopBuilding(slot: Slot): void {
		const building = slot.building;
		if (!building) return;
		building.pace.cancelled = true;
		building.pace.wake?.();
		building.el?.remove();
		slot.building = null;
		// A new request makes a new layer instead of waiting for the stopped one.
		slot.filling = null;
	}

	private releaseSlot(slot: Slot): void {
		if (slot.canvas || slot.task) this.releaseCanvas(slot);
		if (this.releaseText(slot)) this.live.delete(slot);
	}

	private releaseSlots() {
		for (const s of this.live) {
			if (s.canvas || s.task) this.releaseCanvas(s);
			this.stopBuilding(s);
		}
		this.live.clear();
	}

	private releaseFar(): void {
		const keep = this.wantedNow(2 * this.viewport.clientHeight);
		for (const slot of [...this.live]) if (!keep.has(slot.page)) this.releaseSlot(slot);
	}

	/** Canvases currently held, for tests and benchmarks: [page, backing pixels]. */
	canvasStats(): { pages: number[]; pixels: number } {
		let pixels = 0;
		const pages: number[] = [];
		for (const s of this.live)
			if (s.canvas) {
				pages.push(s.page);
				pixels += s.canvas.width * s.canvas.height;
			}
		pages.sort((a, b) => a - b);
		return { pages, pixels };
	}

	/** Pages that have their text layer, for tests and benchmarks. */
	textLayerPages(): number[] {
		return [...this.live]
			.filter((s) => s.textEl)
			.map((s) => s.page)
			.sort((a, b) => a - b);
	}

	// ---- tracking ----

	private reportPage() {
		const ev = this.events();
		if (!ev.onPageChange || this.slots.length === 0) return;
		const { page, frac } = currentPageOf(this.boxes(), this.viewport.scrollTop);
		ev.onPageChange(page, this.pageCount, frac);
	}

	private measureGeometry() {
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
			this.boxCache = null;
			this.measureGeometry();
		});
	}

	/**
	 * While the view flies by at half a screen a frame or more, pages far behind give their canvases back at
	 * once but nothing new is drawn until a frame in which the view did not move: drawing pages that are
	 * gone a frame later only slows the scrolling down.
	 */
	private onScroll = () => {
		if (this.scrollFrame) return;
		this.scrollFrame = requestAnimationFrame(() => {
			this.scrollFrame = 0;
			const top = this.viewport.scrollTop;
			const moved = Math.abs(top - this.lastScrollTop);
			this.lastScrollTop = top;
			this.reportPage();
			if (this.idleFrame) cancelAnimationFrame(this.idleFrame);
			this.idleFrame = 0;
			if (moved > FLING * this.viewport.clientHeight) {
				this.releaseFar();
				const check = () => {
					this.idleFrame = 0;
					if (this.viewport.scrollTop === top) this.refreshCanvases();
				};
				this.idleFrame = requestAnimationFrame(check);
			} else this.refreshCanvases();
		});
	};

	private onWindowResize = () => this.scheduleGeometry();

	private onWidth = () => {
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
		// A selection lies in text layers: only pages that have one are measured.
		const pages = [...this.live]
			.filter((s) => s.textEl)
			.sort((a, b) => a.page - b.page)
			.map((s) => ({ page: s.page, box: rectBox(s.wrap.getBoundingClientRect()) }));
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
		const el = target instanceof Element ? target.closest<HTMLElement>('.pdf-page-wrap') : null;
		if (!el) return null;
		const slot = this.slotFor(Number(el.dataset.page));
		return slot?.wrap === el ? slot : null;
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
		const slot = this.slots[page - 1];
		return slot?.page === page ? slot : undefined;
	}

	/** Every page's text from the document; a page's layer made on demand (and brought into view). */
	private readonly pageSource: PageSource = {
		texts: () => (this.doc ? pageTexts(this.doc).all() : Promise.resolve([])),
		layerNow: (page) => this.slotFor(page)?.textEl ?? null,
		layer: async (page, reveal) => {
			const slot = this.slotFor(page);
			if (!slot) return null;
			if (reveal) {
				const top = this.pageTop(slot);
				const view = this.viewport.scrollTop;
				if (top + slot.height < view || top > view + this.viewport.clientHeight) this.viewport.scrollTop = top;
			}
			return this.fillText(slot, this.seq, true);
		}
	};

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
		const top = pointScrollTop(this.pageTop(slot), slot.height, frac, this.viewport.clientHeight, 0.33);
		this.viewport.scrollTo({ top, behavior: 'smooth' });
	}

	restorePosition(page: number, frac: number): void {
		const slot = this.slotFor(page);
		if (!slot) return;
		this.viewport.scrollTo({
			top: this.pageTop(slot) + clamp01(frac) * slot.height,
			behavior: 'auto'
		});
	}

	setContentHidden(hidden: boolean): void {
		this.content.style.visibility = hidden ? 'hidden' : '';
	}

	searchFor(query: string): Promise<{ count: number; active: number }> {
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

	findSnippetRects(snippet: string): Promise<{ page: number; rects: PageRect[] } | null> {
		return locateSnippet(this.pageSource, snippet);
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
		on(this.viewport, 'scroll', () => (this.lastScrollAt = performance.now()), { passive: true });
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
		this.resizeObserver?.disconnect();
		this.attrObserver?.disconnect();
		clearTimeout(this.resizeTimer);
		if (this.scrollFrame) cancelAnimationFrame(this.scrollFrame);
		if (this.idleFrame) cancelAnimationFrame(this.idleFrame);
		if (this.geometryFrame) cancelAnimationFrame(this.geometryFrame);
		this.search.clear();
		this.releaseSlots();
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
