// Crossref REST API stand-in: works by DOI and the bibliographic search,
// with the answer shapes of the real service (`message`, `items`,
// `total-results`). The test gives the works; `search` picks the hits for a
// query (all works, in order, when absent).
import { startFake } from './service.mjs';

/**
 * @param {{ port?: number, works?: Record<string, unknown>[],
 *   search?: (params: URLSearchParams) => Record<string, unknown>[] }} options
 */
export function startCrossref({ port = 0, works = [], search } = {}) {
	const state = { works };
	const fake = startFake({
		port,
		handle(_req, url) {
			const byDoi = /^\/works\/(.+)$/.exec(url.pathname);
			if (byDoi) {
				const doi = decodeURIComponent(byDoi[1]).toLowerCase();
				const work = state.works.find((w) => String(w.DOI ?? '').toLowerCase() === doi);
				if (!work) return { status: 404, text: 'Resource not found.' };
				return { json: { status: 'ok', 'message-type': 'work', 'message-version': '1.0.0', message: work } };
			}
			if (url.pathname === '/works') {
				const hits = search ? search(url.searchParams) : state.works;
				const rows = Number(url.searchParams.get('rows') ?? 20);
				const offset = Number(url.searchParams.get('offset') ?? 0);
				return {
					json: {
						status: 'ok',
						'message-type': 'work-list',
						'message-version': '1.0.0',
						message: {
							'total-results': hits.length,
							'items-per-page': rows,
							items: hits.slice(offset, offset + rows)
						}
					}
				};
			}
			return { status: 404, text: 'Resource not found.' };
		}
	});
	return fake.then((f) => Object.assign(f, { state }));
}
