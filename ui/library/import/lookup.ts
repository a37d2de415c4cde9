// Better metadata from public services: Crossref by DOI, arXiv by id, then a fuzzy Crossref search with
// the title and the beginning of the text. Best effort throughout: every failure is "no record".
// Answers are outside text: only strings and numbers are taken from them, never markup.
import { cutText, OUTSIDE_LIMITS, outsideText, plainText } from '$lib/data';
import { AnswerTooLarge, fetchWithin, settings } from '$lib/shell';
import { RECORD_FIELDS, type BibliographicRecord, type FullRecord } from './types';

export interface LookupConfig {
	crossrefApiBaseUrl: string;
	arxivApiBaseUrl: string;
	contactEmail: string;
	/** A request without an answer by then counts as no result. */
	timeoutMs: number;
	fetch: typeof fetch;
}

export const LOOKUP_TIMEOUT_MS = 10_000;

function defaults(): LookupConfig {
	return {
		crossrefApiBaseUrl: settings.crossrefApiBaseUrl,
		arxivApiBaseUrl: settings.arxivApiBaseUrl,
		contactEmail: settings.contactEmail,
		timeoutMs: LOOKUP_TIMEOUT_MS,
		fetch: (...args) => globalThis.fetch(...args)
	};
}

function config(overrides?: Partial<LookupConfig>): LookupConfig {
	return { ...defaults(), ...overrides };
}

function base(url: string): string {
	return url.replace(/\/+$/, '');
}

function fold(s: string): string {
	return s.replace(/\s+/g, ' ').trim();
}

function text(v: unknown): string | null {
	return typeof v === 'string' ? v : null;
}

// ---------------------------------------------------------------- URLs

export function crossrefWorkUrl(doi: string, cfg: Pick<LookupConfig, 'crossrefApiBaseUrl' | 'contactEmail'>): string {
	const q = new URLSearchParams({ mailto: cfg.contactEmail });
	return `${base(cfg.crossrefApiBaseUrl)}/works/${encodeURIComponent(doi)}?${q}`;
}

export function arxivQueryUrl(id: string, cfg: Pick<LookupConfig, 'arxivApiBaseUrl'>): string {
	return `${base(cfg.arxivApiBaseUrl)}/api/query?${new URLSearchParams({ id_list: id })}`;
}

export function crossrefSearchUrl(
	query: string,
	authors: string | null | undefined,
	cfg: Pick<LookupConfig, 'crossrefApiBaseUrl' | 'contactEmail'>
): string {
	const q = new URLSearchParams();
	q.append('query.bibliographic', query);
	q.append('rows', '3');
	q.append('mailto', cfg.contactEmail);
	if (authors) q.append('query.author', authors.slice(0, 200));
	return `${base(cfg.crossrefApiBaseUrl)}/works?${q}`;
}

// ---------------------------------------------------------------- requests

type Answer = { ok: boolean; body: string };

// One GET with the time limit covering the answer's body as well, and the body under the look-up cap.
async function get(url: string, headers: Record<string, string>, cfg: LookupConfig): Promise<Answer | null> {
	try {
		const r = await fetchWithin(url, { method: 'GET', headers }, cfg.timeoutMs, cfg.fetch);
		return { ok: r.ok, body: r.text };
	} catch (err) {
		if (err instanceof AnswerTooLarge) console.warn('[metadata-lookup] answer too large, ignored:', serviceOf(url));
		return null;
	}
}

// Only where the answer came from: the URL holds the paper's title and text.
function serviceOf(url: string): string {
	try {
		return new URL(url).pathname;
	} catch {
		return '?';
	}
}

async function getJson(url: string, cfg: LookupConfig): Promise<Record<string, unknown> | null> {
	const answer = await get(url, { accept: 'application/json' }, cfg);
	if (!answer?.ok) return null;
	try {
		const v = JSON.parse(answer.body);
		return v && typeof v === 'object' ? (v as Record<string, unknown>) : null;
	} catch {
		console.warn('[metadata-lookup] unreadable answer, ignored:', serviceOf(url));
		return null;
	}
}

// ---------------------------------------------------------------- shared helpers

export interface AuthorName {
	given?: unknown;
	family?: unknown;
}

/** "A", "A and B", "A, B, C" up to six names, then the first six and ", et al.". */
export function formatAuthorList(names: readonly AuthorName[] | null | undefined): string | null {
	if (!Array.isArray(names) || names.length === 0) return null;
	const list = names
		.map((n) =>
			[n?.given, n?.family]
				.map(plainText)
				.filter((p) => p !== '')
				.join(' ')
				.trim()
		)
		.filter((n) => n !== '');
	if (list.length === 0) return null;
	let joined: string;
	if (list.length === 1) joined = list[0];
	else if (list.length === 2) joined = `${list[0]} and ${list[1]}`;
	else if (list.length <= 6) joined = list.join(', ');
	else joined = `${list.slice(0, 6).join(', ')}, et al.`;
	return cutText(joined, OUTSIDE_LIMITS.authors);
}

/** Year of a Crossref work: print, then online, then creation date, when 1900 < year < 2100. */
export function crossrefYear(work: Record<string, unknown>): number | null {
	for (const key of ['published-print', 'published-online', 'created']) {
		const parts = (work?.[key] as { 'date-parts'?: unknown } | undefined)?.['date-parts'];
		const year = Array.isArray(parts) && Array.isArray(parts[0]) ? parts[0][0] : undefined;
		if (typeof year === 'number' && year > 1900 && year < 2100) return year;
	}
	return null;
}

/** Stored abstracts are cut as the ones read from the text are. */
export const ABSTRACT_LIMIT = 2000;

const first = (list: unknown): unknown => (Array.isArray(list) ? list[0] : undefined);

function workRecord(work: Record<string, unknown>): BibliographicRecord {
	return {
		title: outsideText(first(work.title), OUTSIDE_LIMITS.title),
		authors: formatAuthorList(Array.isArray(work.author) ? (work.author as AuthorName[]) : null),
		venue:
			outsideText(first(work['container-title']), OUTSIDE_LIMITS.venue) ??
			outsideText(work.publisher, OUTSIDE_LIMITS.venue),
		year: crossrefYear(work),
		abstract: outsideText(work.abstract, ABSTRACT_LIMIT)
	};
}

// ---------------------------------------------------------------- the three look-ups

export async function lookupCrossrefByDoi(
	doi: string,
	overrides?: Partial<LookupConfig>
): Promise<BibliographicRecord | null> {
	const cfg = config(overrides);
	const clean = String(doi).trim().replace(/^doi:/i, '');
	const body = await getJson(crossrefWorkUrl(clean, cfg), cfg);
	const work = body?.message;
	if (!work || typeof work !== 'object') return null;
	const w = work as Record<string, unknown>;
	return { ...workRecord(w), doi: text(w.DOI) ?? clean };
}

export async function lookupArxivById(
	id: string,
	overrides?: Partial<LookupConfig>
): Promise<BibliographicRecord | null> {
	const cfg = config(overrides);
	const clean = String(id)
		.replace(/^arxiv:/i, '')
		.replace(/v\d+$/, '')
		.trim();
	const answer = await get(arxivQueryUrl(clean, cfg), {}, cfg);
	if (!answer?.ok) return null;
	return parseArxivAtom(answer.body, clean);
}

export async function searchCrossrefBibliographic(
	query: string,
	authors: string | null | undefined,
	overrides?: Partial<LookupConfig>
): Promise<BibliographicRecord | null> {
	const cfg = config(overrides);
	const q = fold(String(query)).slice(0, 300);
	if (q.length < 12) return null;
	const body = await getJson(crossrefSearchUrl(q, authors, cfg), cfg);
	const items = (body?.message as { items?: unknown } | undefined)?.items;
	if (!Array.isArray(items) || items.length === 0) return null;
	const hit = items[0] as Record<string, unknown>;
	if (!hit || typeof hit !== 'object') return null;
	const score = typeof hit.score === 'number' && Number.isFinite(hit.score) ? hit.score : 0;
	if (score < 40) return null;
	const record = workRecord(hit);
	if (!record.title) return null;
	return { ...record, doi: text(hit.DOI), score };
}

// ---------------------------------------------------------------- arXiv Atom

// Raw text between the first opening tag of `tag` (any attributes) and the next closing tag.
function elementText(src: string, tag: string, from = 0): { text: string; end: number } | null {
	let at = from;
	for (;;) {
		const open = src.indexOf(`<${tag}`, at);
		if (open < 0) return null;
		const next = src.charAt(open + tag.length + 1);
		if (next === '>' || /\s/.test(next)) {
			const gt = src.indexOf('>', open);
			if (gt < 0) return null;
			const close = src.indexOf(`</${tag}>`, gt + 1);
			if (close < 0) return null;
			return { text: src.slice(gt + 1, close), end: close + tag.length + 3 };
		}
		at = open + 1;
	}
}

function doiLink(entry: string): string | null {
	for (const m of entry.matchAll(/<link\b[^>]*>/g)) {
		const tag = m[0];
		const title = /\btitle\s*=\s*(["'])(.*?)\1/.exec(tag);
		const href = /\bhref\s*=\s*(["'])(.*?)\1/.exec(tag);
		if (title && href && title[2] === 'doi' && title.index < href.index) return href[2];
	}
	return null;
}

// What arXiv answers for an id it cannot read: one entry titled "Error", by "arXiv api core".
function isErrorEntry(entry: string, title: string | undefined): boolean {
	if (plainText(title) !== 'Error') return false;
	const author = elementText(entry, 'name')?.text;
	const id = elementText(entry, 'id')?.text ?? '';
	return plainText(author).toLowerCase() === 'arxiv api core' || /\/api\/errors/.test(id);
}

export function parseArxivAtom(atom: string, id: string): BibliographicRecord | null {
	const entry = elementText(String(atom), 'entry')?.text;
	if (entry === undefined) return null;
	const title = elementText(entry, 'title')?.text;
	if (isErrorEntry(entry, title)) return null;
	const summary = elementText(entry, 'summary')?.text;
	const published = elementText(entry, 'published')?.text;
	const journal = elementText(entry, 'arxiv:journal_ref')?.text;

	const names: AuthorName[] = [];
	let from = 0;
	for (;;) {
		const author = elementText(entry, 'author', from);
		if (!author) break;
		from = author.end;
		const name = elementText(author.text, 'name')?.text;
		if (name === undefined) continue;
		const words = name.trim().split(/\s+/).filter(Boolean);
		if (words.length) names.push({ given: words.slice(0, -1).join(' '), family: words[words.length - 1] });
	}

	let year: number | null = null;
	if (published !== undefined) {
		const y = new Date(published.trim()).getFullYear();
		if (y > 1900 && y < 2100) year = y;
	}

	const link = doiLink(entry);
	const doi = link === null ? null : link.replace(/^https?:\/\/(?:dx\.)?doi\.org\//i, '');

	return {
		title: outsideText(title, OUTSIDE_LIMITS.title),
		authors: formatAuthorList(names),
		venue: outsideText(journal, OUTSIDE_LIMITS.venue) ?? 'arXiv',
		year,
		abstract: outsideText(summary, ABSTRACT_LIMIT),
		doi,
		arxivId: id
	};
}

// ---------------------------------------------------------------- look-up and merge

export function titleQuery(title: string): string {
	return fold(title.replace(/[_-]+/g, ' '));
}

/** Lower-case words with accents and ligatures folded; a word broken at a line end is joined again. */
function foldedWords(text: string): string[] {
	return text
		.normalize('NFKD')
		.replace(/\p{M}/gu, '')
		.toLowerCase()
		.replace(/-\s+/g, '')
		.split(/[^\p{L}\p{N}]+/u)
		.filter(Boolean);
}

const letters = (word: string) => word.match(/\p{L}/gu)?.length ?? 0;

/**
 * Whether a record's title stands on the paper's first two pages: at least half of its words of three
 * or more letters occur there. A title without such words cannot be told apart and passes.
 */
export function titleOnFirstPages(title: string, fullText: string): boolean {
	const wanted = foldedWords(title).filter((w) => letters(w) >= 3);
	if (wanted.length === 0) return true;
	const text = String(fullText ?? '');
	const second = text.indexOf('\n\n');
	const third = second < 0 ? -1 : text.indexOf('\n\n', second + 2);
	const pages = new Set(foldedWords(third < 0 ? text : text.slice(0, third)));
	return wanted.filter((w) => pages.has(w)).length * 2 >= wanted.length;
}

/**
 * The best outside record for the heuristic one, or null. Never throws. A DOI or arXiv id whose record
 * is of another work (its title is not on the paper's first pages) is taken off `record`: it was a
 * cited work's.
 */
export async function lookupExternalMetadata(
	record: BibliographicRecord,
	fullText: string,
	overrides?: Partial<LookupConfig>
): Promise<BibliographicRecord | null> {
	try {
		if (record.doi) {
			const hit = await lookupCrossrefByDoi(record.doi, overrides);
			if (hit?.title && titleOnFirstPages(hit.title, fullText)) {
				console.info('[metadata-lookup] hit via DOI', record.doi);
				return hit;
			}
			if (hit?.title) {
				console.info('[metadata-lookup] DOI names another work, passed over:', record.doi);
				record.doi = null;
			}
		}
		if (record.arxivId) {
			const hit = await lookupArxivById(record.arxivId, overrides);
			if (hit?.title && titleOnFirstPages(hit.title, fullText)) {
				console.info('[metadata-lookup] hit via arXiv', record.arxivId);
				return hit;
			}
			if (hit?.title) {
				console.info('[metadata-lookup] arXiv id names another work, passed over:', record.arxivId);
				record.arxivId = null;
			}
		}
		const queries: string[] = [];
		if (record.title && record.title.length >= 12) queries.push(titleQuery(record.title));
		const body = String(fullText ?? '');
		if (body.length > 80) queries.push(fold(body.slice(0, 300)));
		if (queries.length === 0) return null;
		const answers = await Promise.all(queries.map((q) => searchCrossrefBibliographic(q, record.authors, overrides)));
		const hits = answers.filter((a): a is BibliographicRecord & { score: number } => typeof a?.score === 'number');
		// A stable sort keeps the title query first on equal scores.
		hits.sort((x, y) => y.score - x.score);
		if (hits.length === 0) return null;
		console.info('[metadata-lookup] hit via fuzzy search, score=', hits[0].score);
		return hits[0];
	} catch (err) {
		console.warn('[metadata-lookup] failed:', err);
		return null;
	}
}

/** Outside values over heuristic ones, field by field; the score is not kept. */
export function mergeMetadata(
	heuristic: BibliographicRecord,
	outside: BibliographicRecord | null | undefined
): FullRecord {
	const merged = {} as FullRecord;
	for (const key of RECORD_FIELDS) {
		const o = outside?.[key];
		(merged as unknown as Record<string, unknown>)[key] = o !== undefined && o !== null ? o : (heuristic[key] ?? null);
	}
	return merged;
}
