// Find and the snippet locator. Both search each page's folded text as one string (taken from the page's
// text content, so pages without a text layer count too) and map matches back to text positions in the
// page's layer once it is made, so a phrase split over several spans is found.
import { foldChar, matchSnippet, normaliseSnippet, occurrences, snippetCandidates, type Span } from './fold';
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
 * Folds text items one after another. Items are joined by one space; pieces of one item (text nodes split
 * by concept marks or citation markers) are joined directly. Leading spaces of an item and runs of spaces
 * are dropped. A layer's text and the text content it was made from fold to the same string.
 */
class Folder {
	text = '';
	readonly origins: Origin[] = [];
	private seenNonSpace = false;
	private itemHasText = false;

	constructor(private readonly keepOrigins: boolean) {}

	item(node: Text | null): void {
		this.itemHasText = false;
		if (this.seenNonSpace && !this.text.endsWith(' ')) {
			this.text += ' ';
			if (this.keepOrigins) this.origins.push({ node: node!, offset: 0, length: 0 });
		}
	}

	piece(data: string, node: Text | null): void {
		let i = 0;
		while (i < data.length) {
			const cp = data.codePointAt(i)!;
			const ch = String.fromCodePoint(cp);
			const len = ch.length;
			if (ch !== SOFT_HYPHEN) {
				const folded = foldChar(ch);
				if (folded === ' ') {
					if (this.itemHasText && !this.text.endsWith(' ')) {
						this.text += ' ';
						if (this.keepOrigins) this.origins.push({ node: node!, offset: i, length: len });
					}
				} else {
					if (this.keepOrigins)
						for (let k = 0; k < folded.length; k++) this.origins.push({ node: node!, offset: i, length: len });
					this.text += folded;
					if (folded) this.itemHasText = this.seenNonSpace = true;
				}
			}
			i += len;
		}
	}
}

/** A text layer's folded text, each unit mapped to the text node and offset it came from. */
export function flattenTextLayer(layer: Element): FlatText {
	const folder = new Folder(true);
	const walker = layer.ownerDocument.createTreeWalker(layer, NodeFilter.SHOW_TEXT);
	let lastItem: Node | null = null;
	for (let n = walker.nextNode(); n; n = walker.nextNode()) {
		const node = n as Text;
		const item = itemOf(node, layer);
		if (item !== lastItem) {
			lastItem = item;
			folder.item(node);
		}
		folder.piece(node.data, node);
	}
	return { text: folder.text, origins: folder.origins };
}

/** The folded text of a page's text content: what its text layer will fold to, one span per item. */
export function foldTextItems(items: readonly { str?: string }[]): string {
	const folder = new Folder(false);
	for (const item of items) {
		// A layer has a text node only for an item with text; marked-content boundaries have none.
		if (!item.str) continue;
		folder.item(null);
		folder.piece(item.str, null);
	}
	return folder.text;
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

/** Where find and the locator get the pages' text and layers (the PDF view). */
export interface PageSource {
	/** The folded text of every page, page 1 first (see `foldTextItems`). */
	texts(): Promise<readonly string[]>;
	/** Resolves once the pages are laid out for good (a width change re-lays them out a moment later). */
	settled?(): Promise<void>;
	/** The page's text layer when it is there and filled, else null. */
	layerNow(page: number): Element | null;
	/** The page's filled text layer, made first when it is not there; `reveal` brings the page into view. */
	layer(page: number, reveal: boolean): Promise<Element | null>;
}

/**
 * A range over a span of the page's folded text `expected`, in the layer. When the layer folds to other
 * text than the page's text content did, `again` finds the span in the layer's own text instead.
 */
function rangeIn(flat: FlatText, expected: string, span: Span, again: (t: string) => Span | null): Range | null {
	if (flat.text === expected) return rangeFor(flat, span);
	const other = again(flat.text);
	return other ? rangeFor(flat, other) : null;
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
	span: Span;
	/** Which occurrence on its page. */
	nth: number;
	/** Over the rendered words while the page has its text layer. */
	range: Range | null;
}

const frame = (fn: () => void) =>
	typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => fn()) : setTimeout(fn, 0);

/**
 * Find in the viewer over every page's text: the count and the steps cover the whole document; matches
 * are marked with the custom highlights on the pages that have their text layer, one of them active.
 */
export class TextSearch {
	matches: Match[] = [];
	active = -1;
	private query = '';
	private texts: readonly string[] = [];
	private seq = 0;
	private watch: MutationObserver | null = null;
	private dirty = new Set<number>();
	private repaintQueued = false;
	private showing: Promise<void> = Promise.resolve();

	constructor(
		private readonly pages: PageSource,
		private readonly content: HTMLElement,
		private readonly viewport: HTMLElement
	) {}

	async search(query: string): Promise<{ count: number; active: number }> {
		this.clear();
		const seq = this.seq;
		const q = normaliseSnippet(query);
		if (!q || !this.content.isConnected || !registry()) return { count: 0, active: -1 };
		const texts = await this.pages.texts();
		if (seq !== this.seq) return { count: 0, active: -1 };
		this.query = q;
		this.texts = texts;
		texts.forEach((t, i) => {
			occurrences(t, q).forEach((span, nth) => this.matches.push({ page: i + 1, span, nth, range: null }));
		});
		if (this.matches.length > 0) {
			this.observe();
			for (const p of new Set(this.matches.map((m) => m.page))) this.rangesOn(p);
			this.active = 0;
			this.paint();
			this.show(seq);
		}
		return { count: this.matches.length, active: this.active };
	}

	/** The new active index at once; its page is brought into view meanwhile (see `shown`). */
	step(dir: 1 | -1): number {
		const n = this.matches.length;
		if (n === 0) return -1;
		this.active = (((this.active + dir) % n) + n) % n;
		this.paint();
		this.show(this.seq);
		return this.active;
	}

	/** Resolves once the active match is in view with its highlight. */
	shown(): Promise<void> {
		return this.showing;
	}

	private show(seq: number): void {
		this.showing = this.showing.then(() => this.showActive(seq)).catch(() => {});
	}

	clear(): void {
		this.seq++;
		this.matches = [];
		this.active = -1;
		this.query = '';
		this.watch?.disconnect();
		this.watch = null;
		this.dirty.clear();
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

	/** The ranges of a page's matches over its layer as it is now (none without a layer). */
	private rangesOn(page: number): void {
		const layer = this.pages.layerNow(page);
		const flat = layer ? flattenTextLayer(layer) : null;
		const expected = this.texts[page - 1] ?? '';
		for (const m of this.matches) {
			if (m.page !== page) continue;
			m.range = flat ? rangeIn(flat, expected, m.span, (t) => occurrences(t, this.query)[m.nth] ?? null) : null;
		}
	}

	/** Layers are made, remade and marked as the view scrolls: the ranges of those pages follow. */
	private observe(): void {
		if (typeof MutationObserver === 'undefined') return;
		this.watch = new MutationObserver((records) => {
			for (const r of records) {
				const el = r.target instanceof Element ? r.target : r.target.parentElement;
				const wrap = el?.closest<HTMLElement>('.pdf-page-wrap');
				if (wrap) this.dirty.add(Number(wrap.dataset.page) || 0);
				// Boxes swapped in after a re-layout come with their layers in them.
				for (const n of Array.from(r.addedNodes))
					if (n instanceof HTMLElement && n.classList.contains('pdf-page-wrap'))
						this.dirty.add(Number(n.dataset.page) || 0);
			}
			if (this.dirty.size > 0 && !this.repaintQueued) {
				this.repaintQueued = true;
				frame(() => this.repaint());
			}
		});
		this.watch.observe(this.content, { childList: true, subtree: true });
	}

	private repaint(): void {
		this.repaintQueued = false;
		const pages = [...this.dirty];
		this.dirty.clear();
		if (this.matches.length === 0) return;
		const withMatches = new Set(this.matches.map((m) => m.page));
		const touched = pages.filter((p) => withMatches.has(p));
		if (touched.length === 0) return;
		for (const p of touched) this.rangesOn(p);
		this.paint();
	}

	private paint() {
		const r = registry();
		if (!r) return;
		const rest: Range[] = [];
		this.matches.forEach((m, i) => {
			if (i !== this.active && m.range) rest.push(m.range);
		});
		r.reg.set(SEARCH_HIGHLIGHT, r.make(rest));
		const active = this.matches[this.active]?.range;
		if (active) r.reg.set(ACTIVE_HIGHLIGHT, r.make([active]));
		else r.reg.delete(ACTIVE_HIGHLIGHT);
	}

	/** Brings the active match's page into view with its text layer, then the match a third down the view. */
	private async showActive(seq: number): Promise<void> {
		// A step during a re-layout would scroll a layout about to be replaced.
		await this.pages.settled?.();
		const m = this.matches[this.active];
		if (!m || seq !== this.seq) return;
		if (!m.range?.startContainer.isConnected) {
			await this.pages.layer(m.page, true);
			if (seq !== this.seq || this.matches[this.active] !== m) return;
			this.rangesOn(m.page);
			this.paint();
		}
		if (!m.range) return;
		const rect = m.range.getBoundingClientRect();
		const view = this.viewport.getBoundingClientRect();
		this.viewport.scrollTop += rect.top - view.top - this.viewport.clientHeight / 3;
	}
}

// ---- snippet locator ----

/**
 * Where a quoted passage stands: each rule is tried on every page's text before the next rule, and the
 * first match that yields rectangles on its page's text layer (made for it when needed) is the answer.
 */
export async function locateSnippet(
	pages: PageSource,
	snippet: string
): Promise<{ page: number; rects: PageRect[] } | null> {
	const s = normaliseSnippet(snippet);
	if (!s) return null;
	const texts = await pages.texts();
	for (const { index, span } of snippetCandidates(s, [...texts])) {
		const page = index + 1;
		// Boxes are measured in the layout that stays.
		await pages.settled?.();
		const layer = pages.layerNow(page) ?? (await pages.layer(page, false));
		const wrap = layer?.closest('.pdf-page-wrap');
		if (!layer || !wrap) continue;
		const range = rangeIn(flattenTextLayer(layer), texts[index], span, (t) => matchSnippet(s, t));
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
