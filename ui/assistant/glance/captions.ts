// Where a paper's figures and tables lie, found from the text alone: lines built from the page's text
// items, captions ("Figure 3.", "Fig. 2a:", "Table 1") with their wrapped lines, and the crop box beside
// each caption (a figure above it, a table below it). Everything is in page units at scale 1.

export type FigureKind = 'figure' | 'table';

export interface TextItemLike {
	str?: unknown;
	transform?: unknown;
	width?: unknown;
	height?: unknown;
}

export interface TextLine {
	text: string;
	/** Left edge. */
	x: number;
	/** Baseline, growing upwards from the page bottom. */
	y: number;
	w: number;
	h: number;
}

export interface CaptionMatch {
	kind: FigureKind;
	/** As written: "3", "2a", "4.1". */
	num: string;
	caption: string;
	captionY: number;
	captionX: number;
	captionW: number;
	captionH: number;
	/** The lines the caption was gathered from, its first line included. */
	lines: TextLine[];
}

/** A crop in page-image coordinates (y downwards), with the page size. */
export interface CropBox {
	pageWidth: number;
	pageHeight: number;
	left: number;
	top: number;
	width: number;
	height: number;
}

export type CropVerdict =
	| { ok: true; box: CropBox; figTop: number; figBottom: number }
	| { ok: false; reason: 'too small' | 'too tall'; box: CropBox; figTop: number; figBottom: number };

export const CROP_WIDTH_PX = 720;
export const MAX_CROP_HEIGHT_PX = 1400;
const SEARCH_DEPTH = 0.6;
const SIDE_MARGIN = 12;
const FULL_WIDTH_CAPTION = 0.7;
const BODY_MIN_CHARS = 40;
const BODY_MIN_WIDTH = 0.55;
const GAP_ABOVE_BODY = 6;
const GAP_BELOW_BODY = 12;
const SMALLEST_CROP = 60;
const TALLEST_CROP = 0.95;
const WRAP_X = 60;
const WRAP_Y = 2.2;
const CAPTION_LINES = 8;
const SHORTEST_CONTINUATION = 10;
const SHORTEST_CAPTION_LETTERS = 25;
const DEFAULT_LINE_HEIGHT = 11;
const SAME_LINE_Y = 2;

const num = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

interface Placed {
	text: string;
	x: number;
	y: number;
	w: number;
	h: number;
}

interface Building {
	/** Order in which the line was started. */
	index: number;
	/** Baseline of its first item, which decides which items may join it. */
	y: number;
	parts: Placed[];
	left: number;
	right: number;
}

const bucketOf = (y: number) => Math.floor(y / SAME_LINE_Y);

function takes(line: Building, p: Placed, gap: number): boolean {
	if (Math.abs(line.y - p.y) > SAME_LINE_Y) return false;
	// Nothing in the line comes near the item: no need to look at its items one by one.
	if (line.left - (p.x + p.w) > gap || p.x - line.right > gap) return false;
	return line.parts.some((o) => Math.max(0, Math.max(p.x, o.x) - Math.min(p.x + p.w, o.x + o.w)) <= gap);
}

/**
 * The page's text lines, in the order they were started. An item joins the earliest line whose first
 * item lies within 2 units of its baseline and that has an item within its gap. Lines are kept by
 * baseline, so an item looks only at the lines of its own and the neighbouring baselines.
 */
export function buildTextLines(items: readonly TextItemLike[]): TextLine[] {
	const lines: Building[] = [];
	const byBaseline = new Map<number, Building[]>();
	for (const item of items) {
		if (typeof item.str !== 'string' || item.str === '') continue;
		const t = Array.isArray(item.transform) ? item.transform : [];
		const placed: Placed = {
			text: item.str,
			x: num(t[4], 0),
			y: num(t[5], 0),
			w: num(item.width, 0),
			h: num(item.height, 12)
		};
		const gap = Math.max(0.8 * placed.h, 14);
		const key = bucketOf(placed.y);
		let home: Building | null = null;
		for (const k of [key - 1, key, key + 1]) {
			for (const line of byBaseline.get(k) ?? []) {
				if (home && line.index > home.index) break;
				if (takes(line, placed, gap)) {
					home = line;
					break;
				}
			}
		}
		if (home) {
			home.parts.push(placed);
			home.left = Math.min(home.left, placed.x);
			home.right = Math.max(home.right, placed.x + placed.w);
			continue;
		}
		const line: Building = {
			index: lines.length,
			y: placed.y,
			parts: [placed],
			left: placed.x,
			right: placed.x + placed.w
		};
		lines.push(line);
		const bucket = byBaseline.get(key);
		if (bucket) bucket.push(line);
		else byBaseline.set(key, [line]);
	}
	return lines.map(({ parts }) => {
		const sorted = [...parts].sort((a, b) => a.x - b.x);
		let text = '';
		let right = -Infinity;
		let h = -Infinity;
		for (const p of sorted) {
			if (text !== '' && !text.endsWith(' ') && !p.text.startsWith(' ')) text += ' ';
			text += p.text;
			right = Math.max(right, p.x + p.w);
			h = Math.max(h, p.h);
		}
		const x = sorted[0].x;
		return { text, x, y: sorted[0].y, w: right - x, h };
	});
}

const ODD_SPACES = /[\u00a0\u2007\u202f\u2009\u2002\u2003]/g;
const CAPTION = /^(figure|fig\.?|table|tab\.?|scheme|chart)\s*([a-z]?\d+[a-z0-9.]*)\b([\s.:|\u2014\u2013-]*)(.*)$/is;
const BODY_VERB =
	/^(shows?|display|displays|plots?|illustrates?|presents?|indicates?|gives?|lists?|summari[sz]es?|demonstrates?|reports?|compares?|describes?|depicts?|provides?|reveals?|highlights?)\b/i;
const BOILERPLATE =
	/\s*(?:this article is licensed|open access article|creative commons attribution|published on )[^.]*\.?\s*/gi;
const DOWNLOADED = /\s*downloaded on [^.\d: /]*[\d: /]*(?:am|pm)\.?\s*/gi;
/** A caption word followed by a digit anywhere in a line, for the debug log. */
export const CAPTION_WORD = /(figure|fig\.?|table|tab\.?|scheme|chart)\s*\d/i;

export interface CaptionHead {
	kind: FigureKind;
	num: string;
	rest: string;
	/** The line goes on after the number as a sentence does ("Table 13, it can be …", "Figure 2 in …"). */
	sentence: boolean;
}

/** The caption keyword, number and rest of a line, or null when the line is no caption line. */
export function matchCaption(line: string): CaptionHead | null {
	const m = CAPTION.exec(line.replace(ODD_SPACES, ' ').trim());
	if (!m) return null;
	const plain = /^\s*$/.test(m[3]);
	const sentence = plain && (/^[,;]/.test(m[4]) || (m[3] !== '' && /^\p{Ll}/u.test(m[4])));
	return { kind: m[1].toLowerCase().startsWith('tab') ? 'table' : 'figure', num: m[2], rest: m[4], sentence };
}

export const isSupplementary = (n: string): boolean => /^[sS]\d/.test(n);
export const isBodyReference = (rest: string): boolean => BODY_VERB.test(rest);
const digitsOf = (n: string): number => Number(n.replace(/\D/g, '') || NaN);

/** A continuation line with publisher boilerplate taken out and white space made single. */
export function cleanContinuation(text: string): string {
	return text.replace(BOILERPLATE, ' ').replace(DOWNLOADED, ' ').replace(/\s+/g, ' ').trim();
}

export const letterCount = (text: string): number => (text.match(/[A-Za-z]/g) ?? []).length;

export type CaptionEvent =
	| { type: 'no-match'; line: string }
	| { type: 'body-reference'; kind: FigureKind; num: string }
	| { type: 'body-sentence'; kind: FigureKind; num: string }
	| { type: 'wrap'; kind: FigureKind; num: string; taken: string[] }
	| { type: 'too-short'; kind: FigureKind; num: string; caption: string };

/** The page's captions in line order; `note` hears every decision (for the debug log). */
export function findCaptions(lines: readonly TextLine[], note: (e: CaptionEvent) => void = () => {}): CaptionMatch[] {
	const sorted = [...lines].sort((a, b) => b.y - a.y);
	const found: CaptionMatch[] = [];
	for (const line of lines) {
		const head = matchCaption(line.text);
		if (!head) {
			if (CAPTION_WORD.test(line.text)) note({ type: 'no-match', line: line.text });
			continue;
		}
		if (isSupplementary(head.num)) continue;
		if (head.sentence) {
			note({ type: 'body-sentence', kind: head.kind, num: head.num });
			continue;
		}
		if (isBodyReference(head.rest)) {
			note({ type: 'body-reference', kind: head.kind, num: head.num });
			continue;
		}
		const taken = [head.rest.trim()];
		const takenLines = [line];
		const lead = (line.h > 0 ? line.h : DEFAULT_LINE_HEIGHT) * WRAP_Y;
		const own = digitsOf(head.num);
		let lastY = line.y;
		for (let i = sorted.indexOf(line) + 1; i < sorted.length && taken.length < CAPTION_LINES; i++) {
			const next = sorted[i];
			if (Math.abs(next.x - line.x) > WRAP_X) continue;
			if (lastY - next.y > lead) break;
			if (next.y > lastY) continue;
			const other = matchCaption(next.text);
			if (other) {
				const step = digitsOf(other.num) - own;
				if (step === 1 || step === 2) break;
			}
			const text = cleanContinuation(next.text);
			if (text.length < SHORTEST_CONTINUATION) continue;
			taken.push(text);
			takenLines.push(next);
			lastY = next.y;
		}
		note({ type: 'wrap', kind: head.kind, num: head.num, taken });
		const caption = taken.join(' ').trim();
		if (letterCount(caption) < SHORTEST_CAPTION_LETTERS) {
			note({ type: 'too-short', kind: head.kind, num: head.num, caption });
			continue;
		}
		found.push({
			kind: head.kind,
			num: head.num,
			caption,
			captionY: line.y,
			captionX: line.x,
			captionW: line.w,
			captionH: line.h,
			lines: takenLines
		});
	}
	return found;
}

/** The crop beside a caption: a figure above it, a table below it, within the caption's column. */
export function cropFor(c: CaptionMatch, lines: readonly TextLine[], W: number, H: number): CropVerdict {
	const fullWidth = c.captionW > FULL_WIDTH_CAPTION * W;
	const left = fullWidth ? 0 : Math.max(0, c.captionX - SIDE_MARGIN);
	const right = fullWidth ? W : Math.min(W, c.captionX + c.captionW + SIDE_MARGIN);
	const colW = right - left;
	const own = new Set(c.lines);
	const body = lines.filter(
		(l) =>
			!own.has(l) &&
			l.text.trim().length >= BODY_MIN_CHARS &&
			l.w >= BODY_MIN_WIDTH * colW &&
			(fullWidth || (l.x < right && l.x + l.w > left))
	);
	let figTop: number;
	let figBottom: number;
	if (c.kind === 'table') {
		figTop = c.captionY;
		figBottom = c.captionY - SEARCH_DEPTH * H;
		const below = body.filter((l) => l.y < c.captionY);
		if (below.length) figBottom = Math.max(figBottom, Math.max(...below.map((l) => l.y)) + GAP_BELOW_BODY);
		figBottom = Math.max(0, figBottom);
	} else {
		figBottom = c.captionY + c.captionH;
		figTop = c.captionY + SEARCH_DEPTH * H;
		const above = body.filter((l) => l.y > c.captionY && l.y <= figTop);
		if (above.length) figTop = Math.min(...above.map((l) => l.y)) - GAP_ABOVE_BODY;
		figTop = Math.min(H, figTop);
	}
	const box: CropBox = {
		pageWidth: W,
		pageHeight: H,
		left,
		top: H - figTop,
		width: colW,
		height: H - figBottom - (H - figTop)
	};
	if (box.width < SMALLEST_CROP || box.height < SMALLEST_CROP)
		return { ok: false, reason: 'too small', box, figTop, figBottom };
	if (box.height > TALLEST_CROP * H) return { ok: false, reason: 'too tall', box, figTop, figBottom };
	return { ok: true, box, figTop, figBottom };
}

/** The raster of a crop: 720 px wide, at most 1400 px high, and where it lies in the page at that scale. */
export function cropRaster(box: CropBox): { scale: number; x: number; y: number; width: number; height: number } {
	const scale = CROP_WIDTH_PX / box.width;
	return {
		scale,
		x: Math.round(box.left * scale),
		y: Math.round(box.top * scale),
		width: Math.round(box.width * scale),
		height: Math.min(MAX_CROP_HEIGHT_PX, Math.round(box.height * scale))
	};
}
