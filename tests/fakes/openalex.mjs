// OpenAlex API stand-in: works by id or DOI, title search, and the `cites:`
// and `cited_by:` filters, with the answer shapes of the real service
// (`results`, `meta`, `abstract_inverted_index`, `referenced_works`,
// `cited_by_count`) and its limits (`per_page` at most 200, known `select`
// fields only). Counts requests in flight, for tests of request pacing.
import { startFake } from './service.mjs';

const ID_PREFIX = 'https://openalex.org/';
const FIELDS = new Set([
	'id',
	'doi',
	'title',
	'display_name',
	'publication_year',
	'cited_by_count',
	'authorships',
	'primary_location',
	'referenced_works',
	'abstract_inverted_index',
	'type',
	'publication_date'
]);

const fold = (s) =>
	String(s ?? '')
		.toLowerCase()
		.replace(/\s+/g, ' ')
		.trim();
const shortId = (id) => String(id ?? '').replace(/^https?:\/\/openalex\.org\//i, '');
const bareDoi = (doi) =>
	String(doi ?? '')
		.replace(/^https?:\/\/[^/]+\//i, '')
		.replace(/^doi:/i, '')
		.toLowerCase();

/** Word → positions, as the service stores abstracts. */
export function invertedIndex(text) {
	const index = {};
	text
		.split(/\s+/)
		.filter(Boolean)
		.forEach((word, i) => (index[word] ??= []).push(i));
	return index;
}

/**
 * A work record. `n` names it (id W<n>); fields override the defaults.
 * @param {number | string} n
 * @param {Record<string, unknown>} [fields]
 */
export function work(n, fields = {}) {
	const { authors, abstract, venue, references, ...rest } = /** @type {any} */ (fields);
	return {
		id: `${ID_PREFIX}W${n}`,
		doi: `https://doi.org/10.5555/w${n}`,
		title: `Work ${n}`,
		display_name: `Work ${n}`,
		publication_year: 2020,
		cited_by_count: 0,
		authorships: (authors ?? [`Author ${n}`]).map((name) => ({ author: { display_name: name } })),
		primary_location: {
			landing_page_url: `https://landing.test/W${n}`,
			source: { display_name: venue ?? 'Journal of Tests' }
		},
		referenced_works: (references ?? []).map((r) => `${ID_PREFIX}W${r}`),
		abstract_inverted_index: abstract === null ? null : invertedIndex(abstract ?? `Abstract of work ${n}`),
		...rest
	};
}

function pick(record, select) {
	if (!select) return record;
	const out = {};
	for (const f of select) if (f in record) out[f] = record[f];
	return out;
}

/**
 * @param {{ port?: number, works?: Record<string, any>[], latencyMs?: number }} [options]
 */
export async function startOpenAlex({ port = 0, works = [], latencyMs = 0 } = {}) {
	const state = { works, latencyMs };
	const counters = { inFlight: 0, maxInFlight: 0 };
	const bad = (message) => ({ status: 400, json: { error: 'Invalid query parameters error.', message } });
	const fake = await startFake({
		port,
		async handle(_req, url) {
			counters.inFlight++;
			counters.maxInFlight = Math.max(counters.maxInFlight, counters.inFlight);
			try {
				if (state.latencyMs) await new Promise((r) => setTimeout(r, state.latencyMs));
				return answer(url);
			} finally {
				counters.inFlight--;
			}
		}
	});

	function answer(url) {
		const q = url.searchParams;
		let select = null;
		if (q.has('select')) {
			select = q.get('select').split(',');
			const unknown = select.find((f) => !FIELDS.has(f));
			if (unknown) return bad(`${unknown} is not a valid select field.`);
		}
		const one = /^\/works\/(.+)$/.exec(url.pathname);
		if (one) {
			const key = decodeURIComponent(one[1]);
			const found = /^(https?:\/\/openalex\.org\/)?W\d+$/i.test(key)
				? state.works.find((w) => shortId(w.id).toLowerCase() === shortId(key).toLowerCase())
				: state.works.find((w) => w.doi && bareDoi(w.doi) === bareDoi(key));
			if (!found) return { status: 404, json: { error: 'NotFoundError', message: 'Not found' } };
			return { json: pick(found, select) };
		}
		if (url.pathname !== '/works') return { status: 404, json: { error: 'NotFoundError' } };
		const perPage = Number(q.get('per_page') ?? 25);
		if (!Number.isInteger(perPage) || perPage < 1 || perPage > 200)
			return bad('per-page parameter must be between 1 and 200');
		let hits = state.works;
		const filter = q.get('filter');
		if (filter) {
			const m = /^(cites|cited_by):(W\d+)$/i.exec(filter);
			if (!m) return bad(`${filter} is not a valid filter.`);
			const target = state.works.find((w) => shortId(w.id).toLowerCase() === m[2].toLowerCase());
			if (m[1] === 'cites') {
				hits = state.works.filter((w) =>
					(w.referenced_works ?? []).some((r) => shortId(r).toLowerCase() === m[2].toLowerCase())
				);
			} else {
				const refs = new Set((target?.referenced_works ?? []).map((r) => shortId(r).toLowerCase()));
				hits = state.works.filter((w) => refs.has(shortId(w.id).toLowerCase()));
			}
		}
		const search = q.get('search');
		if (search) {
			const s = fold(search);
			const title = (w) => fold(w.title ?? w.display_name);
			hits = [
				...hits.filter((w) => title(w) === s),
				...hits.filter((w) => title(w) !== s && title(w) !== '' && (title(w).includes(s) || s.includes(title(w))))
			];
		}
		if (q.get('sort') === 'cited_by_count:desc') {
			hits = [...hits].sort((a, b) => (b.cited_by_count ?? 0) - (a.cited_by_count ?? 0));
		}
		return {
			json: {
				meta: { count: hits.length, db_response_time_ms: 1, page: 1, per_page: perPage },
				results: hits.slice(0, perPage).map((w) => pick(w, select)),
				group_by: []
			}
		};
	}

	const resetLog = fake.reset;
	return Object.assign(fake, {
		state,
		counters,
		reset() {
			resetLog();
			counters.maxInFlight = 0;
		}
	});
}
