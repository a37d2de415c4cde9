// A paper's cover thumbnail: a crop around the first large figure of pages 1 to 3, else the top half of
// the first of pages 1 to 4 with enough text up there. Only the cover itself is ever rasterised: the page
// is drawn straight into the cover-sized canvas, so no page, however large or oddly shaped, makes a big
// canvas.
import {
	canvasToPng,
	loadPdfjs,
	openPdf,
	readTextItems,
	renderPageRegion,
	type PDFDocumentProxy,
	type PDFPageProxy
} from './pdfjs';
import type { CoverResult } from './types';

export { canvasToPng };

export const coverWidth = 560;
export const coverMaxHeight = 800;
const MARGIN = 12;

export type Matrix = [number, number, number, number, number, number];

export interface Box {
	left: number;
	right: number;
	top: number;
	bottom: number;
}

export interface OpCodes {
	save: number;
	restore: number;
	transform: number;
	paintImageXObject: number;
	paintInlineImageXObject: number;
}

/** Waits for a piece of pdf.js work, or gives up on it (a document read within a time budget). */
export type Within = <T>(work: Promise<T>) => Promise<T>;
const waitAll: Within = (work) => work;

const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

/** Halves go up. */
export function round(x: number): number {
	return Math.floor(x + 0.5);
}

function multiply(m: Matrix, t: number[]): Matrix {
	const [a, b, c, d, e, f] = m;
	const [a2, b2, c2, d2, e2, f2] = t;
	return [a * a2 + c * b2, b * a2 + d * b2, a * c2 + c * d2, b * c2 + d * d2, a * e2 + c * f2 + e, b * e2 + d * f2 + f];
}

/** Boxes of the painted images, top-down in the page's own space (rotation and view box ignored). */
export function imageBoxes(fnArray: ArrayLike<number>, argsArray: ArrayLike<unknown>, H: number, ops: OpCodes): Box[] {
	let m: Matrix = IDENTITY;
	const stack: Matrix[] = [];
	const boxes: Box[] = [];
	for (let i = 0; i < fnArray.length; i++) {
		const fn = fnArray[i];
		if (fn === ops.save) {
			stack.push(m);
		} else if (fn === ops.restore) {
			m = stack.pop() ?? IDENTITY;
		} else if (fn === ops.transform) {
			const t = argsArray[i] as number[] | null;
			if (Array.isArray(t) && t.length >= 6 && t.every((v) => typeof v === 'number')) m = multiply(m, t);
		} else if (fn === ops.paintImageXObject || fn === ops.paintInlineImageXObject) {
			const [a, b, c, d, e, f] = m;
			const xs = [e, a + e, c + e, a + c + e];
			const ys = [f, b + f, d + f, b + d + f];
			const minX = Math.min(...xs);
			const maxX = Math.max(...xs);
			const minY = Math.min(...ys);
			const maxY = Math.max(...ys);
			if (maxX - minX > 0 && maxY - minY > 0) boxes.push({ left: minX, right: maxX, top: H - maxY, bottom: H - minY });
		}
	}
	return boxes;
}

/** The largest box that can be a figure (first one on equal areas), or null. */
export function pickFigure(boxes: Box[], W: number, H: number, pageNumber: number): Box | null {
	let best: Box | null = null;
	let bestArea = -1;
	for (const box of boxes) {
		const w = box.right - box.left;
		const h = box.bottom - box.top;
		if (w < 0.4 * W || w < 0.6 * h || h < 40 || w * h > 0.85 * W * H) continue;
		const banner = w / W > 0.5 && w / h > 3 && (box.top / H < 0.15 || (H - box.bottom) / H < 0.15);
		if (pageNumber === 1 && banner) continue;
		if (w * h > bestArea) {
			best = box;
			bestArea = w * h;
		}
	}
	return best;
}

/** The chosen box with its margin, clamped to the page; null when too small after clamping. */
export function growBox(box: Box, W: number, H: number): Box | null {
	const grown = {
		left: Math.max(0, box.left - MARGIN),
		right: Math.min(W, box.right + MARGIN),
		top: Math.max(0, box.top - MARGIN),
		bottom: Math.min(H, box.bottom + MARGIN)
	};
	if (grown.right - grown.left < 40 || grown.bottom - grown.top < 40) return null;
	return grown;
}

function pageSize(page: PDFPageProxy): { W: number; H: number } {
	const vp = page.getViewport({ scale: 1 });
	return { W: vp.width, H: vp.height };
}

export async function cropFigureCover(
	page: PDFPageProxy,
	pageNumber: number,
	ops: OpCodes,
	within: Within = waitAll
): Promise<Uint8Array | null> {
	const { W, H } = pageSize(page);
	if (!(W > 0) || !(H > 0)) return null;
	let list: { fnArray: number[]; argsArray: unknown[] };
	try {
		list = await within(page.getOperatorList());
	} catch {
		return null;
	}
	const chosen = pickFigure(imageBoxes(list.fnArray, list.argsArray, H, ops), W, H, pageNumber);
	if (!chosen) return null;
	const box = growBox(chosen, W, H);
	if (!box) return null;
	const cw = box.right - box.left;
	const ch = box.bottom - box.top;
	const s = coverWidth / cw;
	const canvas = await within(
		renderPageRegion(
			page,
			s,
			round(box.left * s),
			round(box.top * s),
			round(cw * s),
			Math.min(coverMaxHeight, round(ch * s))
		)
	);
	return canvasToPng(canvas);
}

/** Fewer than 300 characters of text above the page's middle. */
export async function hasSparseUpperHalf(page: PDFPageProxy, within: Within = waitAll): Promise<boolean> {
	const { H } = pageSize(page);
	if (!(H > 0)) return false;
	let items;
	try {
		items = await within(readTextItems(page));
	} catch {
		return false;
	}
	let sum = 0;
	for (const item of items) {
		if (typeof item.str !== 'string' || item.str.trim() === '') continue;
		const t = item.transform;
		const y = Array.isArray(t) && typeof t[5] === 'number' ? t[5] : 0;
		if (y > 0.5 * H) sum += item.str.length;
	}
	return sum < 300;
}

export async function renderTopHalfCover(page: PDFPageProxy, within: Within = waitAll): Promise<Uint8Array | null> {
	const { W, H } = pageSize(page);
	if (!(W > 0) || !(H > 0)) return null;
	const s = coverWidth / W;
	const w = round(W * s);
	const h = round(H * s);
	const canvas = await within(renderPageRegion(page, s, 0, 0, w, Math.min(coverMaxHeight, round(h * 0.5))));
	return canvasToPng(canvas);
}

/**
 * The cover of an open document, or null; throws what pdf.js throws. With `within`, every wait on pdf.js
 * goes through it, so a document whose time ran out ends the cover instead of leaving it waiting.
 */
export async function coverOfDocument(
	doc: PDFDocumentProxy,
	ops: OpCodes,
	within: Within = waitAll
): Promise<CoverResult | null> {
	const n = doc.numPages;
	for (let p = 1; p <= Math.min(3, n); p++) {
		const png = await cropFigureCover(await within(doc.getPage(p)), p, ops, within);
		if (png) return { bytes: png, kind: 'figure' };
	}
	for (let p = 1; p <= Math.min(4, n); p++) {
		const page = await within(doc.getPage(p));
		if (await hasSparseUpperHalf(page, within)) continue;
		const png = await renderTopHalfCover(page, within);
		if (png) return { bytes: png, kind: 'page' };
	}
	return null;
}

function coverFailed(err: unknown): null {
	console.warn('[pdf-cover] extraction failed:', err instanceof Error ? err.message : err);
	return null;
}

/** The cover of a document that other work reads too (an import's), or null; never throws. */
export async function extractDocumentCover(doc: PDFDocumentProxy, within: Within): Promise<CoverResult | null> {
	try {
		const { OPS } = await loadPdfjs();
		return await coverOfDocument(doc, OPS, within);
	} catch (err) {
		return coverFailed(err);
	}
}

/** The cover of a PDF, or null; never throws. */
export async function extractPdfCover(bytes: Uint8Array): Promise<CoverResult | null> {
	let doc: Awaited<ReturnType<typeof openPdf>> | null = null;
	try {
		const { OPS } = await loadPdfjs();
		doc = await openPdf(bytes, { ownWorker: true });
		return await coverOfDocument(doc, OPS);
	} catch (err) {
		return coverFailed(err);
	} finally {
		if (doc) {
			try {
				await doc.destroy();
			} catch {
				// nothing left to release
			}
		}
	}
}
