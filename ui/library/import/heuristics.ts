// Bibliographic metadata read from a paper's extracted text, without any network access. The text has
// line breaks only between pages, so each line these rules see is one whole page.
// Every expression that runs over the whole text is linear in its length: no nested or overlapping
// repetition, and the one search with an open-ended run is done by hand.
import { textBeforeReferences } from '$lib/data';
import { emptyRecord, type BibliographicRecord, type FullRecord } from './types';

export const noisePhrases = [
	'provided proper attribution',
	'google hereby grants permission',
	'this paper is licensed under',
	'creative commons',
	'preprint',
	'under review'
] as const;

export const venueKeywords = [
	'arxiv',
	'biorxiv',
	'medrxiv',
	'chemrxiv',
	'osf',
	'neurips',
	'icml',
	'iclr',
	'cvpr',
	'eccv',
	'iccv',
	'acl',
	'emnlp',
	'naacl',
	'aaai',
	'ijcai',
	'kdd',
	'sigir',
	'pmlr',
	'tmlr',
	'jmlr',
	'nature',
	'science',
	'cell',
	'neuron',
	'plos',
	'pnas',
	'lancet',
	'nejm',
	'bmj',
	'jama',
	'j. am. chem. soc',
	'jacs',
	'angew',
	'macromolecules',
	'biomacromolecules',
	'biopolymers',
	'biophys',
	'biophysical journal',
	'soft matter',
	'macromol',
	'pharmaceutics',
	'molecular pharmaceutics',
	'mol. pharmaceutics',
	'rsc adv',
	'chemphys',
	'j. chem. phys',
	'j. phys. chem',
	'phys. rev'
] as const;

export const stopPatterns: readonly RegExp[] = [
	/\bcite this\b/i,
	/\bread online\b/i,
	/\bACCESS\b/,
	/\bsupporting information\b/i,
	/\bdownload pdf\b/i,
	/\bmetrics\b.*\brecommendations\b/i,
	/https?:\/\//i,
	/\bcorresponding author\b/i,
	/\b(?:received|accepted|revised|published)\s+[a-z]/i
];

const FUNCTION_WORDS = new Set(['the', 'for', 'of', 'in', 'on', 'with', 'a', 'an', 'to', 'from', 'by']);

const PUBLISHER_WORDS =
	/\b(?:nature|science|cell|ieee|acm|elsevier|springer|wiley|acs|rsc|aps|aip|publishing|press|transactions|letters|review|reviews|communications|journal|annals|proceedings|advances|reports|magazine)\b/;

const EVENT_WORDS = [
	'published',
	'proceedings',
	'conference',
	'accepted',
	'workshop',
	'to appear',
	'presented at',
	'preprint of'
];

const YEAR = /\b(?:19[89]\d|20\d\d)\b/;
const YEAR_ALL = /\b(?:19[89]\d|20\d\d)\b/g;

function escapeRe(s: string): string {
	return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// A keyword with no letter right before or after it (the line is lower-cased first).
const VENUE_KEYWORD = new RegExp(`(?<![a-z])(?:${venueKeywords.map(escapeRe).join('|')})(?![a-z])`);

function hasVenueKeyword(lower: string): boolean {
	return venueKeywords.some((k) => lower.includes(k));
}

function fold(s: string): string {
	return s.replace(/\s+/g, ' ').trim();
}

function isEmpty(v: unknown): boolean {
	return v === null || v === undefined || v === '';
}

function startsCapital(word: string): boolean {
	return /^[A-Z]/.test(word);
}

export function isNoiseLine(line: string): boolean {
	const lower = line.toLowerCase();
	if (noisePhrases.some((p) => lower.includes(p))) return true;
	if (/^page \d+ of \d+$/i.test(line)) return true;
	if (/^\d+$/.test(line)) return true;
	if (/^arxiv:\d+\.\d+/i.test(line) && line.length < 40) return true;
	if (/^https?:\/\//i.test(line)) return true;
	if (/^doi[:\s]/i.test(line) && line.length < 80) return true;
	if (
		/^(?:article|review|perspective|letter|brief\s*communication|comment|news|editorial|correspondence)(?:\s+(?:open|access))?\s*$/i.test(
			line
		)
	)
		return true;
	if (line.length < 40 && !/\p{Lu}/u.test(line) && /^[a-z]/.test(line) && PUBLISHER_WORDS.test(line)) return true;
	if (line.length < 120 && EVENT_WORDS.some((w) => lower.includes(w))) return true;
	if (line.length < 60 && YEAR.test(line) && hasVenueKeyword(lower)) return true;
	return false;
}

export function isAuthorLine(line: string): boolean {
	if (line.length < 4 || line.length > 400) return false;
	const words = line.split(/\s+/).filter(Boolean);
	if (words.length < 2) return false;
	const functionCount = words.filter((w) => FUNCTION_WORDS.has(w.toLowerCase())).length;
	if (functionCount >= 2) return false;
	const capitals = words.filter(startsCapital).length;
	if (capitals < words.length / 2) return false;
	const hasComma = line.includes(',');
	if (/\.\s[A-Z]/.test(line) && !hasComma) return false;
	if (hasComma || line.includes('·') || line.includes('•')) return true;
	if (/\band\b/i.test(line) && functionCount === 0 && words.length <= 6) return true;
	return words.length <= 4 && capitals === words.length;
}

export function isSentenceLine(line: string): boolean {
	return line.length > 200 || /\. [a-z]/.test(line);
}

export function isTitleLine(line: string, afterNoise: boolean): boolean {
	if (line.length < 8 || line.length > 300) return false;
	if (isSentenceLine(line)) return false;
	if (/^abstract\b/i.test(line)) return false;
	if (/^(?:\d+[.\s]*)?introduction\b/i.test(line)) return false;
	if (/^keywords?\b/i.test(line)) return false;
	if (isAuthorLine(line)) return false;
	if (!/^[A-Z0-9]/.test(line)) return false;
	if (line.endsWith('.')) return false;
	const words = line.split(/\s+/).filter(Boolean);
	if (words.length < 2) return false;
	if (words.filter(startsCapital).length >= words.length / 2) return true;
	return startsCapital(words[0]) && line.length < 200 && (afterNoise || line.length >= 25);
}

function matchesStop(line: string): boolean {
	return stopPatterns.some((p) => p.test(line));
}

// ---------------------------------------------------------------- arXiv listing stamp

const STAMP_HEAD = /arXiv\s*:\s*(\d{4}\.\d{4,5})(?:v\d+)?\s*\[/y;
const STAMP_TAIL = /\]\s*\d{1,2}\s+[A-Za-z]+\s+(\d{4})/y;
const MARKS = '†‡§¶*∗';
const NAME_RUN = /\p{Lu}\p{L}+\s+(?:\p{Lu}\.\s+)?\p{Lu}[\p{L}'-]+\s*[\d†‡§¶*∗,]/u;

interface StampMatch {
	end: number;
	id: string;
	year: number;
}

// The stamp is "arXiv:<id>[v<n>] [<category>] <day> <month> <year>". The category runs to the next "]",
// which is looked up once per stretch of text, so a text full of unclosed stamps stays linear.
function findStamp(text: string): StampMatch | null {
	let from = 0;
	let closeAt = -2; // next "]" at or after the last search point; -1: none left in the text
	let tailAt = -1;
	let tail: RegExpExecArray | null = null;
	for (;;) {
		const at = text.indexOf('arXiv', from);
		if (at < 0) return null;
		from = at + 1;
		STAMP_HEAD.lastIndex = at;
		const head = STAMP_HEAD.exec(text);
		if (!head) continue;
		const open = STAMP_HEAD.lastIndex; // just after "["
		if (closeAt !== -1 && closeAt < open) closeAt = text.indexOf(']', open);
		if (closeAt === -1) return null;
		if (closeAt === open) continue; // empty category
		if (tailAt !== closeAt) {
			tailAt = closeAt;
			STAMP_TAIL.lastIndex = closeAt;
			tail = STAMP_TAIL.exec(text);
		}
		if (!tail) continue;
		return { end: tail.index + tail[0].length, id: head[1], year: Number(tail[1]) };
	}
}

export interface StampRecord {
	/** Null when the window gives no title that can be trusted: the look-up by id then runs. */
	title: string | null;
	authors: string | null;
	venue: 'arXiv';
	year: number | null;
	arxivId: string;
}

const MAX_STAMP_TITLE = 300;
const SENTENCE_END = /[.!?](?:\s|$)/;

// Licence and permission sentences printed above the title are no part of it. Only a whole sentence
// that ends before the first names counts: a title holding "preprint" runs on into the names.
function dropNoiseSentences(window: string): string {
	let rest = window;
	for (;;) {
		const end = SENTENCE_END.exec(rest);
		const names = NAME_RUN.exec(rest);
		if (!end || (names && names.index < end.index)) return rest;
		const lower = rest.slice(0, end.index + 1).toLowerCase();
		if (!noisePhrases.some((p) => lower.includes(p))) return rest;
		rest = rest.slice(end.index + 1).trim();
	}
}

export function parseArxivStamp(text: string): StampRecord | null {
	const stamp = findStamp(text);
	if (!stamp) return null;
	const window = dropNoiseSentences(fold(text.slice(stamp.end, stamp.end + 800)));
	const name = NAME_RUN.exec(window);
	const cut = name && name.index > 30 ? name.index : window.length;
	const title = window
		.slice(0, cut)
		.trim()
		.replace(new RegExp(`[\\d${MARKS}]+\\s*$`, 'u'), '')
		.trim();
	if (title.length < 8) return null;
	const year = stamp.year > 1990 && stamp.year < 2100 ? stamp.year : null;
	// A title that runs over the whole window or past any title's length is body text.
	if (cut === window.length || title.length > MAX_STAMP_TITLE) {
		return { title: null, authors: null, venue: 'arXiv', year, arxivId: stamp.id };
	}

	const rest = window.slice(cut);
	const ends = [/\bAbstract\b/, /\bIntroduction\b/, /\b1\s+[A-Z][a-z]+\s+(?:of|for|at)\b/, /\bCorrespond/]
		.map((re) => re.exec(rest)?.index ?? -1)
		.filter((i) => i >= 0);
	const end = ends.length ? Math.min(...ends) : -1;
	const block = end > 0 ? rest.slice(0, end) : rest.slice(0, 400);
	const cleaned = block
		.replace(new RegExp(`[\\d${MARKS}]`, 'gu'), '')
		.replace(/\s+,/g, ',')
		.replace(/,+/g, ',')
		.replace(/\s+/g, ' ')
		.trim();
	const authors = cleaned.length > 4 && cleaned.length < 600 ? cleaned.replace(/[,\s]+$/, '') : null;
	return { title, authors, venue: 'arXiv', year, arxivId: stamp.id };
}

// ---------------------------------------------------------------- the whole record

export interface HeuristicOptions {
	/** The clock for the latest admissible year (the current calendar year plus one). */
	now?: () => Date;
}

function findTitle(lines: string[]): number {
	let afterNoise = true;
	for (let i = 0; i < Math.min(25, lines.length); i++) {
		const line = lines[i];
		if (isNoiseLine(line)) {
			afterNoise = true;
			continue;
		}
		if (isTitleLine(line, afterNoise)) return i;
		afterNoise = false;
	}
	return -1;
}

function titleBlock(lines: string[], at: number): { text: string; end: number } {
	const parts = [lines[at]];
	let end = at;
	for (let j = at + 1; j <= at + 3 && j < lines.length; j++) {
		const line = lines[j];
		if (line.length === 0 || line.length > 150) break;
		if (line.length <= 2) continue;
		if (
			isAuthorLine(line) ||
			isNoiseLine(line) ||
			isSentenceLine(line) ||
			/^abstract/i.test(line) ||
			matchesStop(line) ||
			/^to cite this/i.test(line) ||
			line.endsWith('.')
		)
			break;
		parts.push(line);
		end = j;
	}
	return { text: parts.join(' ').trim(), end };
}

function authorBlock(lines: string[], blockEnd: number, title: string | null): string[] {
	const found: string[] = [];
	let lastAuthor = -1;
	for (let k = blockEnd + 1; k <= blockEnd + 11 && k < lines.length; k++) {
		const line = lines[k];
		if (isNoiseLine(line)) continue;
		if (k === blockEnd + 1 && title && title.endsWith(line)) continue;
		if (/^abstract/i.test(line)) break;
		if (line.length === 1) continue;
		if (matchesStop(line)) break;
		if (isAuthorLine(line)) {
			found.push(line);
			lastAuthor = k;
			continue;
		}
		if (lastAuthor >= 0 && k - lastAuthor <= 3 && line.length < 120 && !isSentenceLine(line) && /^[A-Z]/.test(line)) {
			if (line.endsWith('.') || (!/[,*†‡§]/.test(line) && line.length > 60)) break;
			found.push(line);
			continue;
		}
		if (lastAuthor >= 0) break;
	}
	return found;
}

const NUMBER_RANGE = /\b\d{1,4}\s*[-–—]\s*\d{1,4}\b/;

function isExamined(line: string): boolean {
	return YEAR.test(line) || NUMBER_RANGE.test(line) || /\bcite this\b/i.test(line) || /\bdoi[:\s]/i.test(line);
}

function venueFrom(line: string): string {
	let v = line;
	const cite = /cite this:\s*/i.exec(v);
	if (cite) {
		v = v.slice(cite.index + cite[0].length);
		const stop = /read online/i.exec(v);
		if (stop) v = v.slice(0, stop.index);
	}
	const beforeYear = /^([\s\S]+?),?\s*(?:19[89]\d|20\d\d)/.exec(v);
	if (beforeYear) v = beforeYear[1];
	return fold(v)
		.replace(/[,;:]$/, '')
		.slice(0, 80);
}

function findVenue(lines: string[], record: FullRecord): void {
	for (const line of lines.slice(0, 80)) {
		if (!isExamined(line)) continue;
		if (!isEmpty(record.venue)) return;
		if (VENUE_KEYWORD.test(line.toLowerCase())) record.venue = venueFrom(line);
	}
}

const ABSTRACT_START = /(?:^|\n)[^\S\n]*abstract[\s.:\-—]*\n?/i;
const ABSTRACT_ENDED =
	/^([\s\S]{40,2500}?)\n\s*(?:\d+[.\s]+introduction|introduction\b|keywords?\b|index terms|categories and subject|\n)/i;
const ABSTRACT_OPEN = /^[\s\S]{40,2000}/;

function findAbstract(head: string): string | null {
	const start = ABSTRACT_START.exec(head);
	if (!start) return null;
	const rest = head.slice(start.index + start[0].length);
	const ended = ABSTRACT_ENDED.exec(rest);
	const run = ended ? ended[1] : ABSTRACT_OPEN.exec(rest)?.[0];
	return run === undefined ? null : fold(run).slice(0, 2000);
}

function yearsIn(text: string, latest: number): number[] {
	const out: number[] = [];
	for (const m of text.matchAll(YEAR_ALL)) {
		const y = Number(m[0]);
		if (y <= latest) out.push(y);
	}
	return out;
}

function commonestYear(years: number[]): number {
	const counts = new Map<number, number>();
	for (const y of years) counts.set(y, (counts.get(y) ?? 0) + 1);
	let best = years[0];
	let bestCount = 0;
	for (const [y, c] of counts) {
		if (c > bestCount || (c === bestCount && y < best)) {
			best = y;
			bestCount = c;
		}
	}
	return best;
}

const DOI = /\b10\.\d{4,9}\/[A-Za-z0-9\-._;()/:]+/;
const ARXIV_ID = /arxiv\s*:\s*(\d{4}\.\d{4,5})(?:v\d+)?/i;

/** The record read from the text alone; every field present, each a value or null. Never throws. */
export function extractHeuristicMetadata(text: string, options: HeuristicOptions = {}): FullRecord {
	const record = emptyRecord();
	try {
		fillFromText(String(text ?? ''), record, options);
	} catch (err) {
		console.warn('[upload] heuristic metadata failed:', err);
	}
	return record;
}

function fillFromText(text: string, record: FullRecord, options: HeuristicOptions): void {
	const fill = <K extends keyof FullRecord>(key: K, value: FullRecord[K]) => {
		if (isEmpty(record[key])) record[key] = value;
	};

	// The paper's own identifiers stand before its reference list; those after it are cited works'.
	const front = textBeforeReferences(text);
	const stamp = parseArxivStamp(front);
	if (stamp) Object.assign(record, stamp);
	// A stamp without a title leaves title and authors to the look-up by its id.
	const fromLines = !stamp || stamp.title !== null;

	const head = text.slice(0, 3500);
	const lines = head
		.split('\n')
		.map(fold)
		.filter((l) => l.length > 0);

	const titleAt = fromLines ? findTitle(lines) : -1;
	if (titleAt >= 0) {
		const block = titleBlock(lines, titleAt);
		fill('title', block.text);
		const authors = authorBlock(lines, block.end, record.title);
		if (authors.length) fill('authors', fold(authors.join(' ')));
	}

	findVenue(lines, record);

	const abstract = findAbstract(head);
	if (abstract !== null) fill('abstract', abstract);

	const latest = (options.now ? options.now() : new Date()).getFullYear() + 1;
	const all = yearsIn(text, latest);
	if (all.length) {
		const early = yearsIn(text.slice(0, 5000), latest);
		fill('year', commonestYear(early.length ? early : all));
	}

	const doi = DOI.exec(front);
	if (doi) record.doi = doi[0].replace(/[.,;]$/, '');

	const arxiv = ARXIV_ID.exec(front);
	if (arxiv) record.arxivId = arxiv[1];
}

export type { BibliographicRecord };
