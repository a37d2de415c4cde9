// @vitest-environment node
// Outside look-ups against in-process stand-ins of Crossref and arXiv that answer the real formats.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startCrossref } from '../../../fakes/crossref.mjs';
import { startArxiv } from '../../../fakes/arxiv.mjs';
import { startFake } from '../../../fakes/service.mjs';
import {
	arxivQueryUrl,
	crossrefSearchUrl,
	crossrefWorkUrl,
	crossrefYear,
	formatAuthorList,
	lookupArxivById,
	lookupCrossrefByDoi,
	lookupExternalMetadata,
	mergeMetadata,
	parseArxivAtom,
	searchCrossrefBibliographic,
	titleOnFirstPages,
	type LookupConfig
} from '$lib/library/import/lookup';
import { settings } from '$lib/shell';

type Fake = Awaited<ReturnType<typeof startCrossref>>;
type ArxivFake = Awaited<ReturnType<typeof startArxiv>>;

let crossref: Fake;
let arxiv: ArxivFake;
let cfg: Partial<LookupConfig>;

const work = (over: Record<string, unknown> = {}) => ({
	DOI: '10.1234/known',
	title: ['A Known Work'],
	author: [
		{ given: 'Ada', family: 'Lovelace' },
		{ given: 'Charles', family: 'Babbage' }
	],
	'container-title': ['Journal of Engines'],
	publisher: 'Engine Press',
	'published-print': { 'date-parts': [[2019, 3]] },
	abstract: '<jats:p>An  <jats:italic>abstract</jats:italic>\n with markup.</jats:p>',
	...over
});

const hit = (title: string, score?: number) => ({
	...work({ title: [title], DOI: `10.9/${title}` }),
	...(score === undefined ? {} : { score })
});

const requests = () => crossref.log.map((r) => r.path + r.query);

beforeAll(async () => {
	crossref = await startCrossref();
	arxiv = await startArxiv();
	cfg = {
		crossrefApiBaseUrl: crossref.url,
		arxivApiBaseUrl: arxiv.url,
		contactEmail: 'me@lumora.example',
		timeoutMs: 400
	};
});
afterAll(async () => {
	await crossref?.close();
	await arxiv?.close();
});
beforeEach(() => {
	crossref.reset();
	arxiv.reset();
	crossref.state.works = [];
	arxiv.state.entries = [];
	vi.spyOn(console, 'info').mockImplementation(() => {});
});

describe('URLs', () => {
	const c = { crossrefApiBaseUrl: 'http://h/api/', arxivApiBaseUrl: 'http://a', contactEmail: 'x+y@z.example' };
	it.each([
		[
			'a slash inside a DOI is encoded',
			crossrefWorkUrl('10.1000/a/b', c),
			'http://h/api/works/10.1000%2Fa%2Fb?mailto=x%2By%40z.example'
		],
		[
			'query and fragment characters stay in the segment',
			crossrefWorkUrl('10.1000/a?b#c d', c),
			'http://h/api/works/10.1000%2Fa%3Fb%23c%20d?mailto=x%2By%40z.example'
		],
		[
			'a DOI cannot climb out of the path',
			crossrefWorkUrl('../../admin', c),
			'http://h/api/works/..%2F..%2Fadmin?mailto=x%2By%40z.example'
		],
		[
			'an arXiv id goes through the query encoder',
			arxivQueryUrl('1706.03762&max_results=1', c),
			'http://a/api/query?id_list=1706.03762%26max_results%3D1'
		],
		[
			'search parameters in order',
			crossrefSearchUrl('deep nets & more', 'A. B', c),
			'http://h/api/works?query.bibliographic=deep+nets+%26+more&rows=3&mailto=x%2By%40z.example&query.author=A.+B'
		],
		[
			'no author parameter without authors',
			crossrefSearchUrl('deep nets', null, c),
			'http://h/api/works?query.bibliographic=deep+nets&rows=3&mailto=x%2By%40z.example'
		]
	])('%s', (_why, got, want) => {
		expect(got).toBe(want);
	});

	it('authors are cut to 200 characters', () => {
		const url = new URL(crossrefSearchUrl('deep nets here', 'a'.repeat(300), c));
		expect(url.searchParams.get('query.author')).toBe('a'.repeat(200));
	});
});

describe('formatting', () => {
	const n = (count: number) => Array.from({ length: count }, (_, i) => ({ given: 'G' + i, family: 'F' + i }));
	it.each([
		['null', null, null],
		['empty', [], null],
		['one', n(1), 'G0 F0'],
		['two', n(2), 'G0 F0 and G1 F1'],
		['three', n(3), 'G0 F0, G1 F1, G2 F2'],
		['six', n(6), 'G0 F0, G1 F1, G2 F2, G3 F3, G4 F4, G5 F5'],
		['seven', n(7), 'G0 F0, G1 F1, G2 F2, G3 F3, G4 F4, G5 F5, et al.'],
		['family only and empty names dropped', [{ family: 'Curie' }, { given: '', family: '' }, {}], 'Curie'],
		['nothing but empty names', [{ given: '' }, {}], null],
		[
			'parts that are not text are dropped',
			[
				{ given: 42, family: 'Noether' },
				{ given: 'Emmy', family: { x: 1 } }
			],
			'Noether and Emmy'
		]
	])('author list: %s', (_why, names, want) => {
		expect(formatAuthorList(names as never)).toBe(want);
	});

	it.each([
		['print first', { 'published-print': { 'date-parts': [[2001]] }, created: { 'date-parts': [[1999]] } }, 2001],
		['online when print is missing', { 'published-online': { 'date-parts': [[2002, 1]] } }, 2002],
		['created last', { created: { 'date-parts': [[2003]] } }, 2003],
		[
			'out of range is passed over',
			{ 'published-print': { 'date-parts': [[1900]] }, created: { 'date-parts': [[2004]] } },
			2004
		],
		['text is no year', { 'published-print': { 'date-parts': [['2005']] } }, null],
		['none', {}, null]
	])('year: %s', (_why, w, want) => {
		expect(crossrefYear(w)).toBe(want);
	});

	it.each([
		['no outside record', { year: 2017, title: 'H' }, null, { title: 'H', year: 2017 }],
		[
			'an outside null keeps the heuristic value',
			{ year: 2017 },
			{ year: null, title: 'O' },
			{ title: 'O', year: 2017 }
		],
		['an outside title always replaces', { title: 'H' }, { title: 'O' }, { title: 'O' }],
		['an empty outside text counts as present', { venue: 'H' }, { venue: '' }, { venue: '' }],
		['the score is not kept', {}, { title: 'O', score: 80 }, { title: 'O' }]
	])('merge: %s', (_why, h, o, want) => {
		const merged = mergeMetadata(h, o);
		expect(merged).toEqual({
			title: null,
			authors: null,
			venue: null,
			year: null,
			abstract: null,
			doi: null,
			arxivId: null,
			...want
		});
	});
});

describe('Crossref by DOI', () => {
	it('reads the work under "message"', async () => {
		crossref.state.works = [work()];
		expect(await lookupCrossrefByDoi(' doi:10.1234/KNOWN ', cfg)).toEqual({
			title: 'A Known Work',
			authors: 'Ada Lovelace and Charles Babbage',
			venue: 'Journal of Engines',
			year: 2019,
			abstract: 'An abstract with markup.',
			doi: '10.1234/known'
		});
		expect(crossref.log[0]).toMatchObject({
			path: '/works/10.1234%2FKNOWN',
			params: [['mailto', 'me@lumora.example']]
		});
		expect(crossref.log[0].headers.accept).toBe('application/json');
	});

	it('the publisher stands in for a missing container title; the asked DOI for a missing one', async () => {
		crossref.state.works = [work({ 'container-title': [], DOI: '10.1234/pub' })];
		crossref.script('/works/10.1234%2Fpub', {
			json: { message: { ...work({ 'container-title': [] }), DOI: undefined } }
		});
		expect(await lookupCrossrefByDoi('10.1234/pub', cfg)).toMatchObject({ venue: 'Engine Press', doi: '10.1234/pub' });
	});

	it.each([
		['404', { status: 404, text: 'Resource not found.' }],
		['429', { status: 429, text: 'Too Many Requests' }],
		['500', { status: 500, text: 'oops' }],
		['not JSON', { text: '<html>' }],
		['no message', { json: { status: 'ok' } }]
	])('%s is no record', async (_why, behaviour) => {
		crossref.script('/works/', behaviour);
		expect(await lookupCrossrefByDoi('10.1234/known', cfg)).toBeNull();
	});

	it('a service that never answers is no record after the time limit', async () => {
		crossref.script('/works/', { never: true });
		expect(await lookupCrossrefByDoi('10.1234/known', cfg)).toBeNull();
	});

	it('answers are taken as text: tags out, entities decoded, non-text values dropped', async () => {
		crossref.script('/works/', {
			json: {
				message: {
					title: ['A <b>Bold</b> &lt;img src=x onerror=alert(1)&gt;'],
					author: 'nobody',
					'container-title': [7],
					publisher: 9,
					abstract: '<jats:p>H<jats:sub>2</jats:sub>O &amp; salt</jats:p><jats:p>Next.</jats:p>'
				}
			}
		});
		expect(await lookupCrossrefByDoi('10.1/x', cfg)).toEqual({
			title: 'A Bold <img src=x onerror=alert(1)>',
			authors: null,
			venue: null,
			year: null,
			abstract: 'H2O & salt Next.',
			doi: '10.1/x'
		});
	});

	it('cuts stored fields: title 1,000, venue 300, authors 2,000, abstract 2,000', async () => {
		const many = Array.from({ length: 400 }, (_, i) => ({ given: 'Given', family: `Family${i}` }));
		crossref.script('/works/', {
			json: {
				message: work({
					title: ['<i>' + 't'.repeat(5000) + '</i>'],
					'container-title': ['v'.repeat(5000)],
					author: many.slice(0, 6).map((a) => ({ ...a, family: a.family + 'x'.repeat(500) })),
					abstract: 'a'.repeat(5000)
				})
			}
		});
		const r = await lookupCrossrefByDoi('10.1/x', cfg);
		expect([r?.title?.length, r?.venue?.length, r?.authors?.length, r?.abstract?.length]).toEqual([
			1000, 300, 2000, 2000
		]);
	});
});

describe('arXiv by id', () => {
	const entry = {
		id: '1706.03762',
		title: 'Attention Is\n    All You Need',
		summary: '  The dominant   models.\n',
		published: '2017-06-12T17:57:34Z',
		authors: ['Mara Quill', 'Tomas Ferrand', 'Ines A. Okafor']
	};

	it('reads the first entry; no journal reference gives the venue "arXiv"', async () => {
		arxiv.state.entries = [entry];
		expect(await lookupArxivById('arXiv:1706.03762v5', cfg)).toEqual({
			title: 'Attention Is All You Need',
			authors: 'Mara Quill, Tomas Ferrand, Ines A. Okafor',
			venue: 'arXiv',
			year: 2017,
			abstract: 'The dominant models.',
			doi: null,
			arxivId: '1706.03762'
		});
		expect(arxiv.log[0]).toMatchObject({ path: '/api/query', params: [['id_list', '1706.03762']] });
	});

	it('a DOI link gives the bare DOI; a journal reference is the venue', async () => {
		arxiv.state.entries = [{ ...entry, doi: '10.1103/xyz', journalRef: ' Phys. Rev. Lett. 1 (2017) ' }];
		expect(await lookupArxivById('1706.03762', cfg)).toMatchObject({
			doi: '10.1103/xyz',
			venue: 'Phys. Rev. Lett. 1 (2017)'
		});
	});

	it.each([
		['an unknown id (no entry)', {}, null],
		['a refused request', { status: 503, text: 'busy' }, null],
		['no answer', { never: true }, null]
	])('%s is no record', async (_why, behaviour, want) => {
		if (Object.keys(behaviour).length) arxiv.script('/api/query', behaviour);
		expect(await lookupArxivById('1706.03762', cfg)).toBe(want);
	});

	it.each([
		['entities are decoded', '<feed><entry><title>A &amp; B &#x3b1;</title></entry></feed>', { title: 'A & B α' }],
		[
			'https resolver without dx',
			'<entry><title>T</title><link title="doi" href="https://doi.org/10.1/z"/></entry>',
			{ doi: '10.1/z' }
		],
		[
			'a doi title after href does not count',
			'<entry><title>T</title><link href="https://doi.org/10.1/z" title="doi"/></entry>',
			{ doi: null }
		],
		['a bad date gives no year', '<entry><title>T</title><published>soon</published></entry>', { year: null }],
		['no title', '<entry><summary>S</summary></entry>', { title: null, abstract: 'S' }],
		[
			'the feed title is not the entry title',
			'<feed><title>ArXiv Query</title><entry><title>Entry</title></entry></feed>',
			{ title: 'Entry' }
		]
	])('Atom: %s', (_why, atom, want) => {
		expect(parseArxivAtom(atom, '1111.2222')).toMatchObject({ arxivId: '1111.2222', ...want });
	});

	it('Atom without an entry is no record', () => {
		expect(parseArxivAtom('<feed><title>x</title></feed>', '1')).toBeNull();
		expect(parseArxivAtom('<feed><entry><title>x</title>', '1')).toBeNull();
	});
});

describe("arXiv's error answer", () => {
	it('is no record, and the look-up goes on to the fuzzy search', async () => {
		crossref.state.works = [{ ...work({ title: ['Fuzzy Hit'] }), score: 50 }];
		expect(await lookupArxivById('2101.0001', cfg)).toBeNull();
		const r = await lookupExternalMetadata({ arxivId: '2101.0001', title: 'A Title Long Enough' }, 'Error', cfg);
		expect(r).toMatchObject({ title: 'Fuzzy Hit' });
	});

	it.each([
		['a paper titled "Error" by someone else is a record', 'Jane Doe', 'http://arxiv.org/abs/2101.00001v1', 'Error'],
		['the error entry by its author', 'arXiv api core', 'http://arxiv.org/abs/x', null],
		['the error entry by its id', 'Someone', 'http://arxiv.org/api/errors#incorrect_id_format_for_1', null]
	])('%s', (_why, name, id, want) => {
		const atom = `<feed><entry><id>${id}</id><title>Error</title><author><name>${name}</name></author></entry></feed>`;
		expect(parseArxivAtom(atom, '2101.00001')?.title ?? null).toBe(want);
	});
});

describe("a record by identifier must be the paper's own", () => {
	const pages = (...p: string[]) => p.join('\n\n');
	it.each<[string, string, string, boolean]>([
		['every word on page 1', 'Learning to Read Papers', pages('Learning to read papers, a study.'), true],
		['half of the long words is enough', 'Gated Recurrent Units Explained', pages('on gated recurrent things'), true],
		[
			'fewer than half is not',
			'Empirical Evaluation of Gated Recurrent Networks',
			pages('gated recurrent nets'),
			false
		],
		['words of one or two letters do not count', 'An AI of Dogs', pages('dogs'), true],
		['only the first two pages count', 'Quantum Walks', pages('intro', 'more', 'Quantum Walks'), false],
		['the second page counts', 'Quantum Walks', pages('cover page', 'Quantum walks on graphs'), true],
		[
			'folded: case, accents, ligatures, a word broken at a line end',
			'Café Efﬁcient Recurrent',
			pages('CAFE efficient recur- rent'),
			true
		],
		['a title without long words passes', 'AI & ML', pages('nothing alike'), true],
		['no text at all', 'Learning to Read Papers', '', false]
	])('%s', (_why, title, text, want) => {
		expect(titleOnFirstPages(title, text)).toBe(want);
	});

	it("a DOI naming another work counts as no result, and the DOI is taken off the paper's record", async () => {
		crossref.state.works = [work({ title: ['A Cited Work Elsewhere'] })];
		arxiv.state.entries = [{ id: '2101.00001', title: 'Our Own Paper Title' }];
		const record = { doi: '10.1234/known', arxivId: '2101.00001' };
		const r = await lookupExternalMetadata(record, pages('Our Own Paper Title by us'), cfg);
		expect(r).toMatchObject({ title: 'Our Own Paper Title', arxivId: '2101.00001' });
		expect(record).toEqual({ doi: null, arxivId: '2101.00001' });
	});

	it('an arXiv id naming another work counts as no result: the fuzzy search follows', async () => {
		arxiv.state.entries = [{ id: '1412.3555', title: 'Empirical Evaluation of Gated Recurrent Networks' }];
		crossref.state.works = [{ ...work({ title: ['Our Own Paper Title'] }), score: 70 }];
		const record = { arxivId: '1412.3555', title: 'Our Own Paper Title' };
		const r = await lookupExternalMetadata(record, pages('Our Own Paper Title ' + 'x'.repeat(80)), cfg);
		expect(r).toMatchObject({ title: 'Our Own Paper Title', score: 70 });
		expect(record.arxivId).toBeNull();
	});

	it('a DOI that is not found stays on the record', async () => {
		const record = { doi: '10.5555/unknown' };
		await lookupExternalMetadata(record, 'short', cfg);
		expect(record.doi).toBe('10.5555/unknown');
	});
});

describe('fuzzy search', () => {
	it.each([
		[39.9, null],
		[40, 'W'],
		[undefined, null]
	])('a hit with score %s', async (score, want) => {
		crossref.state.works = [hit('W', score)];
		const r = await searchCrossrefBibliographic('a long enough query', null, cfg);
		expect(r?.title ?? null).toBe(want);
		if (want) expect(r).toMatchObject({ score, doi: '10.9/W' });
	});

	it.each([
		['a query under 12 characters after folding', '  short   q  ', 0],
		['no hits', 'a long enough query', 1],
		['a first hit without a title', 'a long enough query', 1]
	])('no record: %s', async (why, q, count) => {
		crossref.state.works = why.includes('title') ? [{ ...hit('x', 90), title: [] }] : [];
		expect(await searchCrossrefBibliographic(q, null, cfg)).toBeNull();
		expect(crossref.log).toHaveLength(count);
	});

	it('the query is folded and cut to 300 characters', async () => {
		await searchCrossrefBibliographic(` a\n b ${'c'.repeat(400)}`, null, cfg);
		expect(new URLSearchParams(crossref.log[0].query).get('query.bibliographic')).toBe(`a b ${'c'.repeat(296)}`);
	});
});

describe('look-up order', () => {
	const text = 'x'.repeat(81);

	it('a DOI unknown to Crossref falls through to the arXiv id, then to the fuzzy search', async () => {
		crossref.state.works = [{ ...work({ title: ['Fuzzy Hit'] }), score: 50 }];
		const r = await lookupExternalMetadata(
			{ doi: '10.5555/unknown', arxivId: '2101.00001', title: 'A Title Long Enough' },
			text,
			cfg
		);
		expect(r).toMatchObject({ title: 'Fuzzy Hit', score: 50 });
		expect(arxiv.log.map((l) => l.query)).toEqual(['?id_list=2101.00001']);
		expect(requests()[0]).toBe('/works/10.5555%2Funknown?mailto=me%40lumora.example');
		expect(requests().slice(1).sort()).toEqual(
			[
				'/works?query.bibliographic=A+Title+Long+Enough&rows=3&mailto=me%40lumora.example',
				`/works?query.bibliographic=${text}&rows=3&mailto=me%40lumora.example`
			].sort()
		);
	});

	it('a DOI hit ends the look-up', async () => {
		crossref.state.works = [work()];
		expect(
			await lookupExternalMetadata({ doi: '10.1234/known', arxivId: '2101.00001' }, 'A Known Work', cfg)
		).toMatchObject({
			title: 'A Known Work'
		});
		expect(arxiv.log).toHaveLength(0);
		expect(crossref.log).toHaveLength(1);
	});

	it('a Crossref work with an empty title list is no hit: the arXiv id is asked next', async () => {
		crossref.script('/works/', { json: { message: work({ title: [] }) } });
		arxiv.state.entries = [{ id: '2101.00001', title: 'From arXiv' }];
		expect(
			await lookupExternalMetadata({ doi: '10.1234/known', arxivId: '2101.00001' }, 'From arXiv', cfg)
		).toMatchObject({
			title: 'From arXiv',
			venue: 'arXiv'
		});
	});

	it('a Crossref that never answers still ends the look-up, on the next step', async () => {
		crossref.script('/works/', { never: true });
		arxiv.state.entries = [{ id: '2101.00001', title: 'From arXiv' }];
		expect(
			await lookupExternalMetadata({ doi: '10.1234/known', arxivId: '2101.00001' }, 'From arXiv', cfg)
		).toMatchObject({
			title: 'From arXiv'
		});
	});

	it.each([
		['the higher score wins', 55, 71, 'text'],
		['equal scores: the title query', 60, 60, 'title'],
		['only one hit above the floor', 71, 30, 'title']
	])('fuzzy: %s', async (_why, titleScore, textScore, want) => {
		const byQuery = (q: string | null) =>
			q?.startsWith('Deep Nets') ? [hit('title', titleScore)] : [hit('text', textScore)];
		crossref.state.works = [];
		const fake = await startCrossref({ search: (p: URLSearchParams) => byQuery(p.get('query.bibliographic')) });
		try {
			const r = await lookupExternalMetadata({ title: 'Deep_Nets--and  Things' }, text, {
				...cfg,
				crossrefApiBaseUrl: fake.url
			});
			expect(r?.title).toBe(want);
			expect(fake.log.map((l) => new URLSearchParams(l.query).get('query.bibliographic'))).toContain(
				'Deep Nets and Things'
			);
		} finally {
			await fake.close();
		}
	});

	it('the two fuzzy queries are in flight together', async () => {
		let arrived = 0;
		let release!: () => void;
		const both = new Promise<void>((r) => (release = r));
		// Every search is held until both have arrived: one after the other would run into the time limit.
		const gate = await startFake({
			async handle(_req: unknown, url: URL) {
				arrived += 1;
				if (arrived === 2) release();
				await both;
				return {
					json: {
						message: {
							items: [hit(url.searchParams.get('query.bibliographic') === 'Gated Title Query' ? 'title' : 'text', 90)]
						}
					}
				};
			}
		});
		try {
			const r = await lookupExternalMetadata({ title: 'Gated Title Query' }, text, {
				...cfg,
				crossrefApiBaseUrl: gate.url,
				timeoutMs: 2000
			});
			expect(r?.title).toBe('title');
			expect(arrived).toBe(2);
		} finally {
			await gate.close();
		}
	});

	it('a title of 11 characters and a text of 80 characters make no request', async () => {
		expect(await lookupExternalMetadata({ title: 'x'.repeat(11) }, 'y'.repeat(80), cfg)).toBeNull();
		expect(crossref.log).toHaveLength(0);
	});

	it('the authors go with both fuzzy queries', async () => {
		await lookupExternalMetadata({ title: 'A Title Long Enough', authors: 'Ada Lovelace' }, text, cfg);
		expect(crossref.log.map((l) => new URLSearchParams(l.query).get('query.author'))).toEqual([
			'Ada Lovelace',
			'Ada Lovelace'
		]);
	});

	it('without overrides the settings give the addresses and the contact address', async () => {
		const seen: string[] = [];
		const fetchStub = (async (url: string) => {
			seen.push(String(url));
			return new Response('{}', { status: 404 });
		}) as typeof fetch;
		await lookupExternalMetadata({ doi: '10.1/a', arxivId: '1111.2222' }, '', { fetch: fetchStub });
		expect(seen).toEqual([
			`${settings.crossrefApiBaseUrl.replace(/\/+$/, '')}/works/10.1%2Fa?${new URLSearchParams({ mailto: settings.contactEmail })}`,
			`${settings.arxivApiBaseUrl.replace(/\/+$/, '')}/api/query?id_list=1111.2222`
		]);
	});

	it('never throws, even when fetch itself throws synchronously', async () => {
		const fetchStub = (() => {
			throw new TypeError('boom');
		}) as unknown as typeof fetch;
		expect(
			await lookupExternalMetadata({ doi: '10.1/a', title: 'A Title Long Enough' }, text, { ...cfg, fetch: fetchStub })
		).toBeNull();
	});
});
