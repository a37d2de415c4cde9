// Text from outside services (titles, venues, names, abstracts) arrives with HTML or JATS markup and
// entities. It is turned into plain text here, never parsed as HTML: a small tokenizer takes the tags
// out, so nothing from outside is ever interpreted by the page.
import { decodeHTMLStrict } from 'entities';

/** Longest stored or shown outside texts, in characters. */
export const OUTSIDE_LIMITS = { title: 1000, venue: 300, authors: 2000 } as const;

// Tags that separate words; every other tag (i, b, em, sub, sup, scp, MathML, …) joins its text to
// the text around it, so "H<sub>2</sub>O" stays one word.
const BLOCK_TAGS = new Set([
	'p',
	'br',
	'div',
	'hr',
	'sec',
	'title',
	'abstract',
	'section',
	'article',
	'header',
	'footer',
	'blockquote',
	'pre',
	'h1',
	'h2',
	'h3',
	'h4',
	'h5',
	'h6',
	'ul',
	'ol',
	'li',
	'dl',
	'dt',
	'dd',
	'list',
	'list-item',
	'def-list',
	'def-item',
	'def',
	'term',
	'table',
	'table-wrap',
	'thead',
	'tbody',
	'tfoot',
	'tr',
	'td',
	'th',
	'caption',
	'label',
	'fig',
	'disp-formula',
	'disp-quote',
	'boxed-text',
	'statement',
	'ref',
	'ref-list',
	'ack',
	'app',
	'kwd-group',
	'kwd'
]);

// A tag longer than this is no tag: its "<" stays text. It also keeps the scan linear.
const MAX_TAG = 1000;

const isNameStart = (c: string) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
const isNameChar = (c: string) =>
	isNameStart(c) || (c >= '0' && c <= '9') || c === ':' || c === '-' || c === '_' || c === '.';

/** Where the tag starting at `lt` ends (just after its ">") and its local name, or null when it is none. */
function tagAt(s: string, lt: number): { end: number; name: string } | null {
	if (s.startsWith('<!--', lt)) {
		const close = s.indexOf('-->', lt + 4);
		return close < 0 || close - lt > MAX_TAG ? null : { end: close + 3, name: '' };
	}
	let i = lt + 1;
	if (s[i] === '/') i++;
	if (!isNameStart(s[i] ?? '')) return null;
	const nameFrom = i;
	while (i < s.length && isNameChar(s[i])) i++;
	const name = s.slice(nameFrom, i);
	const next = s[i] ?? '';
	if (next !== '>' && next !== '/' && !/\s/.test(next)) return null;
	let quote = '';
	for (const limit = Math.min(s.length, lt + MAX_TAG); i < limit; i++) {
		const c = s[i];
		if (quote) {
			if (c === quote) quote = '';
		} else if (c === '"' || c === "'") quote = c;
		else if (c === '>') return { end: i + 1, name: name.slice(name.lastIndexOf(':') + 1).toLowerCase() };
		else if (c === '<') return null;
	}
	return null;
}

/** Markup taken out, entities decoded, white space folded; the empty string for anything but text. */
export function plainText(raw: unknown): string {
	if (typeof raw !== 'string') return '';
	let out = '';
	let i = 0;
	while (i < raw.length) {
		const lt = raw.indexOf('<', i);
		if (lt < 0) {
			out += raw.slice(i);
			break;
		}
		out += raw.slice(i, lt);
		const tag = tagAt(raw, lt);
		if (tag) {
			if (BLOCK_TAGS.has(tag.name)) out += ' ';
			i = tag.end;
		} else {
			out += '<';
			i = lt + 1;
		}
	}
	return decodeHTMLStrict(out).replace(/\s+/g, ' ').trim();
}

/** At most `max` characters, never splitting a surrogate pair, trailing white space dropped. */
export function cutText(text: string, max: number): string {
	if (text.length <= max) return text;
	let end = max;
	const c = text.charCodeAt(end - 1);
	if (c >= 0xd800 && c <= 0xdbff) end--;
	return text.slice(0, end).trimEnd();
}

/** Plain text cut to `max`, or null when nothing is left. */
export function outsideText(raw: unknown, max = Infinity): string | null {
	const text = cutText(plainText(raw), max);
	return text === '' ? null : text;
}

/** The names in order while their list, joined by ", ", stays within `max` characters. */
export function cutNames(names: readonly string[], max: number = OUTSIDE_LIMITS.authors): string[] {
	const kept: string[] = [];
	let length = 0;
	for (const name of names) {
		const add = (kept.length ? 2 : 0) + name.length;
		if (length + add > max) {
			if (kept.length === 0) kept.push(cutText(name, max));
			break;
		}
		kept.push(name);
		length += add;
	}
	return kept;
}
