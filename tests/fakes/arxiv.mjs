// arXiv query API stand-in: GET /api/query?id_list=<ids> answers an Atom
// feed in the real service's shape, one entry per known id (an unknown id
// gives a feed without entries, as the real service does).
import { startFake } from './service.mjs';

/**
 * @typedef {{ id: string, title: string, summary?: string, published?: string,
 *   authors?: string[], journalRef?: string, doi?: string, version?: number }} ArxivEntry
 */

const escapeXml = (s) =>
	String(s).replace(/[<>&"']/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' })[c]);

/** @param {ArxivEntry} e */
export function atomEntry(e) {
	const v = e.version ?? 1;
	const published = e.published ?? '2017-06-12T17:57:34Z';
	const lines = [
		'  <entry>',
		`    <id>http://arxiv.org/abs/${escapeXml(e.id)}v${v}</id>`,
		`    <updated>${escapeXml(published)}</updated>`,
		`    <published>${escapeXml(published)}</published>`,
		`    <title>${escapeXml(e.title)}</title>`,
		`    <summary>${escapeXml(e.summary ?? '')}</summary>`,
		...(e.authors ?? []).map((n) => `    <author>\n      <name>${escapeXml(n)}</name>\n    </author>`),
		...(e.doi
			? [
					`    <arxiv:doi xmlns:arxiv="http://arxiv.org/schemas/atom">${escapeXml(e.doi)}</arxiv:doi>`,
					`    <link title="doi" href="http://dx.doi.org/${escapeXml(e.doi)}" rel="related"/>`
				]
			: []),
		...(e.journalRef
			? [
					`    <arxiv:journal_ref xmlns:arxiv="http://arxiv.org/schemas/atom">${escapeXml(e.journalRef)}</arxiv:journal_ref>`
				]
			: []),
		`    <link href="http://arxiv.org/abs/${escapeXml(e.id)}v${v}" rel="alternate" type="text/html"/>`,
		`    <link title="pdf" href="http://arxiv.org/pdf/${escapeXml(e.id)}v${v}" rel="related" type="application/pdf"/>`,
		'    <arxiv:primary_category xmlns:arxiv="http://arxiv.org/schemas/atom" term="cs.CL" scheme="http://arxiv.org/schemas/atom"/>',
		'  </entry>'
	];
	return lines.join('\n');
}

/** The lines every feed opens with. @param {string} query */
function feedHead(query) {
	return [
		'<?xml version="1.0" encoding="UTF-8"?>',
		'<feed xmlns="http://www.w3.org/2005/Atom">',
		`  <link href="http://arxiv.org/api/query?${escapeXml(query)}" rel="self" type="application/atom+xml"/>`,
		`  <title type="html">ArXiv Query: ${escapeXml(query)}</title>`,
		'  <id>http://arxiv.org/api/fake</id>'
	];
}

/** @param {string} query @param {ArxivEntry[]} entries */
export function atomFeed(query, entries) {
	return [
		...feedHead(query),
		'  <updated>2024-01-01T00:00:00-05:00</updated>',
		`  <opensearch:totalResults xmlns:opensearch="http://a9.com/-/spec/opensearch/1.1/">${entries.length}</opensearch:totalResults>`,
		'  <opensearch:startIndex xmlns:opensearch="http://a9.com/-/spec/opensearch/1.1/">0</opensearch:startIndex>',
		`  <opensearch:itemsPerPage xmlns:opensearch="http://a9.com/-/spec/opensearch/1.1/">${entries.length}</opensearch:itemsPerPage>`,
		...entries.map(atomEntry),
		'</feed>',
		''
	].join('\n');
}

// New-style ids have four digits after the point up to 1412 and five from 1501 on; old-style ids are
// "archive/YYMMNNN".
export function isWellFormedId(id) {
	const m = /^(\d{2})(\d{2})\.(\d{4,5})$/.exec(id);
	if (m) return Number(m[2]) >= 1 && Number(m[2]) <= 12 && m[3].length === (Number(m[1] + m[2]) >= 1501 ? 5 : 4);
	return /^[a-z-]+(?:\.[A-Z]{2})?\/\d{7}$/.test(id);
}

/** The service's answer to an id it cannot read: a feed with one error entry, status 200. */
export function errorFeed(query, id) {
	return [
		...feedHead(query),
		'  <opensearch:totalResults xmlns:opensearch="http://a9.com/-/spec/opensearch/1.1/">1</opensearch:totalResults>',
		'  <entry>',
		`    <id>http://arxiv.org/api/errors#incorrect_id_format_for_${escapeXml(id)}</id>`,
		'    <title>Error</title>',
		`    <summary>incorrect id format for ${escapeXml(id)}</summary>`,
		'    <updated>2024-01-01T00:00:00-05:00</updated>',
		`    <link href="http://arxiv.org/api/errors#incorrect_id_format_for_${escapeXml(id)}" rel="alternate" type="text/html"/>`,
		'    <author>',
		'      <name>arXiv api core</name>',
		'    </author>',
		'  </entry>',
		'</feed>',
		''
	].join('\n');
}

/** @param {{ port?: number, entries?: ArxivEntry[] }} options */
export function startArxiv({ port = 0, entries = [] } = {}) {
	const state = { entries };
	return startFake({
		port,
		handle(_req, url) {
			if (url.pathname !== '/api/query') return { status: 404, text: 'Not Found' };
			const ids = (url.searchParams.get('id_list') ?? '')
				.split(',')
				.map((s) => s.trim().replace(/v\d+$/, ''))
				.filter(Boolean);
			const malformed = ids.find((id) => !isWellFormedId(id));
			if (malformed !== undefined) {
				return { text: errorFeed(url.search.slice(1), malformed), type: 'application/atom+xml; charset=utf-8' };
			}
			const found = ids.map((id) => state.entries.find((e) => e.id === id)).filter(Boolean);
			return { text: atomFeed(url.search.slice(1), found), type: 'application/atom+xml; charset=utf-8' };
		}
	}).then((f) => Object.assign(f, { state }));
}
