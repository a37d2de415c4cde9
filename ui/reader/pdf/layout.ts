// Arithmetic of the PDF view, kept free of the DOM so it can be checked with plain numbers.

/** {x, y, w, h} as fractions of a page wrapper's box. */
export interface PageRect {
	x: number;
	y: number;
	w: number;
	h: number;
}

/** One page wrapper's box in CSS px, relative to the content element. */
export interface PageGeometry {
	page: number;
	left: number;
	top: number;
	width: number;
	height: number;
}

export interface Box {
	left: number;
	top: number;
	width: number;
	height: number;
}

export const MAX_SCALE = 4;
export const MAX_PIXEL_RATIO = 2;
/** Side padding of the content column (16 px each side). */
export const CONTENT_PADDING = 16;
export const PAGE_GAP = 24;
/** Backing pixels of one page canvas: a page of absurd size is drawn coarser instead of exhausting memory. */
export const MAX_CANVAS_PIXELS = 4096 * 4096;
/** Backing pixels of all page canvases together. */
export const MAX_TOTAL_CANVAS_PIXELS = 48_000_000;

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const clamp01 = (v: number) => clamp(Number.isFinite(v) ? v : 0, 0, 1);

/** Scale of a page so that the column is (view width − 32) × zoom wide, capped at 4. */
export function pageScale(viewWidth: number, zoom: number, pageWidthAt1: number): number {
	const target = Math.max(1, viewWidth - 2 * CONTENT_PADDING) * zoom;
	if (!(pageWidthAt1 > 0)) return 1;
	return Math.min(MAX_SCALE, target / pageWidthAt1);
}

/**
 * Device pixels per CSS pixel for a page canvas: the screen's ratio clamped to 1..2, lowered further when
 * the canvas would pass the per-canvas pixel cap.
 */
export function canvasPixelRatio(dpr: number | undefined, cssWidth: number, cssHeight: number): number {
	let r = Number.isFinite(dpr) && (dpr as number) > 0 ? clamp(dpr as number, 1, MAX_PIXEL_RATIO) : 1;
	const area = cssWidth * cssHeight;
	if (area > 0 && area * r * r > MAX_CANVAS_PIXELS) r = Math.sqrt(MAX_CANVAS_PIXELS / area);
	return r;
}

export function backingSize(cssWidth: number, cssHeight: number, r: number): { width: number; height: number } {
	return { width: Math.max(1, Math.floor(cssWidth * r)), height: Math.max(1, Math.floor(cssHeight * r)) };
}

/** Tops of a column of pages laid out with the content's padding and gaps. */
export function columnTops(heights: number[], padding = CONTENT_PADDING, gap = PAGE_GAP): number[] {
	const tops: number[] = [];
	let y = padding;
	for (const h of heights) {
		tops.push(y);
		y += h + gap;
	}
	return tops;
}

export interface CanvasCandidate {
	page: number;
	top: number;
	height: number;
	/** Backing pixels the page's canvas needs. */
	pixels: number;
}

/**
 * Pages that should hold a canvas: those within `margin` px of the visible band, nearest to the band's
 * middle first, while their canvases fit the total pixel budget. The page nearest the middle always gets
 * one, so the view is never blank.
 */
export function pickCanvasPages(
	pages: CanvasCandidate[],
	viewTop: number,
	viewHeight: number,
	margin: number,
	budget = MAX_TOTAL_CANVAS_PIXELS
): Set<number> {
	const lo = viewTop - margin;
	const hi = viewTop + viewHeight + margin;
	const mid = viewTop + viewHeight / 2;
	const near = pages
		.filter((p) => p.top + p.height >= lo && p.top <= hi)
		.map((p) => ({
			p,
			d: p.top <= mid && mid <= p.top + p.height ? 0 : Math.min(Math.abs(p.top - mid), Math.abs(p.top + p.height - mid))
		}))
		.sort((a, b) => a.d - b.d || a.p.page - b.p.page);
	const out = new Set<number>();
	let used = 0;
	for (const { p } of near) {
		if (out.size > 0 && used + p.pixels > budget) continue;
		out.add(p.page);
		used += p.pixels;
	}
	return out;
}

/**
 * The current page: the last page whose top is at or above the view's top + 1 px (tops relative to the
 * view's top), and the fraction of it above the view's top edge. Page 1 and 0 when there is none.
 */
export function currentPage(tops: number[], heights: number[]): { page: number; frac: number } {
	let page = 0;
	for (let i = 0; i < tops.length; i++) {
		if (tops[i] <= 1) page = i + 1;
		else break;
	}
	if (page === 0) return { page: 1, frac: 0 };
	const i = page - 1;
	return { page, frac: clamp01(-tops[i] / Math.max(1, heights[i])) };
}

/**
 * The page crossed by the line at `y` (content coordinates) and where it crosses. A line in the gap between
 * two pages takes the top of the page below (one past the last page, the bottom of the last page), so a
 * zoom or a resize never sends the view back to the first page; page 1 at 0 only without pages.
 */
export function anchorAt(
	boxes: { page: number; top: number; height: number }[],
	y: number
): { page: number; frac: number } {
	for (const b of boxes) {
		if (y < b.top) return { page: b.page, frac: 0 };
		if (y <= b.top + b.height) return { page: b.page, frac: b.height > 0 ? (y - b.top) / b.height : 0 };
	}
	const last = boxes[boxes.length - 1];
	return last ? { page: last.page, frac: 1 } : { page: 1, frac: 0 };
}

/** Scroll offset that puts `frac` of a page `ratio` of the view height below the view's top. */
export function pointScrollTop(
	pageTop: number,
	pageHeight: number,
	frac: number,
	viewHeight: number,
	ratio: number
): number {
	return pageTop + clamp01(frac) * pageHeight - ratio * viewHeight;
}

/** A rectangle as fractions of a page box. */
export function toPageRect(r: Box, page: Box): PageRect {
	return {
		x: (r.left - page.left) / page.width,
		y: (r.top - page.top) / page.height,
		w: r.width / page.width,
		h: r.height / page.height
	};
}

/** Whether a rectangle lies in a box, allowing `tol` px on every side. */
export function boxContains(outer: Box, r: Box, tol = 1): boolean {
	return (
		r.left >= outer.left - tol &&
		r.top >= outer.top - tol &&
		r.left + r.width <= outer.left + outer.width + tol &&
		r.top + r.height <= outer.top + outer.height + tol
	);
}

/** Selection rectangles grouped by the first page that holds each one; rectangles on no page are dropped. */
export function rectsByPage(rects: Box[], pages: { page: number; box: Box }[]): Map<number, PageRect[]> {
	const out = new Map<number, PageRect[]>();
	for (const r of rects) {
		const hit = pages.find((p) => boxContains(p.box, r));
		if (!hit) continue;
		let list = out.get(hit.page);
		if (!list) out.set(hit.page, (list = []));
		list.push(toPageRect(r, hit.box));
	}
	return out;
}

/** The capture rectangle from the drag start to the pointer, kept inside the page. */
export function dragRect(
	sx: number,
	sy: number,
	cx: number,
	cy: number,
	pageWidth: number,
	pageHeight: number
): { left: number; top: number; width: number; height: number } {
	const left = clamp(Math.min(sx, cx), 0, pageWidth);
	const top = clamp(Math.min(sy, cy), 0, pageHeight);
	return {
		left,
		top,
		width: Math.min(pageWidth - left, Math.abs(cx - sx)),
		height: Math.min(pageHeight - top, Math.abs(cy - sy))
	};
}

export const MIN_CAPTURE_PX = 8;

/** The canvas pixels under a capture rectangle, or null for one smaller than 8 px either way. */
export function captureSource(
	rect: { left: number; top: number; width: number; height: number },
	pageWidth: number,
	pageHeight: number,
	canvasWidth: number,
	canvasHeight: number
): { sx: number; sy: number; sw: number; sh: number } | null {
	if (rect.width < MIN_CAPTURE_PX || rect.height < MIN_CAPTURE_PX) return null;
	const kx = canvasWidth / pageWidth;
	const ky = canvasHeight / pageHeight;
	return {
		sx: Math.floor(rect.left * kx),
		sy: Math.floor(rect.top * ky),
		sw: Math.max(1, Math.floor(rect.width * kx)),
		sh: Math.max(1, Math.floor(rect.height * ky))
	};
}

/** Index of the first box whose bottom reaches `y` (boxes in page order, tops increasing). */
function firstEndingAfter(boxes: { top: number; height: number }[], y: number): number {
	let lo = 0;
	let hi = boxes.length;
	while (lo < hi) {
		const mid = (lo + hi) >> 1;
		if (boxes[mid].top + boxes[mid].height < y) lo = mid + 1;
		else hi = mid;
	}
	return lo;
}

/** The boxes that reach into [lo, hi], found without walking the whole column. */
export function boxesWithin<T extends { top: number; height: number }>(boxes: T[], lo: number, hi: number): T[] {
	const out: T[] = [];
	for (let i = firstEndingAfter(boxes, lo); i < boxes.length && boxes[i].top <= hi; i++) out.push(boxes[i]);
	return out;
}

/** `currentPage` for boxes in page order and the view's top, by bisection (a column may hold 100,000 pages). */
export function currentPageOf(
	boxes: { top: number; height: number }[],
	viewTop: number
): { page: number; frac: number } {
	let lo = 0;
	let hi = boxes.length;
	while (lo < hi) {
		const mid = (lo + hi) >> 1;
		if (boxes[mid].top - viewTop <= 1) lo = mid + 1;
		else hi = mid;
	}
	if (lo === 0) return { page: 1, frac: 0 };
	const b = boxes[lo - 1];
	return { page: lo, frac: clamp01((viewTop - b.top) / Math.max(1, b.height)) };
}

/**
 * Where every page of a column stands, computed from the page sizes (the DOM holds boxes only for the pages
 * near the view, so nothing is read back from it). A size correction moves the pages below it.
 */
export class Column {
	readonly count: number;
	private readonly tops: Float64Array;
	private readonly heights: Float64Array;
	private readonly widths: Float64Array;
	private widest = 0;

	constructor(
		sizes: (page: number) => { width: number; height: number },
		count: number,
		private readonly padding = CONTENT_PADDING,
		private readonly gap = PAGE_GAP
	) {
		this.count = count;
		this.tops = new Float64Array(count);
		this.heights = new Float64Array(count);
		this.widths = new Float64Array(count);
		for (let i = 0; i < count; i++) {
			const s = sizes(i + 1);
			this.heights[i] = s.height;
			this.widths[i] = s.width;
			if (s.width > this.widest) this.widest = s.width;
		}
		this.retop(0);
	}

	private retop(from: number) {
		let y = from === 0 ? this.padding : this.tops[from - 1] + this.heights[from - 1] + this.gap;
		for (let i = from; i < this.count; i++) {
			this.tops[i] = y;
			y += this.heights[i] + this.gap;
		}
	}

	top(page: number): number {
		return this.tops[page - 1] ?? this.padding;
	}

	height(page: number): number {
		return this.heights[page - 1] ?? 0;
	}

	width(page: number): number {
		return this.widths[page - 1] ?? 0;
	}

	/** The widest page, which sets the column's width. */
	get maxWidth(): number {
		return this.widest;
	}

	/** Height of the whole column with its padding above and below. */
	get total(): number {
		if (this.count === 0) return 2 * this.padding;
		return this.tops[this.count - 1] + this.heights[this.count - 1] + this.padding;
	}

	/** Sets a page's size; returns how much taller it got (the pages below moved by as much). */
	resize(page: number, width: number, height: number): number {
		const i = page - 1;
		if (i < 0 || i >= this.count) return 0;
		const grew = height - this.heights[i];
		const oldWidth = this.widths[i];
		this.heights[i] = height;
		this.widths[i] = width;
		if (width > this.widest) this.widest = width;
		else if (oldWidth === this.widest && width < oldWidth)
			this.widest = this.widths.reduce((a, b) => Math.max(a, b), 0);
		if (grew !== 0) this.retop(i + 1);
		return grew;
	}

	/** Index of the first page whose bottom reaches `y`. */
	private firstEndingAfter(y: number): number {
		let lo = 0;
		let hi = this.count;
		while (lo < hi) {
			const mid = (lo + hi) >> 1;
			if (this.tops[mid] + this.heights[mid] < y) lo = mid + 1;
			else hi = mid;
		}
		return lo;
	}

	/** The pages that reach into [lo, hi]. */
	within(lo: number, hi: number): number[] {
		const out: number[] = [];
		for (let i = this.firstEndingAfter(lo); i < this.count && this.tops[i] <= hi; i++) out.push(i + 1);
		return out;
	}

	/** The current page for the view's top (same rule as `currentPageOf`). */
	currentPage(viewTop: number): { page: number; frac: number } {
		let lo = 0;
		let hi = this.count;
		while (lo < hi) {
			const mid = (lo + hi) >> 1;
			if (this.tops[mid] - viewTop <= 1) lo = mid + 1;
			else hi = mid;
		}
		if (lo === 0) return { page: 1, frac: 0 };
		return { page: lo, frac: clamp01((viewTop - this.tops[lo - 1]) / Math.max(1, this.heights[lo - 1])) };
	}

	/** The page crossed by the line at `y` and where (same rule as `anchorAt`). */
	anchorAt(y: number): { page: number; frac: number } {
		if (this.count === 0) return { page: 1, frac: 0 };
		const i = this.firstEndingAfter(y);
		if (i >= this.count) return { page: this.count, frac: 1 };
		const top = this.tops[i];
		const h = this.heights[i];
		if (y < top) return { page: i + 1, frac: 0 };
		return { page: i + 1, frac: h > 0 ? (y - top) / h : 0 };
	}
}

/** Tallest scroll height the web view is given; a taller column is scrolled through a scaled one. */
export const MAX_SCROLL_HEIGHT = 16_000_000;
/** Around the spot last jumped to (or rested at), a scaled column scrolls one to one this far each way. */
export const SCROLL_BAND = 50_000;

/**
 * Scroll offsets of a column taller than the web view can lay out, mapped to offsets in the column and
 * back. Near the spot last jumped to or rested at, scrolling moves the column one to one (reading feels
 * the same); beyond that band the rest of the column is spread over the rest of the scroll range, so both
 * ends stay reachable and the mapping never runs backwards. A column that fits maps one to one everywhere.
 */
export class ScrollMap {
	/** Height given to the scrolled content. */
	readonly height: number;
	readonly scaled: boolean;
	private readonly sMax: number;
	private readonly dMax: number;
	private s0 = 0;
	private d0 = 0;
	private below = 0;
	private above = 0;

	constructor(
		docHeight: number,
		viewHeight: number,
		cap = MAX_SCROLL_HEIGHT,
		private readonly band = SCROLL_BAND
	) {
		this.scaled = docHeight > cap;
		this.height = this.scaled ? cap : docHeight;
		this.sMax = Math.max(0, this.height - viewHeight);
		this.dMax = Math.max(0, docHeight - viewHeight);
	}

	/** The column offset at the view's top for a scroll offset. */
	toDoc(s: number): number {
		if (!this.scaled) return s;
		s = clamp(s, 0, this.sMax);
		const lo = this.s0 - this.below;
		const hi = this.s0 + this.above;
		if (s < lo) return lo > 0 ? (s * (this.d0 - this.below)) / lo : 0;
		if (s > hi) {
			const span = this.sMax - hi;
			return span > 0 ? this.d0 + this.above + ((s - hi) * (this.dMax - this.d0 - this.above)) / span : this.dMax;
		}
		return this.d0 + (s - this.s0);
	}

	/** The scroll offset for a column offset at the view's top (the inverse of `toDoc`). */
	toScroll(d: number): number {
		if (!this.scaled) return d;
		d = clamp(d, 0, this.dMax);
		const lo = this.d0 - this.below;
		const hi = this.d0 + this.above;
		const sLo = this.s0 - this.below;
		const sHi = this.s0 + this.above;
		if (d < lo) return lo > 0 ? (d * sLo) / lo : 0;
		if (d > hi) {
			const span = this.dMax - hi;
			return span > 0 ? sHi + ((d - hi) * (this.sMax - sHi)) / span : this.sMax;
		}
		return this.s0 + (d - this.d0);
	}

	/** Where to scroll to show column offset `d` at the top: the proportional spot, which becomes the centre of the band. */
	jumpTo(d: number): number {
		if (!this.scaled) return d;
		d = clamp(d, 0, this.dMax);
		const s = this.dMax > 0 ? (d * this.sMax) / this.dMax : 0;
		this.anchor(s, d);
		return s;
	}

	/** The scroll offset moved far at once (a scrollbar drag, Home, End): the column follows in proportion. */
	jumpFrom(s: number): number {
		if (!this.scaled) return s;
		s = clamp(s, 0, this.sMax);
		const d = this.sMax > 0 ? (s * this.dMax) / this.sMax : 0;
		this.anchor(s, d);
		return d;
	}

	/** The view rests at `s`: reading on from there is one to one again (nothing moves now). */
	rest(s: number): void {
		if (!this.scaled) return;
		s = clamp(s, 0, this.sMax);
		this.anchor(s, this.toDoc(s));
	}

	/** Keeps the scroll offset and makes it show `d` (a page above the view changed its height). */
	shift(s: number, d: number): void {
		if (this.scaled) this.anchor(clamp(s, 0, this.sMax), clamp(d, 0, this.dMax));
	}

	private anchor(s: number, d: number) {
		this.s0 = s;
		this.d0 = d;
		// Half the room to each end at most, so the outer parts keep a slope and the ends stay reachable.
		this.below = Math.min(this.band, s / 2, d / 2);
		this.above = Math.min(this.band, (this.sMax - s) / 2, (this.dMax - d) / 2);
	}
}
