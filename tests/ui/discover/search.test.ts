import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startCrossref } from '../../fakes/crossref.mjs';
import {
	isKeptWork,
	pickPdfLink,
	searchCrossref,
	toDiscoverResult,
	workYear,
	type CrossrefWork
} from '$lib/discover/search';
import { discoverServices } from '$lib/discover/services';

const SERVICES = {
	doiResolverBaseUrl: 'https://resolver.test',
	crossrefSearchSiteUrl: 'https://search.test/',
	contactEmail: 'team@lumora.example'
};

const work = (i: number, extra: Partial<CrossrefWork> = {}): CrossrefWork => ({
	type: 'journal-article',
	DOI: `10.5555/w${i}`,
	title: [`Work number ${i}`],
	author: [{ given: 'Ada', family: `Author${i}` }],
	'container-title': ['Journal of Tests'],
	issued: { 'date-parts': [[2020]] },
	'is-referenced-by-count': i,
	...extra
});
const dataset = (i: number) => work(i, { type: 'dataset' });

let crossref: Awaited<ReturnType<typeof startCrossref>>;
const search = (q: string, size?: number, offset?: number) =>
	searchCrossref(q, size, offset, { ...SERVICES, crossrefApiBaseUrl: crossref.url });
const offsets = () =>
	crossref.log.map((r: { params: [string, string][] }) => Number(new URLSearchParams(r.params).get('offset')));

beforeAll(async () => {
	crossref = await startCrossref();
});
afterAll(() => crossref.close());
beforeEach(() => {
	crossref.reset();
	crossref.state.works = [];
});

describe('paging and the next offset', () => {
	it('a blank query answers at once without a request', async () => {
		expect(await search('   ', 10, 40)).toEqual({ papers: [], nextOffset: 40, hasMore: false });
		expect(crossref.log).toHaveLength(0);
	});

	it('sends the trimmed query, cut to 300 characters, with rows, offset and contact in that order', async () => {
		crossref.state.works = [work(1)];
		await search(`  ${'x'.repeat(310)}  `, 10, 7);
		const [req] = crossref.log;
		expect(req.path).toBe('/works');
		expect(req.params.map(([k]: [string, string]) => k)).toEqual(['query.bibliographic', 'rows', 'offset', 'mailto']);
		expect(Object.fromEntries(req.params)).toEqual({
			'query.bibliographic': 'x'.repeat(300),
			rows: '20',
			offset: '7',
			mailto: 'team@lumora.example'
		});
		expect(req.headers.accept).toBe('application/json');
	});

	it.each([
		{
			name: '20 distinct kept works: the first 10 with one request',
			works: Array.from({ length: 40 }, (_, i) => work(i)),
			offset: 0,
			expect: { count: 10, nextOffset: 10, hasMore: true, requests: [0] }
		},
		{
			name: 'from offset 20 the next page starts at 30',
			works: Array.from({ length: 40 }, (_, i) => work(i)),
			offset: 20,
			expect: { count: 10, nextOffset: 30, hasMore: true, requests: [20] }
		},
		{
			name: '100 results with 4 keepable: five requests, those four',
			works: Array.from({ length: 100 }, (_, i) => (i % 25 === 3 ? work(i) : dataset(i))),
			offset: 0,
			expect: { count: 4, nextOffset: 100, hasMore: false, requests: [0, 20, 40, 60, 80] }
		},
		{
			name: 'never more than five requests, even with more results left',
			works: Array.from({ length: 200 }, (_, i) => (i === 150 ? work(i) : dataset(i))),
			offset: 0,
			expect: { count: 0, nextOffset: 100, hasMore: true, requests: [0, 20, 40, 60, 80] }
		},
		{
			name: 'the page fills inside the second fetch: the offset is just after the last work examined',
			works: Array.from({ length: 60 }, (_, i) => (i < 20 ? (i < 6 ? work(i) : dataset(i)) : work(i))),
			offset: 0,
			expect: { count: 10, nextOffset: 24, hasMore: true, requests: [0, 20] }
		},
		{
			name: 'an empty answer past the end advances by the rows count',
			works: Array.from({ length: 5 }, (_, i) => work(i)),
			offset: 60,
			expect: { count: 0, nextOffset: 80, hasMore: false, requests: [60] }
		}
	])('$name', async (c) => {
		crossref.state.works = c.works;
		const page = await search('anything', 10, c.offset);
		expect({
			count: page.papers.length,
			nextOffset: page.nextOffset,
			hasMore: page.hasMore,
			requests: offsets()
		}).toEqual(c.expect);
	});

	it('an empty answer before the total is reached moves on by 20 and stops', async () => {
		crossref.script('/works?', { json: { message: { 'total-results': 500, items: [] } } });
		expect(await search('q', 10, 0)).toEqual({ papers: [], nextOffset: 20, hasMore: true });
		expect(crossref.log).toHaveLength(1);
	});

	it('without total-results there is no next page', async () => {
		crossref.script('/works?', { json: { message: { items: [work(1), work(2)] } } });
		const page = await search('q');
		expect(page.papers.map((p) => p.title)).toEqual(['Work number 1', 'Work number 2']);
		expect(page.hasMore).toBe(false);
		expect(page.nextOffset).toBe(2);
	});

	it('repeated titles, differing in case and spacing, are listed once per call', async () => {
		crossref.state.works = [
			work(1, { title: ['Deep Learning'] }),
			work(2, { title: ['deep  learning '] }),
			work(3, { title: ['Deep learning for proteins'] })
		];
		const page = await search('deep');
		expect(page.papers.map((p) => p.paperId)).toEqual(['10.5555/w1', '10.5555/w3']);
	});
});

describe('which works are kept', () => {
	it.each<[string, Partial<CrossrefWork>, boolean]>([
		['a journal article', {}, true],
		['a dataset', { type: 'dataset' }, false],
		['a work with no type', { type: undefined }, true],
		['a type in upper case', { type: 'Posted-Content' }, true],
		['a supplementary-file DOI', { DOI: '10.1021/acs.jpcb.1c01234.s001' }, false],
		['the same DOI without the supplement', { DOI: '10.1021/acs.jpcb.1c01234' }, true],
		['.s followed by five digits is no supplement', { DOI: '10.1021/x.s00012' }, true],
		['.s0001 followed by a dash', { DOI: '10.1021/x.s0001-a' }, false],
		['a /supp_ DOI', { DOI: '10.1000/supp_1234' }, false],
		['"Supplementary Material for …"', { title: ['Supplementary Material for Deep nets'] }, false],
		['"Supplementary data" at the end', { title: ['Supplementary Data'] }, false],
		['"Supplementary materials" runs on past the word', { title: ['Supplementary materials of x'] }, true],
		['"Supporting Information"', { title: ['Supporting Information: methods'] }, false],
		['a title that only mentions supplements', { title: ['On supplementary material'] }, true]
	])('%s → %s', (_name, extra, kept) => {
		expect(isKeptWork(work(1, extra))).toBe(kept);
	});
});

describe('the link of a result', () => {
	const pdf = (URL: string) => ({ URL, 'content-type': 'application/pdf' });
	it.each<[string, Partial<CrossrefWork>, string, string]>([
		[
			'an open-access DOI with a PDF link',
			{
				DOI: '10.1371/journal.pone.1',
				link: [{ URL: 'https://x.test/page', 'content-type': 'text/html' }, pdf('https://x.test/a.pdf')]
			},
			'https://x.test/a.pdf',
			'pdf'
		],
		[
			'the supplement is passed over for the paper itself',
			{ DOI: '10.1101/2020.1', link: [pdf('https://x.test/media-1-supplement.pdf'), pdf('https://x.test/full.pdf')] },
			'https://x.test/full.pdf',
			'pdf'
		],
		[
			'only a supplement PDF: that one',
			{ DOI: '10.1101/2020.1', link: [pdf('https://x.test/a_si_1.pdf')] },
			'https://x.test/a_si_1.pdf',
			'pdf'
		],
		[
			'an open-access DOI with no PDF link',
			{ DOI: '10.1101/2020.1', link: [] },
			'https://resolver.test/10.1101%2F2020.1',
			'doi'
		],
		[
			'a content type in upper case still counts',
			{ DOI: '10.1093/pnasnexus/pgad1', link: [{ URL: 'https://x.test/p.pdf', 'content-type': 'Application/PDF' }] },
			'https://x.test/p.pdf',
			'pdf'
		],
		[
			'another publisher gets the resolver link even with a PDF',
			{ DOI: '10.1021/acs.1', link: [pdf('https://x.test/a.pdf')] },
			'https://resolver.test/10.1021%2Facs.1',
			'doi'
		],
		['no DOI: its own URL', { DOI: undefined, URL: 'https://elsewhere.test/w' }, 'https://elsewhere.test/w', 'details'],
		['neither DOI nor URL: the search site', { DOI: undefined }, 'https://search.test/', 'details']
	])('%s', (_name, extra, url, kind) => {
		const r = toDiscoverResult(work(1, extra), discoverServices(SERVICES));
		expect([r.url, r.urlKind]).toEqual([url, kind]);
		expect(r.paperId).toBe(extra.DOI ?? url);
	});

	it('pickPdfLink with several supplements takes the first', () => {
		expect(
			pickPdfLink(work(1, { link: [pdf('https://x.test/suppl_file/a.pdf'), pdf('https://x.test/Supporting.pdf')] }))
		).toBe('https://x.test/suppl_file/a.pdf');
		expect(pickPdfLink(work(1, { link: [{ URL: 'https://x.test/a' }] }))).toBeNull();
	});
});

describe('the fields of a result', () => {
	it('reads names, venue, abstract and counts', () => {
		const r = toDiscoverResult(
			{
				DOI: ' 10.5555/abc ',
				title: ['  A title  ', 'Second title'],
				author: [
					{ name: ' The Consortium ' },
					{ given: ' Ada ', family: 'Lovelace' },
					{ family: 'Turing' },
					{ given: '', family: ' ' }
				],
				'container-title': [],
				publisher: ' Pub ',
				abstract: '<jats:p>Deep <JATS:italic>nets</JATS:italic>\n  learn.</jats:p><b>x</b>',
				'is-referenced-by-count': 0
			},
			discoverServices(SERVICES)
		);
		expect(r).toEqual({
			paperId: '10.5555/abc',
			title: 'A title',
			authors: ['The Consortium', 'Ada Lovelace', 'Turing'],
			year: null,
			venue: 'Pub',
			abstract: 'Deep nets learn. x',
			citationCount: 0,
			url: 'https://resolver.test/10.5555%2Fabc',
			urlKind: 'doi'
		});
	});

	it('takes markup out of titles, venues, names and abstracts, and cuts them', () => {
		const r = toDiscoverResult(
			{
				DOI: '10.1/x',
				title: ['Water: H<sub>2</sub>O &amp; <b>Bold</b> ' + 't'.repeat(2000)],
				author: [{ given: 'Zo&euml;', family: '<scp>Ng</scp>' }],
				'container-title': ['<i>J. Tests</i>'],
				abstract: '<jats:p>H<jats:sub>2</jats:sub>O &lt; 5 &#x3b1;</jats:p>'
			},
			discoverServices(SERVICES)
		);
		expect(r.title).toBe(`Water: H2O & Bold ${'t'.repeat(982)}`);
		expect([r.authors, r.venue, r.abstract]).toEqual([['Zoë Ng'], 'J. Tests', 'H2O < 5 α']);
	});

	it('a work without title, venue or abstract', () => {
		const r = toDiscoverResult({ DOI: '10.1/x' }, discoverServices(SERVICES));
		expect([r.title, r.venue, r.abstract, r.citationCount, r.authors]).toEqual(['(untitled)', null, null, null, []]);
	});

	it.each<[string, Partial<CrossrefWork>, number | null]>([
		[
			'print before online',
			{ 'published-print': { 'date-parts': [[2019]] }, 'published-online': { 'date-parts': [[2018]] } },
			2019
		],
		[
			'a year out of range is passed over',
			{ 'published-print': { 'date-parts': [[3000]] }, issued: { 'date-parts': [[2001, 4]] } },
			2001
		],
		['created as the last resort', { created: { 'date-parts': [[1999, 1, 1]] } }, 1999],
		['a text year does not count', { issued: { 'date-parts': [['2001']] } }, null],
		['1800 is kept', { issued: { 'date-parts': [[1800]] } }, 1800],
		['none', {}, null]
	])('year: %s', (_n, dates, year) => {
		expect(workYear({ ...dates })).toBe(year);
	});
});

describe('failures', () => {
	it.each([
		[429, 'CrossRef is rate-limiting right now. Try again in a few seconds.'],
		[503, 'Search failed (503)'],
		[404, 'Search failed (404)']
	])('status %i', async (status, message) => {
		crossref.script('/works?', { status, text: 'no' });
		await expect(search('q')).rejects.toThrow(message);
	});

	it('an error in a later fetch discards the works of earlier ones', async () => {
		crossref.state.works = Array.from({ length: 60 }, (_, i) => (i < 20 ? dataset(i) : work(i)));
		crossref.script(/offset=20/, { status: 500 });
		await expect(search('q')).rejects.toThrow('Search failed (500)');
		expect(offsets()).toEqual([0, 20]);
	});

	it('a body that is not JSON fails as an unreadable answer, not with the parse error', async () => {
		crossref.script('/works?', { text: '<html>', type: 'text/html' });
		await expect(search('q')).rejects.toThrow(/^Search failed \(unreadable answer\)$/);
	});

	it('an answer that never comes fails after the time limit', async () => {
		crossref.script('/works?', { never: true });
		await expect(
			searchCrossref('q', 10, 0, { ...SERVICES, crossrefApiBaseUrl: crossref.url, timeoutMs: 150 })
		).rejects.toThrow('CrossRef did not answer in time. Try again in a few seconds.');
	});
});
