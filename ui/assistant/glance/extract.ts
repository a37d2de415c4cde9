// The captioned figures and tables of a PDF as PNG crops, 720 px wide. Loaded on first use. Never
// throws: an unreadable document gives an empty list and a warning.
import {
	canvasToPng,
	openPdf,
	readTextItems,
	renderPageRegion,
	type PDFDocumentProxy,
	type PDFPageProxy
} from '$lib/library';
import { QUICK_GLANCE_DEBUG_KEY, storageGet } from '$lib/shell';
import {
	buildTextLines,
	CAPTION_WORD,
	cropFor,
	cropRaster,
	findCaptions,
	type CaptionEvent,
	type CropBox,
	type FigureKind,
	type TextItemLike,
	type TextLine
} from './captions';

export interface FigureCrop {
	kind: FigureKind;
	num: string;
	/** 1-based. */
	page: number;
	caption: string;
	/** A PNG file. */
	bytes: Uint8Array;
}

export interface Extraction {
	figures: FigureCrop[];
	/** The document could not be read at all, so the empty list says nothing about the paper. */
	failed: boolean;
}

const TAG = '[quick-glance] ';
const message = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const debugOn = (): boolean => storageGet(QUICK_GLANCE_DEBUG_KEY) === '1';
const debug = (...args: unknown[]): void => {
	if (!debugOn()) return;
	const [first, ...rest] = args;
	console.log(TAG + String(first), ...rest);
};
const debugWarn = (...args: unknown[]): void => {
	if (!debugOn()) return;
	const [first, ...rest] = args;
	console.warn(TAG + String(first), ...rest);
};
const cut = (s: string, n: number) => JSON.stringify(s.slice(0, n));
const MENTIONS = /fig|tab/i;

export const figureKey = (kind: string, num: string): string => `${kind}:${num}`;

function logCaptionEvent(p: number, e: CaptionEvent): void {
	switch (e.type) {
		case 'no-match':
			return debug(`candidate line on p.${p} did NOT match: ${cut(e.line, 160)}`);
		case 'body-reference':
			return debug(`p.${p} ${e.kind} ${e.num}: REJECTED (body-text reference, starts with verb)`);
		case 'body-sentence':
			return debug(`p.${p} ${e.kind} ${e.num}: REJECTED (body-text sentence)`);
		case 'wrap':
			return debug(
				`p.${p} ${e.kind} ${e.num}: wrap (${e.taken.length}): ${e.taken.map((t) => cut(t, 80)).join(' | ')}`
			);
		case 'too-short':
			return debug(`p.${p} ${e.kind} ${e.num}: REJECTED (caption body too short): ${cut(e.caption, 80)}`);
	}
}

function logItems(p: number, items: TextItemLike[]): void {
	if (!debugOn()) return;
	debug(`p.${p}: ${items.length} text items`);
	const hits = items.filter((i) => typeof i.str === 'string' && MENTIONS.test(i.str));
	debug(
		`p.${p}: raw items mentioning fig/table (count=${hits.length}):`,
		hits.slice(0, 12).map((i) => {
			const t = Array.isArray(i.transform) ? i.transform : [];
			return { text: i.str, x: t[4], y: t[5] };
		})
	);
}

function logNoCaption(p: number, lines: TextLine[]): void {
	if (!debugOn()) return;
	debug(
		`p.${p}: no caption matches; first 6 lines:`,
		lines.slice(0, 6).map((l) => l.text.slice(0, 80))
	);
	debug(
		`p.${p}: constructed lines mentioning fig/table:`,
		lines.filter((l) => MENTIONS.test(l.text)).map((l) => ({ x: l.x, y: l.y, w: l.w, text: l.text.slice(0, 140) }))
	);
}

// A crop is blank paper when at most one pixel in this many is darker than near-white (stray specks
// of a neighbouring line's edge do not make a figure).
const BLANK_SHARE = 10_000;
const NEAR_WHITE = 245;

/** Whether RGBA pixels hold no drawn content. */
export function isBlankPixels(data: ArrayLike<number>): boolean {
	const pixels = Math.floor(data.length / 4);
	let marked = 0;
	for (let i = 0; i < data.length; i += 4) {
		const a = data[i + 3];
		if (a > 0 && (data[i] < NEAR_WHITE || data[i + 1] < NEAR_WHITE || data[i + 2] < NEAR_WHITE)) {
			if (++marked * BLANK_SHARE > pixels) return false;
		}
	}
	return true;
}

function isBlankCanvas(canvas: HTMLCanvasElement): boolean {
	const ctx = typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
	if (!ctx || !(canvas.width > 0) || !(canvas.height > 0)) return false;
	return isBlankPixels(ctx.getImageData(0, 0, canvas.width, canvas.height).data);
}

/**
 * The crop as PNG bytes, or null when it cannot be drawn or encoded, or holds blank paper only (a
 * caption set beside its figure points at the empty space above it). Only the crop's own pixels are
 * drawn (720 by at most 1400), never the whole page at the crop's scale, which for a narrow crop would
 * be a canvas many times the page's size.
 */
export async function renderFigureCrop(page: PDFPageProxy, box: CropBox): Promise<Uint8Array | null> {
	const r = cropRaster(box);
	let canvas: HTMLCanvasElement;
	try {
		canvas = await renderPageRegion(page, r.scale, r.x, r.y, r.width, r.height);
	} catch (err) {
		if (message(err) === 'no 2D canvas context') return null;
		throw err;
	}
	if (isBlankCanvas(canvas)) return null;
	return canvasToPng(canvas);
}

interface Viewport {
	width: number;
	height: number;
	convertToViewportPoint: (x: number, y: number) => number[];
}

/**
 * Text items placed as the page is shown: through its viewport, so a rotated page or a page box that
 * does not start at 0,0 puts them where they are drawn. Positions stay measured upwards from the bottom
 * of the shown page.
 */
export function placeItems(items: readonly TextItemLike[], viewport: Viewport): TextItemLike[] {
	return items.map((item) => {
		const t = Array.isArray(item.transform) ? item.transform : null;
		if (!t || !Number.isFinite(t[4]) || !Number.isFinite(t[5])) return item;
		const [x, y] = viewport.convertToViewportPoint(t[4], t[5]);
		return { ...item, transform: [t[0], t[1], t[2], t[3], x, viewport.height - y] };
	});
}

/**
 * The crops of one page, top to bottom. With `seen`, crops whose kind and number are in it are not
 * rendered, and the keys of the crops made are added to it. `text` is the page's text when it is
 * already being read.
 */
export async function extractPageFigures(
	page: PDFPageProxy,
	pageNumber: number,
	seen?: Set<string>,
	text?: Promise<TextItemLike[]>
): Promise<FigureCrop[]> {
	const p = pageNumber;
	const viewport = page.getViewport({ scale: 1 });
	const { width: W, height: H } = viewport;
	if (!(W > 0) || !(H > 0)) return [];
	let items: TextItemLike[];
	try {
		items = await (text ?? (readTextItems(page) as Promise<TextItemLike[]>));
	} catch (err) {
		debugWarn(`p.${p}: text extraction threw:`, message(err));
		return [];
	}
	logItems(p, items);
	if (items.length === 0) return [];
	const lines = buildTextLines(placeItems(items, viewport));
	const captions = findCaptions(lines, (e) => logCaptionEvent(p, e));
	if (captions.length === 0) {
		logNoCaption(p, lines);
		return [];
	}
	captions.sort((a, b) => b.captionY - a.captionY);
	const out: FigureCrop[] = [];
	for (const c of captions) {
		const key = figureKey(c.kind, c.num);
		const crop = cropFor(c, lines, W, H);
		const { box } = crop;
		if (!crop.ok && crop.reason === 'too small') {
			debug(
				`p.${p} ${c.kind} ${c.num}: REJECTED (crop too small) cropW=${Math.round(box.width)} cropH=${Math.round(box.height)} captionY=${Math.round(c.captionY)} figTop=${Math.round(crop.figTop)} figBottom=${Math.round(crop.figBottom)}`
			);
			continue;
		}
		if (!crop.ok) {
			debug(
				`p.${p} ${c.kind} ${c.num}: REJECTED (crop too tall) cropH=${Math.round(box.height)} pageH=${Math.round(H)}`
			);
			continue;
		}
		if (seen?.has(key)) {
			debug(`p.${p} ${c.kind} ${c.num}: SKIPPED (duplicate of earlier page)`);
			continue;
		}
		debug(`p.${p} ${c.kind} ${c.num}: ACCEPTED cropW=${Math.round(box.width)} cropH=${Math.round(box.height)}`);
		let bytes: Uint8Array | null;
		try {
			bytes = await renderFigureCrop(page, box);
			if (!bytes) debug(`p.${p} ${c.kind} ${c.num}: REJECTED (blank or not drawn)`);
		} catch (err) {
			debugWarn(`p.${p} ${c.kind} ${c.num}: crop not drawn:`, message(err));
			bytes = null;
		}
		if (!bytes) continue;
		seen?.add(key);
		out.push({ kind: c.kind, num: c.num, page: p, caption: c.caption, bytes });
	}
	return out;
}

/** Every page's crops, the first of each kind and number kept, and whether the document was unreadable. */
export async function extractFiguresDetailed(bytes: Uint8Array): Promise<Extraction> {
	let doc: PDFDocumentProxy;
	try {
		doc = await openPdf(bytes);
	} catch (err) {
		console.warn('[pdf-figures] extraction failed:', message(err));
		return { figures: [], failed: true };
	}
	const seen = new Set<string>();
	const figures: FigureCrop[] = [];
	// The next page's text is read by the worker while this page's crops are drawn here.
	const ahead = (p: number) => {
		const page = doc.getPage(p);
		const text = page.then((pg) => readTextItems(pg) as Promise<TextItemLike[]>);
		page.catch(() => {});
		text.catch(() => {});
		return { page, text };
	};
	try {
		let next = doc.numPages >= 1 ? ahead(1) : null;
		for (let p = 1; p <= doc.numPages; p++) {
			const current = next!;
			next = p < doc.numPages ? ahead(p + 1) : null;
			let page: PDFPageProxy | null = null;
			try {
				page = await current.page;
				figures.push(...(await extractPageFigures(page, p, seen, current.text)));
			} catch (err) {
				debugWarn(`p.${p} extraction error (continuing):`, message(err));
			} finally {
				try {
					page?.cleanup();
				} catch {
					// nothing to release
				}
			}
		}
	} finally {
		await doc.destroy().catch(() => {});
	}
	return { figures, failed: false };
}

export async function extractFigures(bytes: Uint8Array): Promise<FigureCrop[]> {
	return (await extractFiguresDetailed(bytes)).figures;
}
