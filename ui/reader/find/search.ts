// Find in the rendered text layers and the snippet locator. Both search a text layer's folded text as one
// string and map matches back to text positions, so a phrase split over several spans is found.
import { foldChar, normaliseSnippet, occurrences, snippetCandidates, type Span } from './fold';
import { toPageRect, type PageRect } from '../pdf/layout';

interface Origin {
	node: Text;
	offset: number;
	/** Code units of the source character; 0 for a separator between text items. */
	length: number;
}

export interface FlatText {
	text: string;
	/** One entry per UTF-16 unit of `text`. */
	origins: Origin[];
}

const SOFT_HYPHEN = '\u00ad';

/** The text item a node belongs to: its outermost span below the layer (marks inside it do not count). */
function itemOf(node: Node, layer: Element): Node {
	let item: Node = node;
	for (let p = node.parentNode; p && p !== layer; p = p.parentNode) {
		if (p instanceof Element && p.classList.contains('markedContent')) break;
		item = p;
	}
	return item;
}

/**
 * A text layer's folded text. Text items are joined by one space; text nodes of one item (split by concept
 * marks or citation markers) are joined directly. Leading spaces of an item and runs of spaces are dropped.
 */
export function flattenTextLayer(layer: Element): FlatText {
	let text = '';
	const origins: Origin[] = [];
	const walker = layer.ownerDocument.createTreeWalker(layer, NodeFilter.SHOW_TEXT);
	let seenNonSpace = false;
	let itemHasText = false;
	let lastItem: Node | null = null;
	for (let n = walker.nextNode(); n; n = walker.nextNode()) {
		const node = n as Text;
		const data = node.data;
		const item = itemOf(node, layer);
		if (item !== lastItem) {
			lastItem = item;
			itemHasText = false;
			if (seenNonSpace && !text.endsWith(' ')) {
				text += ' ';
				origins.push({ node, offset: 0, length: 0 });
			}
		}
		let i = 0;
		while (i < data.length) {
			const cp = data.codePointAt(i)!;
			const ch = String.fromCodePoint(cp);
			const len = ch.length;
			if (ch !== SOFT_HYPHEN) {
				const folded = foldChar(ch);
				if (folded === ' ') {
					if (itemHasText && !text.endsWith(' ')) {
						text += ' ';
						origins.push({ node, offset: i, length: len });
					}
				} else {
					for (let k = 0; k < folded.length; k++) origins.push({ node, offset: i, length: len });
					text += folded;
					if (folded) itemHasText = seenNonSpace = true;
				}
			}
			i += len;
		}
	}
	return { text, origins };
}

/** A DOM range over the source text of a span of the folded text, or null when it cannot be made. */
export function rangeFor(flat: FlatText, [start, end]: Span): Range | null {
	if (end <= start) return null;
	const a = flat.origins[start];
	const b = flat.origins[end - 1];
	if (!a || !b) return null;
	try {
		const range = a.node.ownerDocument.createRange();
		range.setStart(a.node, a.offset);
		range.setEnd(b.node, b.offset + b.length);
		return range;
	} catch {
		return null;
	}
}

function textLayers(content: Element): { page: number; layer: Element }[] {
	return Array.from(content.querySelectorAll('.textLayer')).map((layer) => {
		const wrap = layer.closest('.pdf-page-wrap') as HTMLElement | null;
		return { page: Number(wrap?.dataset.page ?? 0) || 0, layer };
	});
}

// ---- find ----

interface HighlightRegistry {
	set(name: string, h: unknown): void;
	delete(name: string): void;
}

function registry(): { reg: HighlightRegistry; make: (ranges: Range[]) => unknown } | null {
	const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
	const Ctor = (globalThis as { Highlight?: new (...r: Range[]) => unknown }).Highlight;
	if (!css?.highlights || !Ctor) return null;
	return { reg: css.highlights, make: (ranges) => new Ctor(...ranges) };
}

export const SEARCH_HIGHLIGHT = 'lumora-search';
export const ACTIVE_HIGHLIGHT = 'lumora-search-active';

export interface Match {
	page: number;
	range: Range;
}

/** Find in the viewer: every occurrence marked with the custom highlights, one of them active. */
export class TextSearch {
	matches: Match[] = [];
	active = -1;

	constructor(
		private readonly content: HTMLElement,
		private readonly viewport: HTMLElement
	) {}

	search(query: string): { count: number; active: number } {
		this.clear();
		const q = normaliseSnippet(query);
		if (!q || !this.content.isConnected || !registry()) return { count: 0, active: -1 };
		for (const { page, layer } of textLayers(this.content)) {
			const flat = flattenTextLayer(layer);
			for (const span of occurrences(flat.text, q)) {
				const range = rangeFor(flat, span);
				if (range) this.matches.push({ page, range });
			}
		}
		if (this.matches.length > 0) {
			this.active = 0;
			this.paint();
			this.scrollToActive();
		}
		return { count: this.matches.length, active: this.active };
	}

	step(dir: 1 | -1): number {
		const n = this.matches.length;
		if (n === 0) return -1;
		this.active = (((this.active + dir) % n) + n) % n;
		this.paint();
		this.scrollToActive();
		return this.active;
	}

	clear(): void {
		this.matches = [];
		this.active = -1;
		const r = registry();
		if (r) {
			for (const name of [SEARCH_HIGHLIGHT, ACTIVE_HIGHLIGHT]) {
				try {
					r.reg.set(name, r.make([]));
				} catch {
					// An older registry: deleting is enough.
				}
				r.reg.delete(name);
			}
		}
		// The web view keeps painting removed highlights until the layers repaint.
		const layers = Array.from(this.content.querySelectorAll<HTMLElement>('.textLayer'));
		if (layers.length === 0 || typeof requestAnimationFrame === 'undefined') return;
		for (const l of layers) l.style.opacity = '0.999';
		requestAnimationFrame(() => {
			for (const l of layers) l.style.opacity = '';
		});
	}

	private paint() {
		const r = registry();
		if (!r) return;
		const rest = this.matches.filter((_, i) => i !== this.active).map((m) => m.range);
		r.reg.set(SEARCH_HIGHLIGHT, r.make(rest));
		const active = this.matches[this.active];
		if (active) r.reg.set(ACTIVE_HIGHLIGHT, r.make([active.range]));
		else r.reg.delete(ACTIVE_HIGHLIGHT);
	}

	private scrollToActive() {
		const m = this.matches[this.active];
		if (!m) return;
		const rect = m.range.getBoundingClientRect();
		const view = this.viewport.getBoundingClientRect();
		this.viewport.scrollTop += rect.top - view.top - this.viewport.clientHeight / 3;
	}
}

// ---- snippet locator ----

/** Where a quoted passage stands: the first page (by the rules' order) whose match yields rectangles. */
export function findSnippetRects(content: Element, snippet: string): { page: number; rects: PageRect[] } | null {
	const s = normaliseSnippet(snippet);
	if (!s) return null;
	const pages = Array.from(content.querySelectorAll<HTMLElement>('.pdf-page-wrap')).flatMap((wrap) => {
		const layer = wrap.querySelector('.textLayer');
		return layer ? [{ page: Number(wrap.dataset.page) || 0, wrap, flat: flattenTextLayer(layer) }] : [];
	});
	for (const { index, span } of snippetCandidates(
		s,
		pages.map((p) => p.flat.text)
	)) {
		const { page, wrap, flat } = pages[index];
		const range = rangeFor(flat, span);
		if (!range) continue;
		const box = wrap.getBoundingClientRect();
		const seen = new Set<string>();
		const rects: PageRect[] = [];
		for (const r of Array.from(range.getClientRects())) {
			if (!(r.width > 1 && r.height > 1)) continue;
			const key = `${r.left},${r.top},${r.width},${r.height}`;
			if (seen.has(key)) continue;
			seen.add(key);
			rects.push(toPageRect(r, { left: box.left, top: box.top, width: box.width, height: box.height }));
		}
		if (rects.length > 0) return { page, rects };
	}
	return null;
}
