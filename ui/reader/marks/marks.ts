// Concept marks in the PDF text layers, made with DOM operations only: the PDF's text is never parsed as
// HTML, citation markers inside a span stay where they are, and only known state classes are written.
import { measured } from '../outside';
import { PENDING_CLASS } from '../pdf/layer-build';

export interface ConceptMark {
	term: string;
	slug: string;
	className: string;
}

export const STATE_CLASSES = ['s-untouched', 's-unknown', 's-known', 's-know-after-all', 's-flashcarded'] as const;
const KNOWN = new Set<string>(STATE_CLASSES);

/** The class for a state, or the untouched look for anything outside the known set. */
export function stateClass(state: string): string {
	const c = `s-${state}`;
	return KNOWN.has(c) ? c : 's-untouched';
}

export function marksKey(marks: ConceptMark[]): string {
	return marks.map((m) => `${m.slug}|${m.term}|${m.className}`).join('::');
}

const WORD = /[\p{L}\p{N}\p{M}_]/u;
// Scripts written without spaces between words: a term there needs no boundary.
const UNSPACED = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}]/u;
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');

export interface Matcher {
	pattern: RegExp;
	byLower: Map<string, ConceptMark>;
}

/** One pattern for all terms, longest first. A boundary is asked for only at an edge of the term that is
 *  itself a letter or digit, so "C++" and "β-VAE" match like any other word. */
export function buildMatcher(marks: ConceptMark[]): Matcher | null {
	const byLower = new Map<string, ConceptMark>();
	for (const m of marks) {
		const t = m.term.trim();
		if (t) byLower.set(t.toLowerCase(), { ...m, className: KNOWN.has(m.className) ? m.className : 's-untouched' });
	}
	if (byLower.size === 0) return null;
	const terms = [...byLower.keys()].sort((a, b) => [...b].length - [...a].length);
	const alts = terms.map((t) => {
		const chars = [...t];
		const first = chars[0];
		const last = chars[chars.length - 1];
		const before = WORD.test(first) && !UNSPACED.test(first) ? '(?<![\\p{L}\\p{N}\\p{M}_])' : '';
		const after = WORD.test(last) && !UNSPACED.test(last) ? '(?![\\p{L}\\p{N}\\p{M}_])' : '';
		return `${before}${escape(t)}${after}`;
	});
	return { pattern: new RegExp(alts.join('|'), 'giu'), byLower };
}

/** Puts every mark's content back in its place and joins the text again. */
export function clearMarks(root: Element): void {
	const marks = root.querySelectorAll('mark.lumora-mark');
	for (const m of marks) {
		const parent = m.parentNode;
		if (!parent) continue;
		while (m.firstChild) parent.insertBefore(m.firstChild, m);
		parent.removeChild(m);
		(parent as Element).normalize?.();
	}
}

interface Hit {
	start: number;
	end: number;
	mark: ConceptMark;
}

function hitsIn(text: string, matcher: Matcher): Hit[] {
	const hits: Hit[] = [];
	matcher.pattern.lastIndex = 0;
	for (const m of text.matchAll(matcher.pattern)) {
		const mark = matcher.byLower.get(m[0].toLowerCase());
		if (mark && m[0].length > 0) hits.push({ start: m.index, end: m.index + m[0].length, mark });
	}
	return hits;
}

function markSpan(span: Element, matcher: Matcher): number {
	const text = span.textContent ?? '';
	if ([...text].length < 2) return 0;
	const hits = hitsIn(text, matcher);
	if (hits.length === 0) return 0;
	// The span's text nodes with their offsets in its whole text; those inside a citation marker are left alone.
	const nodes: { node: Text; start: number }[] = [];
	let offset = 0;
	const walker = span.ownerDocument.createTreeWalker(span, NodeFilter.SHOW_TEXT);
	for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
		if (!n.parentElement?.closest('.cite-mark')) nodes.push({ node: n, start: offset });
		offset += n.data.length;
	}
	let count = 0;
	// Right to left, so earlier offsets stay valid while nodes are split.
	for (const hit of hits.reverse()) {
		const owner = nodes.find((n) => hit.start >= n.start && hit.end <= n.start + n.node.data.length);
		if (!owner) continue;
		const local = hit.start - owner.start;
		const middle = owner.node.splitText(local);
		middle.splitText(hit.end - hit.start);
		const el = span.ownerDocument.createElement('mark');
		el.className = `lumora-mark ${hit.mark.className}`;
		el.dataset.slug = hit.mark.slug;
		middle.parentNode?.replaceChild(el, middle);
		el.appendChild(middle);
		count++;
	}
	return count;
}

/** Marks one text layer; returns the number of marks made. */
export function markLayer(layer: Element, matcher: Matcher | null): number {
	clearMarks(layer);
	if (!matcher) return 0;
	let count = 0;
	for (const child of layer.children) {
		if (child.tagName === 'SPAN') count += markSpan(child, matcher);
		// Spans of a layer still being shown wait in a hidden child: they are marked like the rest.
		else if (child.classList.contains(PENDING_CLASS))
			for (const inner of child.children) if (inner.tagName === 'SPAN') count += markSpan(inner, matcher);
	}
	return count;
}

/** Only the colours changed: the classes of the marks already in place are set again. */
export function recolour(root: Element, marks: ConceptMark[]): void {
	const bySlug = new Map(marks.map((m) => [m.slug, KNOWN.has(m.className) ? m.className : 's-untouched']));
	for (const el of root.querySelectorAll<HTMLElement>('mark.lumora-mark')) {
		const c = bySlug.get(el.dataset.slug ?? '');
		if (c) el.className = `lumora-mark ${c}`;
	}
}

const termsKey = (marks: ConceptMark[]) => marks.map((m) => `${m.slug}|${m.term}`).join('::');

/** Keeps the marks of every text layer in step with the concept list; an unchanged list does no work. */
export class MarkKeeper {
	#marks: ConceptMark[] = [];
	#matcher: Matcher | null = null;
	#applied = new WeakMap<Element, string>();

	/** A newly filled text layer. */
	layer(layer: Element): void {
		const key = marksKey(this.#marks);
		if (this.#applied.get(layer) === key) return;
		if (layer.childElementCount === 0) return;
		measured('lumora:concept-marks', () => markLayer(layer, this.#matcher));
		this.#applied.set(layer, key);
	}

	/** A new list of marks, applied to the layers under `root`. */
	update(marks: ConceptMark[], root: Element | null): void {
		const sameTerms = termsKey(marks) === termsKey(this.#marks);
		this.#marks = marks;
		if (!sameTerms) this.#matcher = buildMatcher(marks);
		if (!root) return;
		const key = marksKey(marks);
		for (const layer of root.querySelectorAll('.textLayer')) {
			const was = this.#applied.get(layer);
			if (was === key) continue;
			if (sameTerms && was !== undefined) {
				recolour(layer, marks);
				this.#applied.set(layer, key);
			} else {
				this.layer(layer);
			}
		}
	}
}
