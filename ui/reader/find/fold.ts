// Text folding shared by find and the snippet locator, and the locator's matching rules. Pure string work.

const LIGATURES: Record<string, string> = {
	'\uFB00': 'ff',
	'\uFB01': 'fi',
	'\uFB02': 'fl',
	'\uFB03': 'ffi',
	'\uFB04': 'ffl'
};

function isFoldedSpace(code: number): boolean {
	return code <= 0x20 || code === 0xa0 || (code >= 0x2000 && code <= 0x200b) || code === 0x3000 || code === 0xfeff;
}

/** The folded form of one code point: "" for a soft hyphen, " " for spaces, else letters in lower case. */
export function foldChar(ch: string): string {
	const code = ch.codePointAt(0) ?? 0;
	if (code === 0xad) return '';
	const lig = LIGATURES[ch];
	if (lig) return lig;
	if ((code >= 0x2010 && code <= 0x2015) || code === 0x2212) return '-';
	if (code >= 0x2018 && code <= 0x201b) return "'";
	if (code >= 0x201c && code <= 0x201f) return '"';
	if (isFoldedSpace(code)) return ' ';
	return ch.toLowerCase();
}

/** A snippet or a query folded, with every run of white space one space, trimmed. */
export function normaliseSnippet(text: string): string {
	let out = '';
	for (const ch of text) out += foldChar(ch);
	return out.replace(/\s+/g, ' ').trim().toLowerCase();
}

export type Span = [start: number, end: number];
type Rule = (t: string) => Span | null;

const ANCHOR_PAIRS: [number, number][] = [
	[6, 6],
	[5, 5],
	[4, 4],
	[3, 3],
	[6, 3],
	[3, 6]
];

/**
 * The locator's rules for a folded snippet, strictest first: exact, then the anchored head/tail pairs
 * (only for four words or more).
 */
export function anchoredRules(s: string): Rule[] {
	const rules: Rule[] = [(t) => exact(t, s)];
	const words = s.split(' ').filter(Boolean);
	if (words.length < 4) return rules;
	const limit = Math.max(2 * s.length, 200);
	for (const [h, tl] of ANCHOR_PAIRS) {
		if (h + tl > words.length) continue;
		const head = words.slice(0, h).join(' ');
		const tail = words.slice(words.length - tl).join(' ');
		rules.push((t) => {
			const hi = t.indexOf(head);
			if (hi < 0) return null;
			const ti = t.indexOf(tail, hi + head.length);
			if (ti < 0 || ti - hi > limit) return null;
			return [hi, ti + tail.length];
		});
	}
	return rules;
}

function exact(t: string, s: string): Span | null {
	const i = s ? t.indexOf(s) : -1;
	return i < 0 ? null : [i, i + s.length];
}

/**
 * Longest prefix (or suffix) of s, between floor(0.4 × length) and the whole length, that occurs in t.
 * A longer one occurring implies every shorter one does, so the length is found by bisection.
 */
export function longestPiece(s: string, t: string, side: 'prefix' | 'suffix'): Span | null {
	const m = Math.floor(0.4 * s.length);
	const piece = (n: number) => (side === 'prefix' ? s.slice(0, n).trimEnd() : s.slice(s.length - n).trimStart());
	const found = (n: number) => {
		const p = piece(n);
		return p ? t.indexOf(p) : -1;
	};
	let lo = Math.max(1, m);
	let hi = s.length;
	if (lo > hi || found(lo) < 0) return null;
	while (lo < hi) {
		const mid = (lo + hi + 1) >> 1;
		if (found(mid) >= 0) lo = mid;
		else hi = mid - 1;
	}
	const p = piece(lo);
	const i = t.indexOf(p);
	return [i, i + p.length];
}

export interface Candidate {
	/** Index into the page texts. */
	index: number;
	span: Span;
}

/**
 * Where a folded snippet may stand in the folded page texts, best first: each rule is tried on every page
 * before the next, looser rule, so an exact match on a late page beats a fuzzy one on an early page. The
 * caller takes the first candidate that it can turn into rectangles.
 */
export function* snippetCandidates(s: string, texts: string[]): Generator<Candidate> {
	if (!s) return;
	for (const rule of anchoredRules(s)) {
		for (let i = 0; i < texts.length; i++) {
			const span = rule(texts[i]);
			if (span) yield { index: i, span };
		}
	}
	if (s.split(' ').filter(Boolean).length < 4) return;
	for (const side of ['prefix', 'suffix'] as const) {
		const found: (Candidate & { len: number })[] = [];
		for (let i = 0; i < texts.length; i++) {
			const span = longestPiece(s, texts[i], side);
			if (span) found.push({ index: i, span, len: span[1] - span[0] });
		}
		// Longer pieces first; for equal lengths, the earlier page.
		found.sort((a, b) => b.len - a.len || a.index - b.index);
		for (const c of found) yield { index: c.index, span: c.span };
	}
}

/** The first match of a folded snippet in one folded page text, by the rules in order. */
export function matchSnippet(s: string, t: string): Span | null {
	const first = snippetCandidates(s, [t]).next();
	return first.done ? null : first.value.span;
}

/** Non-overlapping occurrences of q in t, scanning from the start. */
export function occurrences(t: string, q: string): Span[] {
	const out: Span[] = [];
	if (!q) return out;
	let from = 0;
	for (;;) {
		const i = t.indexOf(q, from);
		if (i < 0) return out;
		out.push([i, i + q.length]);
		from = i + q.length;
	}
}
