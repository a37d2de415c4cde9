// Literature search through the Crossref REST API's bibliographic query:
// one page of distinct research works with the best link to open.
import { cutNames, OUTSIDE_LIMITS, outsideText } from '$lib/data';
import { discoverServices, doiLink, getJson, type DiscoverServices } from './services';

export type UrlKind = 'pdf' | 'doi' | 'details';

export interface DiscoverResult {
	paperId: string;
	title: string;
	authors: string[];
	year: number | null;
	venue: string | null;
	abstract: string | null;
	citationCount: number | null;
	url: string;
	urlKind: UrlKind;
}

export interface CrossrefSearchPage {
	papers: DiscoverResult[];
	nextOffset: number;
	hasMore: boolean;
}

/** A work as the service lists it; only the fields read here. */
export interface CrossrefWork {
	type?: string;
	DOI?: string;
	title?: string[];
	author?: { name?: string; given?: string; family?: string }[];
	'container-title'?: string[];
	publisher?: string;
	abstract?: string;
	'is-referenced-by-count'?: number;
	URL?: string;
	link?: { URL?: string; 'content-type'?: string }[];
	[date: string]: unknown;
}

export const KEPT_WORK_TYPES = new Set([
	'journal-article',
	'proceedings-article',
	'book-chapter',
	'posted-content',
	'monograph',
	'reference-entry',
	'report'
]);

export const OPEN_ACCESS_DOI_PREFIXES = [
	'10.48550',
	'10.1101',
	'10.26434',
	'10.31219',
	'10.31234',
	'10.1371',
	'10.3390',
	'10.1186',
	'10.7554',
	'10.7717',
	'10.12688',
	'10.21105',
	'10.5194',
	'10.1093/pnasnexus'
];

const FETCH_ROWS = 20;
const MAX_FETCHES = 5;
const QUERY_MAX = 300;

const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const firstStr = (v: unknown): string => (Array.isArray(v) ? str(v[0]) : '');
const firstOf = (v: unknown): unknown => (Array.isArray(v) ? v[0] : undefined);

/** Lower case, white-space runs as single spaces, trimmed. */
export function foldKey(text: string): string {
	return text.toLowerCase().replace(/\s+/g, ' ').trim();
}

export function isKeptWork(work: CrossrefWork): boolean {
	const type = str(work.type).toLowerCase();
	if (type !== '' && !KEPT_WORK_TYPES.has(type)) return false;
	const doi = str(work.DOI).toLowerCase();
	if (/\.s\d{1,4}(?:[._-]|$)/.test(doi) || /\/supp[-_]/.test(doi)) return false;
	const title = firstStr(work.title).toLowerCase();
	if (title.startsWith('supporting information')) return false;
	if (/^supplementary (?:material|information|data)\b/.test(title)) return false;
	return true;
}

function isSupplementUrl(url: string): boolean {
	return /supp(?:orting|lement)/i.test(url) || /[_-]si[_-]/i.test(url) || /\/suppl_file\//i.test(url);
}

/** The work's PDF link, preferring one that is not a supplement. */
export function pickPdfLink(work: CrossrefWork): string | null {
	const pdfs = (Array.isArray(work.link) ? work.link : [])
		.filter((l) => l && str(l['content-type']).toLowerCase() === 'application/pdf')
		.map((l) => str(l.URL))
		.filter((u) => u !== '');
	return pdfs.find((u) => !isSupplementUrl(u)) ?? pdfs[0] ?? null;
}

const DATE_FIELDS = ['published-print', 'published-online', 'published', 'issued', 'created'];

export function workYear(work: CrossrefWork): number | null {
	for (const field of DATE_FIELDS) {
		const parts = (work[field] as { 'date-parts'?: unknown[][] } | undefined)?.['date-parts'];
		const year = Array.isArray(parts) && Array.isArray(parts[0]) ? parts[0][0] : undefined;
		if (typeof year === 'number' && year >= 1800 && year <= 2100) return year;
	}
	return null;
}

function authorNames(authors: CrossrefWork['author']): string[] {
	const out: string[] = [];
	for (const a of Array.isArray(authors) ? authors : []) {
		if (!a) continue;
		const name = outsideText(a.name);
		if (name) {
			out.push(name);
			continue;
		}
		const joined = [outsideText(a.given), outsideText(a.family)].filter(Boolean).join(' ');
		if (joined) out.push(joined);
	}
	return cutNames(out);
}

export function toDiscoverResult(
	work: CrossrefWork,
	services: Pick<DiscoverServices, 'doiResolverBaseUrl' | 'crossrefSearchSiteUrl'> = discoverServices()
): DiscoverResult {
	const doi = str(work.DOI);
	let url: string;
	let urlKind: UrlKind;
	if (doi) {
		const lower = doi.toLowerCase();
		const pdf = OPEN_ACCESS_DOI_PREFIXES.some((p) => lower.startsWith(p)) ? pickPdfLink(work) : null;
		if (pdf) {
			url = pdf;
			urlKind = 'pdf';
		} else {
			url = doiLink(services, doi);
			urlKind = 'doi';
		}
	} else {
		url = str(work.URL) || services.crossrefSearchSiteUrl;
		urlKind = 'details';
	}
	const count = work['is-referenced-by-count'];
	return {
		paperId: doi || url,
		title: outsideText(firstOf(work.title), OUTSIDE_LIMITS.title) ?? '(untitled)',
		authors: authorNames(work.author),
		year: workYear(work),
		venue:
			outsideText(firstOf(work['container-title']), OUTSIDE_LIMITS.venue) ??
			outsideText(work.publisher, OUTSIDE_LIMITS.venue),
		abstract: outsideText(work.abstract),
		citationCount: typeof count === 'number' ? count : null,
		url,
		urlKind
	};
}

function crossrefStatusError(status: number): Error {
	if (status === 429) return new Error('CrossRef is rate-limiting right now. Try again in a few seconds.');
	return new Error(`Search failed (${status})`);
}

/** One page of up to `size` distinct kept works, starting at `offset` in the service's list. */
export async function searchCrossref(
	query: string,
	size = 10,
	offset = 0,
	over: Partial<DiscoverServices> = {}
): Promise<CrossrefSearchPage> {
	const q = query.trim();
	if (q === '') return { papers: [], nextOffset: offset, hasMore: false };
	const services = discoverServices(over);
	const rows = Math.max(size, FETCH_ROWS);
	const papers: DiscoverResult[] = [];
	const seen = new Set<string>();
	let position = offset;
	let total = Infinity;
	for (let fetches = 0; fetches < MAX_FETCHES && papers.length < size && position < total; fetches++) {
		const params = new URLSearchParams();
		params.set('query.bibliographic', q.slice(0, QUERY_MAX));
		params.set('rows', String(rows));
		params.set('offset', String(position));
		params.set('mailto', services.contactEmail);
		const body = (await getJson(
			services,
			`${services.crossrefApiBaseUrl}/works?${params}`,
			crossrefStatusError,
			'CrossRef did not answer in time. Try again in a few seconds.',
			'Search failed (unreadable answer)'
		)) as { message?: { items?: unknown; 'total-results'?: unknown } } | null;
		const message = body?.message;
		const reported = message?.['total-results'];
		total = typeof reported === 'number' ? reported : 0;
		const items = Array.isArray(message?.items) ? (message.items as CrossrefWork[]) : [];
		if (items.length === 0) {
			position += rows;
			break;
		}
		for (const work of items) {
			position++;
			if (!work || typeof work !== 'object' || !isKeptWork(work)) continue;
			const result = toDiscoverResult(work, services);
			const key = foldKey(result.title);
			if (seen.has(key)) continue;
			seen.add(key);
			papers.push(result);
			if (papers.length >= size) break;
		}
	}
	return { papers, nextOffset: position, hasMore: position < total };
}
