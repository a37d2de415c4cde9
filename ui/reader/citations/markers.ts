// Citation markers in a PDF text layer: bracketed numbers in the text, and runs of small-print digits
// that stand for superscripts. Made with DOM operations only; the PDF's text is never parsed as HTML.
import { expandCitationKeys, isDashRun } from './keys';
import type { AnchorRect } from './types';
import { FILLING_ATTR } from '../pdf/layer-build';

export const MARKER_CLASS = 'cite-mark';
export const KEYS_ATTR = 'data-cite-keys';
export const APPLIED_ATTR = 'data-cite-applied';

export type CiteClick = (keys: string[], anchorRect: AnchorRect, context: string) => void;

const BRACKETED = /\[\d+(?:\s*[,\-\u2013]\s*\d+)*\]/g;
const SUPER_DIGITS = /^[\d,]+$/;
const SMALL_PRINT = 0.85;
const ROW_STEP = 4;
const ROW_SLACK = 6;
const CONTEXT_DY = 120;
const CONTEXT_DX = 320;
const CONTEXT_MAX = 1200;

function fontSize(span: HTMLElement): number {
	const size = parseFloat(getComputedStyle(span).fontSize);
	return Number.isFinite(size) ? size : 0;
}

function makeMarker(doc: Document, text: string, keys: string[]): HTMLSpanElement {
	const el = doc.createElement('span');
	el.className = MARKER_CLASS;
	el.setAttribute(KEYS_ATTR, keys.join(','));
	el.textContent = text;
	return el;
}

interface BracketPlan {
	node: Text;
	/** Each citation's place in the node and its numbers. */
	hits: { start: number; end: number; keys: string[] }[];
}

function planBracketed(layer: Element, keys: Set<string>): BracketPlan[] {
	const plans: BracketPlan[] = [];
	const walker = layer.ownerDocument.createTreeWalker(layer, NodeFilter.SHOW_TEXT);
	for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
		const text = n.data;
		if (text.length < 3 || !text.includes('[') || n.parentElement?.closest(`.${MARKER_CLASS}`)) continue;
		const hits: BracketPlan['hits'] = [];
		for (const m of text.matchAll(BRACKETED)) {
			const expanded = expandCitationKeys(m[0].slice(1, -1));
			if (expanded.some((k) => keys.has(k))) hits.push({ start: m.index, end: m.index + m[0].length, keys: expanded });
		}
		if (hits.length > 0) plans.push({ node: n, hits });
	}
	return plans;
}

function writeBracketed(plan: BracketPlan): void {
	const { node, hits } = plan;
	const doc = node.ownerDocument;
	const frag = doc.createDocumentFragment();
	let at = 0;
	for (const h of hits) {
		if (h.start > at) frag.appendChild(doc.createTextNode(node.data.slice(at, h.start)));
		frag.appendChild(makeMarker(doc, node.data.slice(h.start, h.end), h.keys));
		at = h.end;
	}
	if (at < node.data.length) frag.appendChild(doc.createTextNode(node.data.slice(at)));
	node.parentNode?.replaceChild(frag, node);
}

/** The most frequent size, rounded to half units; the first one met wins a tie. */
export function bodySize(sizes: number[]): number {
	const counts = new Map<number, number>();
	for (const s of sizes) {
		const r = Math.round(s * 2) / 2;
		counts.set(r, (counts.get(r) ?? 0) + 1);
	}
	let best = 0;
	let bestCount = 0;
	// A map keeps the order sizes were first met in.
	for (const [size, count] of counts) {
		if (count > bestCount) {
			best = size;
			bestCount = count;
		}
	}
	return best;
}

interface SuperPlan {
	spans: { el: HTMLElement; text: string }[];
	keys: string[];
}

/**
 * Small-print digit runs, by row. Sizes need only the style; the rows need the layout, so the tops are
 * read only when some item is small enough to be a superscript at all.
 */
function planSuperscripts(spans: HTMLElement[], sizes: number[], tops: () => number[], keys: Set<string>): SuperPlan[] {
	if (!sizes.some((size) => size > 0)) return [];
	const body = bodySize(sizes);
	const texts = spans.map((span) => span.textContent?.trim() ?? '');
	const candidate = texts.map(
		(text, i) => sizes[i] > 0 && sizes[i] < SMALL_PRINT * body && (SUPER_DIGITS.test(text) || isDashRun(text))
	);
	if (!candidate.includes(true)) return [];
	const offsets = tops();
	const rows: { top: number; items: number[] }[] = [];
	spans.forEach((_span, i) => {
		if (!texts[i]) return;
		const top = Math.round(offsets[i] / ROW_STEP) * ROW_STEP;
		const row = rows.find((r) => Math.abs(r.top - top) <= ROW_SLACK);
		if (row) row.items.push(i);
		else rows.push({ top, items: [i] });
	});
	const plans: SuperPlan[] = [];
	for (const row of rows) {
		let run: number[] = [];
		const close = () => {
			if (run.length === 0) return;
			const parts = run.map((i) => ({ el: spans[i], text: texts[i] }));
			run = [];
			const expanded = expandCitationKeys(parts.map((p) => p.text).join(''));
			if (expanded.some((k) => keys.has(k))) plans.push({ spans: parts, keys: expanded });
		};
		for (const i of row.items) {
			if (candidate[i]) run.push(i);
			else close();
		}
		close();
	}
	return plans;
}

// A layer whose spans are still being shown is marked once they all are: rows need every span in place.
const hasTextItems = (layer: Element) => !layer.hasAttribute(FILLING_ATTR) && layer.querySelector('span') !== null;

/**
 * Marks the citations of one text layer whose numbers name a reference, once per layer; returns the
 * number of markers added. A layer still waiting for its text is left for a later call.
 */
export function applyCitationMarkers(layer: HTMLElement, keys: Set<string>, onClick: CiteClick): number {
	if (layer.getAttribute(APPLIED_ATTR) === '1' || keys.size === 0 || !hasTextItems(layer)) return 0;
	// Everything is read before anything is written, so the layout is worked out at most once.
	const brackets = planBracketed(layer, keys);
	const bracketHosts = new Set(brackets.map((p) => p.node.parentElement));
	const spans = [...layer.querySelectorAll<HTMLElement>('span')].filter(
		(s) => s.childElementCount === 0 && !s.classList.contains(MARKER_CLASS) && !bracketHosts.has(s)
	);
	const supers = planSuperscripts(spans, spans.map(fontSize), () => spans.map((span) => span.offsetTop), keys);

	let bracketed = 0;
	for (const plan of brackets) {
		writeBracketed(plan);
		bracketed += plan.hits.length;
	}
	let superscript = 0;
	for (const plan of supers) {
		for (const { el, text } of plan.spans) {
			el.replaceChildren(makeMarker(el.ownerDocument, text, plan.keys));
			superscript++;
		}
	}
	console.info(`[citations] applyToLayer: bracketed +${bracketed} super +${superscript}`);
	listen(layer, onClick);
	layer.setAttribute(APPLIED_ATTR, '1');
	return bracketed + superscript;
}

function markerOf(layer: HTMLElement, target: EventTarget | null): HTMLElement | null {
	const el = target instanceof Element ? target.closest<HTMLElement>(`.${MARKER_CLASS}`) : null;
	return el && layer.contains(el) ? el : null;
}

function listen(layer: HTMLElement, onClick: CiteClick): void {
	// Capture on the layer: the click is settled here, before the page's note, concept-mark and
	// selection handling below or around it sees it.
	layer.addEventListener(
		'click',
		(e) => {
			const marker = markerOf(layer, e.target);
			if (!marker) return;
			e.preventDefault();
			e.stopImmediatePropagation();
			const keys = (marker.getAttribute(KEYS_ATTR) ?? '').split(',').filter(Boolean);
			if (keys.length > 0) onClick(keys, anchorRect(marker), surroundingText(marker));
		},
		true
	);
	// A double click would select the marker's text and offer the selection tools instead of the references.
	layer.addEventListener(
		'mousedown',
		(e) => {
			if (e.detail > 1 && markerOf(layer, e.target)) e.preventDefault();
		},
		true
	);
}

function anchorRect(el: Element): AnchorRect {
	const r = el.getBoundingClientRect();
	return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
}

/**
 * The text near a marker, read in lines: every text item of its layer whose top-left corner lies near the
 * marker's. An item holding markers counts with its whole text, so the citing sentence is part of it.
 */
export function surroundingText(marker: Element): string {
	const layer = marker.closest('.textLayer');
	if (!layer) return '';
	const base = layer.getBoundingClientRect();
	const own = marker.getBoundingClientRect();
	const mx = own.left - base.left;
	const my = own.top - base.top;
	const items: { top: number; left: number; text: string }[] = [];
	const consider = (el: Element) => {
		const text = el.textContent?.trim();
		if (!text) return;
		const r = el.getBoundingClientRect();
		const left = r.left - base.left;
		const top = r.top - base.top;
		if (Math.abs(top - my) <= CONTEXT_DY && Math.abs(left - mx) <= CONTEXT_DX) items.push({ top, left, text });
	};
	for (const el of layer.querySelectorAll('span')) {
		if (el.classList.contains(MARKER_CLASS)) {
			// A marker counts on its own only when no text item holds it.
			if (!el.parentElement?.closest(`span:not(.${MARKER_CLASS})`)) consider(el);
		} else if (!el.querySelector(`span:not(.${MARKER_CLASS})`)) {
			consider(el);
		}
	}
	items.sort((a, b) => a.top - b.top || a.left - b.left);
	return items
		.map((i) => i.text)
		.join(' ')
		.replace(/\s+/g, ' ')
		.trim()
		.slice(0, CONTEXT_MAX);
}

const STYLE_ID = 'lumora-cite-style';
// The text layer's own rules place and size every span in it; a marker sits inside a text item and
// must flow with its text instead.
const STYLE = `
.textLayer .cite-mark.cite-mark:not(.markedContent) {
	position: static;
	font-size: inherit;
	transform: none;
	cursor: pointer;
	background: color-mix(in oklch, var(--accent) 22%, transparent);
	border-radius: 2px;
	transition: background 80ms;
}
.textLayer .cite-mark.cite-mark:not(.markedContent):hover {
	background: color-mix(in oklch, var(--accent) 38%, transparent);
}
`;

/** Adds the markers' look to the document, once. */
export function ensureMarkerStyle(doc: Document = document): void {
	if (doc.getElementById(STYLE_ID)) return;
	const style = doc.createElement('style');
	style.id = STYLE_ID;
	style.textContent = STYLE;
	doc.head.appendChild(style);
}
