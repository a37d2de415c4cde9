// @vitest-environment node
// Citation look-ups against an in-process Crossref stand-in: the order of the look-ups, what is
// remembered for the page and what is tried again, and how a work becomes a record.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createServer } from 'node:net';
import { startCrossref } from '../../../fakes/crossref.mjs';
import { startFake } from '../../../fakes/service.mjs';
import {
	authorLine,
	cacheKey,
	mapCrossrefWork,
	resolveCache,
	resolveEntry,
	type ResolveConfig
} from '$lib/reader/citations/lookup';
import { entryLink } from '$lib/reader/citations/link';
import type { ReferenceEntry } from '$lib/reader/citations/types';
import { expectBounded, rows, timed } from '../../support/hostile';

type Fake = Awaited<ReturnType<typeof startCrossref>>;
let crossref: Fake;
let cfg: Partial<ResolveConfig>;

const TEXT = 'A. Lovelace, C. Babbage. Notes on the analytical engine. Journal of Engines, 1843.';
const entry = (over: Partial<ReferenceEntry> = {}): ReferenceEntry => ({
	key: '7',
	text: TEXT,
	doi: null,
	url: null,
	...over
});

const work = (over: Record<string, unknown> = {}) => ({
	DOI: '10.1234/engine',
	URL: 'https://doi.org/10.1234/engine',
	title: ['Notes on the Analytical Engine'],
	author: [
		{ given: 'Ada', family: 'Lovelace' },
		{ given: 'Charles', family: 'Babbage' }
	],
	'container-title': ['Journal of Engines'],
	'published-print': { 'date-parts': [[1843, 10]] },
	...over
});

const requests = () => crossref.log.map((r) => r.path + r.query);

beforeAll(async () => {
	crossref = await startCrossref();
	cfg = { crossrefApiBaseUrl: crossref.url, contactEmail: 'me+cite@lumora.example', timeoutMs: 300 };
});
afterAll(async () => {
	await crossref?.close();
});
beforeEach(() => {
	crossref.reset();
	crossref.state.works = [];
	resolveCache().clear();
});

describe('looking up a reference', () => {
	it('a DOI Crossref knows gives its work, asked for as JSON with the DOI as one path segment', async () => {
		crossref.state.works = [work({ DOI: '10.1234/a/b(c)' })];
		const found = await resolveEntry(entry({ doi: '10.1234/A/b(c)' }), cfg);
		expect(found?.title).toBe('Notes on the Analytical Engine');
		expect(requests()).toEqual(['/works/10.1234%2FA%2Fb(c)?mailto=me%2Bcite%40lumora.example']);
		expect(crossref.log[0].headers.accept).toBe('application/json');
		expect(resolveCache().get('doi:10.1234/a/b(c)')).toEqual(found);
	});

	it('a DOI Crossref does not know falls back to the text, cached under the DOI', async () => {
		crossref.state.works = [{ ...work(), score: 80 }];
		const e = entry({ doi: '10.9999/unknown' });
		const found = await resolveEntry(e, cfg);
		expect(found?.doi).toBe('10.1234/engine');
		expect(crossref.log.map((r) => r.path)).toEqual(['/works/10.9999%2Funknown', '/works']);
		expect(cacheKey(e)).toBe('doi:10.9999/unknown');
		expect(resolveCache().get('doi:10.9999/unknown')).toEqual(found);
	});

	it('the search sends the collapsed text cut to 300, one row and the contact address, in that order', async () => {
		const long = `  Title   with\n spaces & = ?  ${'x'.repeat(400)}`;
		await resolveEntry(entry({ text: long }), cfg);
		const query = `Title with spaces & = ? ${'x'.repeat(400)}`.slice(0, 300);
		expect(crossref.log[0].params).toEqual([
			['query.bibliographic', query],
			['rows', '1'],
			['mailto', 'me+cite@lumora.example']
		]);
		expect(crossref.log[0].query).toContain('query.bibliographic=Title+with+spaces+%26+%3D+%3F+xxx');
		expect(crossref.log[0].headers.accept).toBe('application/json');
	});

	it.each([
		{ name: '19 characters: no request, not remembered', text: 'x'.repeat(19), asked: 0, found: false },
		{ name: '20 characters are searched', text: 'x'.repeat(20), asked: 1, found: true },
		{ name: 'white space does not count', text: `  ${'x '.repeat(9)}x  \n`, asked: 0, found: false }
	])('query length: $name', async ({ text, asked, found }) => {
		crossref.state.works = [{ ...work(), score: 50 }];
		const e = entry({ text });
		expect((await resolveEntry(e, cfg)) !== null).toBe(found);
		expect(crossref.log).toHaveLength(asked);
		expect(resolveCache().has(cacheKey(e))).toBe(found);
	});

	it.each([
		{ score: 39.9, found: false },
		{ score: 40, found: true },
		{ score: undefined, found: false }
	])('a best hit with score $score is taken: $found, and remembered either way', async ({ score, found }) => {
		crossref.state.works = [{ ...work(), ...(score === undefined ? {} : { score }) }];
		const e = entry();
		const got = await resolveEntry(e, cfg);
		expect(got?.title ?? null).toBe(found ? 'Notes on the Analytical Engine' : null);
		expect(resolveCache().get(cacheKey(e))).toEqual(got);
	});

	it('a search without hits is remembered as nothing found', async () => {
		expect(await resolveEntry(entry(), cfg)).toBeNull();
		expect(resolveCache().has(cacheKey(entry()))).toBe(true);
	});

	it.each([
		{ name: 'a found record', works: [{ ...work(), score: 90 }] },
		{ name: 'nothing found', works: [] }
	])('opening the same citation twice asks once: $name', async ({ works }) => {
		crossref.state.works = works;
		const first = await resolveEntry(entry(), cfg);
		const second = await resolveEntry(entry(), cfg);
		expect(second).toEqual(first);
		expect(crossref.log).toHaveLength(1);
	});

	it.each([
		{ name: 'a search answered with 500', path: '/works?', status: 500, doi: null },
		{ name: 'a by-DOI answer without a message', path: '/works/', json: { status: 'ok' }, doi: '10.1/x' },
		{ name: 'a search answer without items', path: '/works?', json: { message: {} }, doi: null }
	])('$name is remembered as nothing found', async ({ path, status, json, doi }) => {
		crossref.script(path, { status, json });
		const e = entry({ doi });
		expect(await resolveEntry(e, cfg)).toBeNull();
		expect(resolveCache().has(cacheKey(e))).toBe(true);
		expect(resolveCache().get(cacheKey(e))).toBeNull();
	});
});

describe('failures to reach the service are tried again', () => {
	const closedPort = () =>
		new Promise<number>((resolve) => {
			const s = createServer().listen(0, '127.0.0.1', () => {
				const { port } = s.address() as { port: number };
				s.close(() => resolve(port));
			});
		});

	it.each([{ doi: '10.1234/engine' }, { doi: null }])('a closed port (DOI $doi)', async ({ doi }) => {
		const port = await closedPort();
		const e = entry({ doi });
		expect(await resolveEntry(e, { ...cfg, crossrefApiBaseUrl: `http://127.0.0.1:${port}` })).toBeNull();
		expect(resolveCache().has(cacheKey(e))).toBe(false);
	});

	it('a service that never answers counts as not reached after the time limit', async () => {
		const silent = await startFake({ handle: () => ({ never: true }) });
		try {
			const e = entry({ doi: '10.1234/engine' });
			const started = Date.now();
			expect(await resolveEntry(e, { ...cfg, crossrefApiBaseUrl: silent.url, timeoutMs: 150 })).toBeNull();
			expect(Date.now() - started).toBeLessThan(2000);
			expect(resolveCache().has(cacheKey(e))).toBe(false);
		} finally {
			await silent.close();
		}
	});

	it('an answer that is not JSON is not remembered, and the next look-up asks again', async () => {
		crossref.script('/works?', { text: '<html>busy</html>', times: 1 });
		crossref.state.works = [{ ...work(), score: 90 }];
		expect(await resolveEntry(entry(), cfg)).toBeNull();
		expect(resolveCache().has(cacheKey(entry()))).toBe(false);
		expect((await resolveEntry(entry(), cfg))?.title).toBe('Notes on the Analytical Engine');
		expect(crossref.log).toHaveLength(2);
	});
});

describe('a Crossref work as a record', () => {
	// 579 + 1 + 21 = 601 characters once the markup and the run of white space are gone.
	const abstract601 = `<jats:p>${'a'.repeat(579)}\n   ${'b'.repeat(21)}</jats:p>`;
	it.each<{ name: string; work: Record<string, unknown>; want: Record<string, unknown> }>([
		{
			name: 'no title, no venue, no year',
			work: { title: [], author: [] },
			want: { title: '(untitled)', authors: [], venue: null, year: null, abstract: null, doi: null, url: null }
		},
		{
			name: 'names: a whole name, given and family, either alone, blanks dropped',
			work: {
				title: ['  T  '],
				author: [{ name: ' Team X ' }, { given: ' Ada ', family: 'Lovelace' }, { family: 'Solo' }, { given: '  ' }]
			},
			want: { title: 'T', authors: ['Team X', 'Ada Lovelace', 'Solo'] }
		},
		{
			name: 'the venue falls back to the publisher',
			work: { 'container-title': [], publisher: ' Engine Press ' },
			want: { venue: 'Engine Press' }
		},
		{
			name: 'a year of 1750 only in issued is none',
			work: { issued: { 'date-parts': [[1750, 1]] } },
			want: { year: null }
		},
		{
			name: 'published-print 2031 comes first',
			work: {
				'published-print': { 'date-parts': [[2031]] },
				'published-online': { 'date-parts': [[2030]] },
				issued: { 'date-parts': [[2029]] }
			},
			want: { year: 2031 }
		},
		{
			name: 'a year out of range is skipped for the next field',
			work: { 'published-print': { 'date-parts': [[2101]] }, issued: { 'date-parts': [[1800]] } },
			want: { year: 1800 }
		},
		{
			name: 'tags out, entities decoded, white space collapsed',
			work: {
				abstract:
					'  <jats:title>Abstract</jats:title>\n<JATS:P>We <jats:italic>show</jats:italic>\n\n <b>p</b> &lt; 0.05 if a < b.</JATS:P> '
			},
			want: { abstract: 'Abstract We show p < 0.05 if a < b.' }
		},
		{
			name: 'an abstract of 601 characters after cleaning is cut to 580 without trailing spaces',
			work: { abstract: abstract601 },
			want: { abstract: `${'a'.repeat(579)}…` }
		},
		{
			name: 'an abstract of 601 letters keeps 580 of them',
			work: { abstract: 'd'.repeat(601) },
			want: { abstract: `${'d'.repeat(580)}…` }
		},
		{
			name: 'an abstract of 600 characters stays whole',
			work: { abstract: `<jats:p>${'c'.repeat(600)}</jats:p>` },
			want: { abstract: 'c'.repeat(600) }
		},
		{
			name: 'an abstract of tags only is none',
			work: { abstract: '<jats:p> </jats:p>' },
			want: { abstract: null }
		},
		{
			name: 'titles, venues and names lose their tags; an encoded tag is text',
			work: {
				title: ['H<sub>2</sub>O <b>in</b> &lt;img src=x onerror=alert(1)&gt;'],
				'container-title': ['<i>J. Tests</i> &amp; Notes'],
				author: [{ given: 'Zo&euml;', family: '<scp>Ng</scp>' }],
				DOI: ' 10.1/x ',
				URL: 'https://example.org/w'
			},
			want: {
				title: 'H2O in <img src=x onerror=alert(1)>',
				venue: 'J. Tests & Notes',
				authors: ['Zoë Ng'],
				doi: '10.1/x',
				url: 'https://example.org/w'
			}
		}
	])('$name', ({ work, want }) => {
		expect(mapCrossrefWork(work)).toMatchObject(want);
	});

	it.each([
		{ n: 4, line: 'A1, A2, A3, A4' },
		{ n: 5, line: 'A1, A2, A3 … (+2)' },
		{ n: 11, line: 'A1, A2, A3 … (+8)' },
		{ n: 0, line: '' }
	])('$n authors are shown as "$line"', ({ n, line }) => {
		expect(authorLine(Array.from({ length: n }, (_, i) => `A${i + 1}`))).toBe(line);
	});
});

describe('the link of a reference', () => {
	const links = { doiResolverBaseUrl: 'https://doi.test/', scholarlySearchBaseUrl: 'https://scholar.test' };
	const rec = (over: Record<string, unknown> = {}) => ({ ...mapCrossrefWork(work()), ...over });
	it.each([
		{
			name: "the entry's DOI first (the record found by it has it in another case)",
			e: { doi: '10.1/a/b', url: 'https://x.test' },
			s: rec({ doi: '10.1/A/B' }),
			want: 'https://doi.test/10.1%2Fa%2Fb'
		},
		{
			name: "the entry's DOI when the record has none",
			e: { doi: '10.1/a' },
			s: rec({ doi: null }),
			want: 'https://doi.test/10.1%2Fa'
		},
		{
			name: "the entry's DOI when nothing was found",
			e: { doi: '10.1/a' },
			s: null,
			want: 'https://doi.test/10.1%2Fa'
		},
		{
			name: "the record's DOI when the entry's DOI found nothing and the text search found it",
			e: { doi: '10.1234/engineInProceedings' },
			s: rec(),
			want: 'https://doi.test/10.1234%2Fengine'
		},
		{
			name: "then the record's DOI",
			e: { url: 'https://x.test' },
			s: rec(),
			want: 'https://doi.test/10.1234%2Fengine'
		},
		{ name: 'not while loading', e: { url: 'https://x.test' }, s: 'loading' as const, want: 'https://x.test' },
		{ name: "then the entry's address", e: { url: 'https://x.test' }, s: rec({ doi: null }), want: 'https://x.test' },
		{ name: "then the record's address", e: {}, s: rec({ doi: null }), want: 'https://doi.org/10.1234/engine' },
		{
			name: 'else a search on the first 250 characters',
			e: { text: `Smith & Jones: "R&D" ${'y'.repeat(300)}` },
			s: null,
			want: `https://scholar.test/scholar?q=${encodeURIComponent(`Smith & Jones: "R&D" ${'y'.repeat(300)}`.slice(0, 250))}`
		}
	])('$name', ({ e, s, want }) => {
		expect(entryLink(entry(e), s, links)).toBe(want);
	});
});

describe('a Crossref that misbehaves', () => {
	const LIMIT = 1500;
	const table = rows({
		big: { head: '{"message":{"DOI":"10.1234/engine","title":["', tail: '"]}}' },
		wrongTypes: { json: { message: 'not a work' } },
		drip: '{"message":{"title":["slow"]}}'
	});
	// Every Crossref request answers the row: the DOI look-up and the text search after it.
	it.each(table)('$name: nothing found within the limit, and the next look-up works', async (row) => {
		crossref.state.works = [work()];
		crossref.script('/works', row.behaviour);
		const r = await timed(() => resolveEntry(entry({ doi: '10.1234/engine' }), { ...cfg, timeoutMs: LIMIT }));
		expect(r).toEqual(expect.objectContaining({ value: null }));
		expect(r.ms).toBeLessThan(2 * LIMIT + 2500);
		await expectBounded(crossref.log.at(-1), row);
		crossref.reset();
		resolveCache().clear();
		const found = await resolveEntry(entry({ doi: '10.1234/engine' }), { ...cfg, timeoutMs: LIMIT });
		expect(found?.title).toBe('Notes on the Analytical Engine');
	});
});
