// The PDF view behind PdfViewer: loads documents, computes where every page stands from the page sizes,
// keeps page boxes only for the pages near the view (canvases and text layers in them within a bounded
// total), re-renders on zoom and width changes keeping the middle of the view in place, and reports page,
// geometry, selection, clicks and captures. A column taller than the web view can lay out is scrolled
// through a scaled one. Find and the snippet locator read every page's text from the document, and make a
// far page's box and layer when they need it.
import type { PDFDocumentProxy, PDFPageProxy, PageViewport, RenderTask } from 'pdfjs-dist';
import type { TextContent } from 'pdfjs-dist/types/src/display/api';
import {
	CONTENT_PADDING,
	Column,
	ScrollMap,
	backingSize,
	canvasPixelRatio,
	captureSource,
	clamp,
	clamp01,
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
	/** The box's top in the content element, as placed. */
	top: number;
	/** Placed out of sight: a far page whose layer find or the locator asked for, beyond a scaled column. */
	far: boolean;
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
/** A scaled column's scroll offset moving this many views in one frame is a jump (scrollbar, Home, End). */
const JUMP = 1.5;
/** After this long without scrolling, a scaled column scrolls one to one from where it rests. */
const REST_MS = 250;

/** The page boxes in the DOM, by page. */
class Mounted extends Map<number, Slot> {
	includes(slot: Slot): boolean {
		return this.get(slot.page) === slot;
	}
}
/** A view not scrolled for this long stands still: text layers are then made and shown at once. */
const STILL_MS = 150;
/**
 * Scrolling steadily faster than three views a second (SKIM_VIEWS within SKIM_WINDOW_MS) is skimming: pages
 * get their canvases but text layers wait until the view slows down or has not moved for SKIM_PAUSE_MS.
 * A dense page's layer takes longer to make and show than the page stays in view at that speed.
 */
const SKIM_VIEWS = 0.75;
const SKIM_WINDOW_MS = 250;
const SKIM_PAUSE_MS = 100;

export class PdfView {
	private doc: PDFDocumentProxy | null = null;
	private lib: Lib | null = null;
	private infos: (PageInfo | undefined)[] = [];
	private slots = new Mounted();
	/** Where every page stands, and how the scroll offset maps to it. */
	private col = new Column(() => ({ width: 0, height: 0 }), 0);
	private map = new ScrollMap(0, 0);
	/** The content element's top in the viewport's scroll coordinates. */
	private contentTop = 0;
	private viewWidth = 0;
	private viewHeight = 0;
	/** View width and zoom of the column shown (a re-render drawing aside is for newer ones). */
	private shown = { width: 0, zoom: 1 };
	/** A re-render's column and boxes while its pages near the view are drawn aside. */
	private plan: { col: Column; slots: Map<number, Slot> } | null = null;
	private restTimer: ReturnType<typeof setTimeout> | undefined;
	private seq = 0;
	private src: string | null = null;
	private zoom = 1;
	private lastWidth = 0;
	private digitize = false;
	private loading = false;
	private error: string | null = null;
	private drawChain: Promise<void> = Promise.resolve();
	private lastScrollTop = 0;
	private lastScrollAt = 0;
	/** Recent scroll steps smaller than a fling: [time, px]. */
	private steps: [number, number][] = [];
	private skimTimer: ReturnType<typeof setTimeout> | undefined;
	/** A button held in the view: a selection being dragged needs the layers of the pages it reaches. */
	private pressed = false;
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
	/** Re-renders under way; with a pending width change, what page requests wait out (see `settled`). */
	private relayouts = 0;
	private settledWaiters: (() => void)[] = [];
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
		this.slots.clear();
		this.plan = null;
		this.col = new Column(() => ({ width: 0, height: 0 }), 0);
		this.map = new ScrollMap(0, 0);
		this.content.style.height = '';
		this.content.style.width = '';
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

	private sizeAt(viewWidth: number, info: { width1: number; height1: number }, zoom = this.zoom) {
		const scale = pageScale(viewWidth, zoom, info.width1);
		return { scale, width: info.width1 * scale, height: info.height1 * scale };
	}

	/**
	 * A page's box at the current scale: a placeholder of the known or estimated size. A text layer already
	 * made for the page moves into the new box: its spans are placed in fractions of the page and sized by
	 * `--total-scale-factor`, so a new scale needs no new text (and find matches and marks in it stay).
	 */
	private makeSlot(page: number, info: PageInfo | null, viewWidth: number, old?: Slot, zoom = this.zoom): Slot {
		const { scale, width, height } = this.sizeAt(viewWidth, info ?? this.estimate, zoom);
		const viewport = info ? info.proxy.getViewport({ scale }) : null;
		const wrap = document.createElement('div');
		wrap.className = 'pdf-page-wrap';
		wrap.dataset.page = String(page);
		sizeBox(wrap, width, height);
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
			top: Number.NaN,
			far: false,
			textEl: reuse,
			filling: null,
			building: null,
			canvas: null,
			task: null,
			drawn: false
		};
	}

	/**
	 * Computes where every page stands (pages not fetched yet take the first page's size, and are corrected
	 * when they come near), puts boxes in the DOM for the pages near the view only, then draws those with
	 * their text layers: opening and scrolling cost the same for any number of pages. With `keepOld` the
	 * boxes near the new view are built and drawn aside before they are swapped in at once, so the old ones
	 * stay on screen meanwhile; `restore` is where the view's middle lands in the new layout.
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
		const viewWidth = this.viewport.clientWidth;
		this.layoutWidth = viewWidth;
		this.viewWidth = viewWidth;
		const viewHeight = this.viewport.clientHeight;
		this.viewHeight = viewHeight;
		this.contentTop = this.content.offsetTop;
		const col = new Column((p) => this.sizeAt(viewWidth, this.infos[p - 1] ?? this.estimate), n);
		const a = restore?.anchor ?? { page: 1, frac: 0 };
		const target = () =>
			restore ? pointScrollTop(this.contentTop + col.top(a.page), col.height(a.page), a.frac, viewHeight, 0.5) : 0;
		const near = (d: number) => col.within(d - this.contentTop - 2 * viewHeight, d - this.contentTop + 3 * viewHeight);
		const fresh = new Map<number, Slot>();
		for (const p of near(target()))
			fresh.set(p, this.makeSlot(p, this.infos[p - 1] ?? null, viewWidth, keepOld ? this.slots.get(p) : undefined));

		if (keepOld) {
			// The pages that will be near the view after the swap are drawn first.
			this.plan = { col, slots: fresh };
			const viewTop = target();
			const planned = this.pick(col, viewTop, viewHeight, viewHeight);
			for (const page of planned) {
				const slot = fresh.get(page);
				if (!slot) continue;
				await this.enqueueDraw(slot, seq, true);
				if (seq !== this.seq) return false;
				// Shown in one swap: nothing to spread over frames.
				await this.fillText(slot, seq, true);
				if (seq !== this.seq) return false;
			}
			this.plan = null;
		}
		for (const w of this.wrappers()) w.remove();
		this.releaseSlots();
		this.slots = new Mounted();
		this.col = col;
		this.shown = { width: viewWidth, zoom: this.zoom };
		this.map = new ScrollMap(this.contentTop + col.total, viewHeight);
		this.content.style.height = `${this.map.height}px`;
		this.sizeContent();
		this.lastWidth = viewWidth;
		// Sizes corrected while drawing aside moved the pages: the spot is taken from the final column.
		const d = clamp(target(), 0, this.docMax());
		const s = this.map.jumpTo(d);
		const frag = document.createDocumentFragment();
		for (const p of [...fresh.keys()].sort((x, y) => x - y)) {
			const slot = fresh.get(p)!;
			this.slots.set(p, slot);
			if (slot.canvas || slot.textEl) this.live.add(slot);
			frag.appendChild(slot.wrap);
		}
		this.placeAll(s - d);
		this.content.appendChild(frag);
		if (restore || this.viewport.scrollTop !== s) this.viewport.scrollTop = s;
		if (restore?.left !== undefined) this.viewport.scrollLeft = restore.left;
		this.lastScrollTop = this.viewport.scrollTop;
		this.syncBoxes();
		this.measureGeometry();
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
		const planned = this.planning(slot);
		if (!this.slots.includes(slot) && !planned) return false;
		const { scale, width, height } = planned
			? this.sizeAt(this.layoutWidth, info)
			: this.sizeAt(this.shown.width, info, this.shown.zoom);
		slot.info = info;
		slot.scale = scale;
		slot.viewport = info.proxy.getViewport({ scale });
		if (Math.abs(width - slot.width) > 0.01 || Math.abs(height - slot.height) > 0.01) {
			slot.width = width;
			slot.height = height;
			sizeBox(slot.wrap, width, height);
			if (planned) {
				this.plan!.col.resize(slot.page, width, height);
				return true;
			}
			const s = this.viewport.scrollTop;
			const d = this.docTop();
			// A page above the view that changed height would move what is read.
			const above = this.contentTop + this.col.top(slot.page) + this.col.height(slot.page) <= d;
			const grew = this.col.resize(slot.page, width, height);
			this.remap(s, above ? d + grew : d);
			this.sizeContent();
			this.placeAll();
			this.scheduleGeometry();
		}
		return true;
	}

	/** A box built for a re-render that is not swapped in yet. */
	private planning(slot: Slot): boolean {
		return this.plan?.slots.get(slot.page) === slot;
	}

	// ---- the column: positions, boxes near the view, the scroll mapping ----

	/** The view's top as an offset in the (unscaled) column's scroll coordinates. */
	private docTop(): number {
		return this.map.toDoc(this.viewport.scrollTop);
	}

	private docMax(): number {
		return Math.max(0, this.contentTop + this.col.total - this.viewHeight);
	}

	/** A new mapping for a changed column or view height, keeping scroll offset `s` on column offset `d`. */
	private remap(s: number, d: number) {
		const old = this.map;
		this.map = new ScrollMap(this.contentTop + this.col.total, this.viewHeight);
		this.content.style.height = `${this.map.height}px`;
		if (this.map.scaled) this.map.shift(s, d);
		else if (old.scaled || d !== s) {
			this.viewport.scrollTop = d;
			this.lastScrollTop = this.viewport.scrollTop;
		}
	}

	/** The content is as wide as the widest page, or the view. */
	private sizeContent() {
		this.content.style.width = `max(100%, ${this.col.maxWidth + 2 * CONTENT_PADDING}px)`;
	}

	/** Places the boxes in the DOM for the current scroll offset (`shift`: scroll minus column offset). */
	private placeAll(shift = this.viewport.scrollTop - this.docTop()): boolean {
		let moved = false;
		for (const slot of this.slots.values()) if (this.place(slot, shift)) moved = true;
		return moved;
	}

	private place(slot: Slot, shift: number): boolean {
		let top = this.col.top(slot.page) + shift;
		// Beyond the scaled content a box cannot be laid out: it waits out of sight at the top.
		const far = top + slot.height < 0 || top > this.map.height;
		if (far) top = 0;
		if (top === slot.top && far === slot.far) return false;
		slot.top = top;
		slot.far = far;
		slot.wrap.style.top = `${top}px`;
		slot.wrap.style.visibility = far ? 'hidden' : '';
		return true;
	}

	/** Puts a box in the DOM for a page, in page order among the others. */
	private mount(page: number): Slot {
		const slot = this.makeSlot(page, this.infos[page - 1] ?? null, this.shown.width, undefined, this.shown.zoom);
		let next: Slot | undefined;
		for (const other of this.slots.values()) if (other.page > page && (!next || other.page < next.page)) next = other;
		this.slots.set(page, slot);
		this.place(slot, this.viewport.scrollTop - this.docTop());
		this.content.insertBefore(slot.wrap, next ? next.wrap : null);
		return slot;
	}

	/** Takes a box out of the DOM, unless its layer is being made, holds the selection or a capture is drawn on it. */
	private unmount(slot: Slot): boolean {
		if (slot.filling || this.drag?.slot === slot) return false;
		this.releaseSlot(slot);
		if (slot.textEl) return false;
		slot.wrap.remove();
		this.slots.delete(slot.page);
		this.live.delete(slot);
		this.queued.delete(slot);
		return true;
	}

	/** Boxes for the pages within two views of the visible band, and none for the others. */
	private syncBoxes(): void {
		if (!this.doc || this.col.count === 0) return;
		const vh = this.viewHeight || this.viewport.clientHeight;
		const d = this.docTop() - this.contentTop;
		const want = this.col.within(d - 2 * vh, d + 3 * vh);
		const keep = new Set(want);
		let changed = false;
		for (const slot of [...this.slots.values()]) if (!keep.has(slot.page) && this.unmount(slot)) changed = true;
		for (const p of want)
			if (!this.slots.has(p)) {
				this.mount(p);
				changed = true;
			}
		if (this.placeAll()) changed = true;
		if (changed) this.measureGeometry();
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
		this.relayouts++;
		try {
			const anchor = this.middleAnchor();
			const left = this.viewport.scrollLeft;
			const seq = ++this.seq;
			await this.render(seq, true, { anchor, left: withHorizontal ? left * ratio : undefined });
		} finally {
			this.relayouts--;
			this.wakeSettled();
		}
	}

	/** A width change waits out its debounce, or a re-render is drawing aside or swapping its boxes in. */
	private relayingOut(): boolean {
		return !this.destroyed && (this.resizeTimer !== undefined || this.relayouts > 0);
	}

	/**
	 * Resolves once no re-layout is pending or under way: boxes and layers found or made before then are
	 * replaced at the swap, and a passage measured in them is measured in a box that is gone.
	 */
	private settled(): Promise<void> {
		if (!this.relayingOut()) return Promise.resolve();
		return new Promise((resolve) => this.settledWaiters.push(resolve));
	}

	private wakeSettled(): void {
		if (this.relayingOut()) return;
		for (const resolve of this.settledWaiters.splice(0)) resolve();
	}

	private middleAnchor(): { page: number; frac: number } {
		return this.col.anchorAt(this.docTop() + this.viewHeight / 2 - this.contentTop);
	}

	// ---- canvases and text layers near the view ----

	/** Pages near the band [viewTop, viewTop + viewHeight] (column scroll coordinates) that get a canvas. */
	private pick(col: Column, viewTop: number, viewHeight: number, margin: number) {
		const dpr = this.dpr();
		const off = this.contentTop;
		return pickCanvasPages(
			col.within(viewTop - margin - off, viewTop + viewHeight + margin - off).map((page) => {
				const width = col.width(page);
				const height = col.height(page);
				const size = backingSize(width, height, canvasPixelRatio(dpr, width, height));
				return { page, top: off + col.top(page), height, pixels: size.width * size.height };
			}),
			viewTop,
			viewHeight,
			margin
		);
	}

	private wantedNow(margin = this.viewport.clientHeight): Set<number> {
		return this.pick(this.col, this.docTop(), this.viewport.clientHeight, margin);
	}

	/** True while the view scrolls steadily fast (see SKIM_VIEWS); arms a look once it may have slowed. */
	private skimming(): boolean {
		if (this.pressed) return false;
		const now = performance.now();
		while (this.steps.length > 0 && now - this.steps[0][0] > SKIM_WINDOW_MS) this.steps.shift();
		const last = this.steps.at(-1);
		if (!last || now - last[0] > SKIM_PAUSE_MS) return false;
		let moved = 0;
		for (const [, d] of this.steps) moved += d;
		if (moved < SKIM_VIEWS * (this.viewHeight || this.viewport.clientHeight)) return false;
		clearTimeout(this.skimTimer);
		this.skimTimer = setTimeout(() => {
			this.skimTimer = undefined;
			this.refreshCanvases();
		}, SKIM_PAUSE_MS + 10);
		return true;
	}

	/** Draws what the view needs and drops canvases and text layers well away from it. */
	private refreshCanvases(): void {
		if (!this.doc || this.col.count === 0) return;
		const h = this.viewport.clientHeight;
		this.releaseFar();
		this.syncBoxes();
		const seq = this.seq;
		const skim = this.skimming();
		for (const page of this.wantedNow(h)) {
			const slot = this.slotFor(page);
			if (!slot) continue;
			if (!slot.drawn && !this.queued.has(slot)) {
				void this.enqueueDraw(slot, seq).then(() => {
					if (seq === this.seq && !this.skimming()) return this.fillText(slot, seq);
				});
			} else if (slot.drawn && !slot.textEl && !skim) void this.fillText(slot, seq);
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
			if (!planned && !this.slots.includes(slot)) return;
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
		// No white fill of our own: pdf.js fills the page when it starts drawing, and until then the box's
		// white shows through; a second fill of a page at 300 % was one more pass over 16 million pixels.
		ctx.setTransform(1, 0, 0, 1, 0, 0);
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
		if (!ev.onPageChange || this.col.count === 0) return;
		const { page, frac } = this.col.currentPage(this.docTop() - this.contentTop);
		ev.onPageChange(page, this.pageCount, frac);
	}

	/** The boxes in the DOM and in sight, computed (nothing is read back from the layout). */
	private measureGeometry() {
		const width = Math.max(this.viewWidth, this.col.maxWidth + 2 * CONTENT_PADDING);
		const list: PageGeometry[] = [...this.slots.values()]
			.filter((s) => !s.far)
			.sort((a, b) => a.page - b.page)
			.map((s) => ({ page: s.page, left: (width - s.width) / 2, top: s.top, width: s.width, height: s.height }));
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
	 * once but nothing new is drawn until a frame in which the view did not move: drawing pages that are
	 * gone a frame later only slows the scrolling down.
	 */
	private onScroll = () => {
		this.lastScrollAt = performance.now();
		if (this.scrollFrame) return;
		this.scrollFrame = requestAnimationFrame(() => {
			this.scrollFrame = 0;
			const top = this.viewport.scrollTop;
			const moved = Math.abs(top - this.lastScrollTop);
			const vh = this.viewport.clientHeight;
			const flung = moved > FLING * vh;
			this.lastScrollTop = top;
			if (moved > 0 && !flung) this.steps.push([performance.now(), moved]);
			if (this.map.scaled) {
				if (moved > JUMP * vh) this.map.jumpFrom(top);
				clearTimeout(this.restTimer);
				this.restTimer = setTimeout(() => this.map.rest(this.viewport.scrollTop), REST_MS);
			}
			this.reportPage();
			if (this.idleFrame) cancelAnimationFrame(this.idleFrame);
			this.idleFrame = 0;
			// The boxes follow the view in both branches (refreshCanvases places them).
			if (flung) {
				this.releaseFar();
				this.syncBoxes();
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
		this.viewWidth = this.viewport.clientWidth;
		this.scheduleGeometry();
		this.onHeight();
		if (document.documentElement.hasAttribute('data-resizing') || !this.doc) return;
		if (Math.abs(this.viewport.clientWidth - this.lastWidth) < RESIZE_MIN_DELTA) {
			this.refreshCanvases();
			return;
		}
		clearTimeout(this.resizeTimer);
		this.resizeTimer = setTimeout(() => {
			this.resizeTimer = undefined;
			if (this.doc && Math.abs(this.viewport.clientWidth - this.lastWidth) >= RESIZE_MIN_DELTA) {
				this.lastWidth = this.viewport.clientWidth;
				void this.rerender(1, false);
			}
			this.wakeSettled();
		}, RESIZE_DEBOUNCE_MS);
	};

	/** A taller or shorter view changes where a scaled column's ends are. */
	private onHeight() {
		const vh = this.viewport.clientHeight;
		if (vh === this.viewHeight) return;
		const s = this.viewport.scrollTop;
		const d = this.docTop();
		this.viewHeight = vh;
		if (!this.doc || this.col.count === 0 || !this.map.scaled) return;
		this.remap(s, d);
		this.placeAll();
		this.refreshCanvases();
	}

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
		this.pressed = true;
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
		return this.slots.get(page);
	}

	private hasPage(page: number): boolean {
		return !!this.doc && Number.isInteger(page) && page >= 1 && page <= this.col.count;
	}

	/**
	 * Every page's text from the document; a page's box and layer made on demand (and brought into view).
	 * Layers are handed out only while they are in the DOM, and a layer asked for during a re-layout is made
	 * in the boxes of the layout that ends up shown.
	 */
	private readonly pageSource: PageSource = {
		texts: () => (this.doc ? pageTexts(this.doc).all() : Promise.resolve([])),
		settled: () => this.settled(),
		layerNow: (page) => {
			const el = this.slotFor(page)?.textEl;
			return el?.isConnected ? el : null;
		},
		layer: async (page, reveal) => {
			const doc = this.doc;
			for (;;) {
				await this.settled();
				if (this.destroyed || this.doc !== doc || !this.hasPage(page)) return null;
				if (reveal) {
					const top = this.pageTop(page);
					const view = this.docTop();
					if (top + this.col.height(page) < view || top > view + this.viewport.clientHeight) this.scrollToDoc(top);
				}
				const seq = this.seq;
				const slot = this.slotFor(page) ?? this.mount(page);
				const el = await this.fillText(slot, seq, true);
				if (this.destroyed || this.doc !== doc) return null;
				// The width changed meanwhile: the layer is looked for again in the new layout.
				if (seq !== this.seq || this.relayingOut()) continue;
				return el?.isConnected ? el : null;
			}
		}
	};

	/** A page's top in the column's scroll coordinates. */
	private pageTop(page: number): number {
		return this.contentTop + this.col.top(page);
	}

	/**
	 * Scrolls so column offset `d` is at the view's top. A scaled column jumps at once (an animation through
	 * it would not land where it was aimed), and its boxes are placed before this returns.
	 */
	private scrollToDoc(d: number, behavior: ScrollBehavior = 'auto') {
		d = clamp(d, 0, this.docMax());
		if (!this.map.scaled) {
			this.viewport.scrollTo({ top: d, behavior });
			if (behavior !== 'smooth') this.syncBoxes();
			return;
		}
		const s = this.map.jumpTo(d);
		this.viewport.scrollTo({ top: s, behavior: 'auto' });
		this.lastScrollTop = this.viewport.scrollTop;
		// The offset read back may be rounded: the column stays on `d` for it.
		this.map.shift(this.lastScrollTop, d);
		this.syncBoxes();
	}

	scrollToPage(page: number): void {
		if (this.hasPage(page)) this.scrollToDoc(this.pageTop(page), 'smooth');
	}

	/** The view's spot in the column, for `setScrollTop` to come back to. */
	getScrollTop(): number {
		return this.docTop();
	}

	setScrollTop(top: number, behavior: ScrollBehavior = 'smooth'): void {
		this.scrollToDoc(top, behavior);
	}

	scrollToPagePoint(page: number, frac: number): void {
		if (!this.hasPage(page)) return;
		const top = pointScrollTop(this.pageTop(page), this.col.height(page), frac, this.viewport.clientHeight, 0.33);
		this.scrollToDoc(top, 'smooth');
	}

	restorePosition(page: number, frac: number): void {
		if (!this.hasPage(page)) return;
		this.scrollToDoc(this.pageTop(page) + clamp01(frac) * this.col.height(page), 'auto');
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
		on(this.viewport, 'click', this.onViewportClick as EventListener);
		on(this.content, 'click', this.onContentClick as EventListener);
		on(this.viewport, 'pointerdown', this.onPointerDown as EventListener);
		on(this.viewport, 'pointermove', this.onPointerMove as EventListener);
		on(this.viewport, 'pointerup', this.onPointerUp);
		on(this.viewport, 'pointercancel', this.onPointerUp);
		on(window, 'pointerup', () => (this.pressed = false));
		on(window, 'pointercancel', () => (this.pressed = false));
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
		this.resizeTimer = undefined;
		this.wakeSettled();
		if (this.scrollFrame) cancelAnimationFrame(this.scrollFrame);
		if (this.idleFrame) cancelAnimationFrame(this.idleFrame);
		if (this.geometryFrame) cancelAnimationFrame(this.geometryFrame);
		clearTimeout(this.restTimer);
		clearTimeout(this.skimTimer);
		this.search.clear();
		this.releaseSlots();
		this.slots.clear();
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

function sizeBox(wrap: HTMLElement, width: number, height: number) {
	wrap.style.width = `${width}px`;
	wrap.style.height = `${height}px`;
	wrap.style.left = `calc(50% - ${width / 2}px)`;
}
