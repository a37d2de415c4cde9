// The record of a cited reference from Crossref: by the DOI found in the reference, else by a
// bibliographic search on its text. Answers are outside text: only strings and numbers are taken
// from them, and they are shown as text. Found records are kept for the life of the page.
import { cutNames, cutText, OUTSIDE_LIMITS, outsideText } from '$lib/data';
import { fetchWithin, settings } from '$lib/shell';
import type { ReferenceEntry } from './types';

export interface CitationRecord {
	title: string;
	authors: string[];
	year: number | null;
	venue: string | null;
	abstract: string | null;
	doi: string | null;
	url: string | null;
}

/** An entry's look-up in a popover: running, found, or nothing found (null). */
export type LookupState = 'loading' | CitationRecord | null;

export interface ResolveConfig {
	crossrefApiBaseUrl: string;
	contactEmail: string;
	/** A request without an answer by then counts as a network failure. */
	timeoutMs: number;
	fetch: typeof fetch;
}

export const RESOLVE_TIMEOUT_MS = 10_000;
export const MIN_SCORE = 40;
export const MIN_QUERY_LENGTH = 20;
export const MAX_QUERY_LENGTH = 300;
const ABSTRACT_LIMIT = 600;
const ABSTRACT_CUT = 580;

function config(overrides?: Partial<ResolveConfig>): ResolveConfig {
	return {
		crossrefApiBaseUrl: settings.crossrefApiBaseUrl,
		contactEmail: settings.contactEmail,
		timeoutMs: RESOLVE_TIMEOUT_MS,
		fetch: (...args) => globalThis.fetch(...args),
		...overrides
	};
}

const base = (url: string) => url.replace(/\/+$/, '');
const collapse = (s: string) => s.replace(/\s+/g, ' ').trim();

/** A trimmed string, or null for anything else or an empty one. */
function trimmed(v: unknown): string | null {
	if (typeof v !== 'string') return null;
	const s = v.trim();
	return s === '' ? null : s;
}

const firstOf = (v: unknown): unknown => (Array.isArray(v) ? v[0] : undefined);
const record = (v: unknown): Record<string, unknown> | null =>
	v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

// ---------------------------------------------------------------- the page-wide cache

type Cache = Map<string, CitationRecord | null>;

/** Shared by every popover and paper; null marks a look-up the service answered with nothing. */
export function resolveCache(): Cache {
	const w = globalThis as { __lumoraCiteResolveCache?: Cache };
	return (w.__lumoraCiteResolveCache ??= new Map());
}

export function cacheKey(entry: ReferenceEntry): string {
	return entry.doi ? `doi:${entry.doi.toLowerCase()}` : `raw:${entry.text.slice(0, 100)}`;
}

/** The cached look-up of an entry: a record, null (nothing found) or undefined (not looked up yet). */
export function cachedLookup(entry: ReferenceEntry): CitationRecord | null | undefined {
	const cache = resolveCache();
	const key = cacheKey(entry);
	return cache.has(key) ? (cache.get(key) ?? null) : undefined;
}

// ---------------------------------------------------------------- mapping a work

function year(work: Record<string, unknown>): number | null {
	for (const field of ['published-print', 'published-online', 'issued']) {
		const n = firstOf(firstOf(record(work[field])?.['date-parts']));
		if (typeof n === 'number' && Number.isInteger(n) && n >= 1800 && n <= 2100) return n;
	}
	return null;
}

/** Plain text, and a long text cut with "…". */
export function cleanAbstract(raw: unknown): string | null {
	const plain = outsideText(raw);
	if (plain === null) return null;
	return plain.length > ABSTRACT_LIMIT ? `${cutText(plain, ABSTRACT_CUT)}…` : plain;
}

function author(v: unknown): string | null {
	const a = record(v);
	if (!a) return null;
	const name = outsideText(a.name);
	if (name) return name;
	const parts = [outsideText(a.given), outsideText(a.family)].filter((p): p is string => p !== null);
	return parts.length ? parts.join(' ') : null;
}

export function mapCrossrefWork(work: Record<string, unknown>): CitationRecord {
	const authors = Array.isArray(work.author) ? work.author : [];
	return {
		title: outsideText(firstOf(work.title), OUTSIDE_LIMITS.title) ?? '(untitled)',
		authors: cutNames(authors.map(author).filter((a): a is string => a !== null)),
		year: year(work),
		venue:
			outsideText(firstOf(work['container-title']), OUTSIDE_LIMITS.venue) ??
			outsideText(work.publisher, OUTSIDE_LIMITS.venue),
		abstract: cleanAbstract(work.abstract),
		doi: trimmed(work.DOI),
		url: typeof work.URL === 'string' && work.URL !== '' ? work.URL : null
	};
}

/** Up to four names; with more, the first three and how many were left out. */
export function authorLine(authors: readonly string[]): string {
	if (authors.length <= 4) return authors.join(', ');
	return `${authors.slice(0, 3).join(', ')} … (+${authors.length - 3})`;
}

// ---------------------------------------------------------------- requests

export function workUrl(doi: string, cfg: Pick<ResolveConfig, 'crossrefApiBaseUrl' | 'contactEmail'>): string {
	return `${base(cfg.crossrefApiBaseUrl)}/works/${encodeURIComponent(doi)}?${new URLSearchParams({ mailto: cfg.contactEmail })}`;
}

export function searchUrl(query: string, cfg: Pick<ResolveConfig, 'crossrefApiBaseUrl' | 'contactEmail'>): string {
	const q = new URLSearchParams([
		['query.bibliographic', query],
		['rows', '1'],
		['mailto', cfg.contactEmail]
	]);
	return `${base(cfg.crossrefApiBaseUrl)}/works?${q}`;
}

/** The text a reference is searched by; null when it is too short to find anything. */
export function searchQuery(text: string): string | null {
	const q = collapse(text).slice(0, MAX_QUERY_LENGTH);
	return q.length < MIN_QUERY_LENGTH ? null : q;
}

// A reply with its parsed body, a status outside 2xx, or null for no usable answer (network, time
// limit, unreadable body). The time limit covers the body as well.
type Reply = { ok: true; body: unknown } | { ok: false; status: number } | null;

async function getJson(url: string, cfg: ResolveConfig): Promise<Reply> {
	try {
		const r = await fetchWithin(
			url,
			{ method: 'GET', headers: { accept: 'application/json' } },
			cfg.timeoutMs,
			cfg.fetch
		);
		return r.ok ? { ok: true, body: JSON.parse(r.text) } : { ok: false, status: r.status };
	} catch {
		return null;
	}
}

// What a look-up found, and whether the answer may be remembered (failures to reach the service are not).
type Outcome = { found: CitationRecord | null; keep: boolean };
const NOT_REACHED: Outcome = { found: null, keep: false };
const NOTHING: Outcome = { found: null, keep: true };

async function bibliographic(entry: ReferenceEntry, cfg: ResolveConfig): Promise<Outcome> {
	const query = searchQuery(entry.text);
	if (query === null) return NOT_REACHED;
	const reply = await getJson(searchUrl(query, cfg), cfg);
	if (!reply) return NOT_REACHED;
	if (!reply.ok) return NOTHING;
	const items = record(record(reply.body)?.message)?.items;
	const hit = record(firstOf(items));
	if (!hit) return NOTHING;
	const score = typeof hit.score === 'number' ? hit.score : 0;
	if (!(score >= MIN_SCORE)) return NOTHING;
	return { found: mapCrossrefWork(hit), keep: true };
}

async function byDoi(entry: ReferenceEntry, doi: string, cfg: ResolveConfig): Promise<Outcome> {
	const reply = await getJson(workUrl(doi, cfg), cfg);
	if (!reply) return NOT_REACHED;
	// Crossref does not know every DOI (or the DOI took in words after it): try the text instead.
	if (!reply.ok) return bibliographic(entry, cfg);
	const work = record(record(reply.body)?.message);
	return work ? { found: mapCrossrefWork(work), keep: true } : NOTHING;
}

/**
 * The record of a reference, from the cache or from Crossref; null when nothing was found. The
 * answer is cached under the entry's key even when nobody waits for it any more.
 */
export async function resolveEntry(
	entry: ReferenceEntry,
	overrides?: Partial<ResolveConfig>
): Promise<CitationRecord | null> {
	const cached = cachedLookup(entry);
	if (cached !== undefined) return cached;
	const cfg = config(overrides);
	const outcome = entry.doi ? await byDoi(entry, entry.doi, cfg) : await bibliographic(entry, cfg);
	if (outcome.keep) resolveCache().set(cacheKey(entry), outcome.found);
	return outcome.found;
}
