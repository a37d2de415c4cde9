// Discovery's search and OpenAlex against services that misbehave: each answer ends within the time
// limit with a plain message (never the engine's parse error) or an empty result, reads only a bounded
// part of a large body, and leaves the next request working.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startCrossref } from '../../fakes/crossref.mjs';
import { startOpenAlex, work as openAlexWork } from '../../fakes/openalex.mjs';
import { searchCrossref } from '$lib/discover/search';
import { buildCitationNetwork, fetchOpenAlexJson, openAlexUrl } from '$lib/discover/network';
import { createLimiter } from '$lib/discover/services';
import { expectBounded, rows, timed } from '../support/hostile';

const LIMIT = 1500;
const SLACK = 2500;

let crossref: Awaited<ReturnType<typeof startCrossref>>;
let openalex: Awaited<ReturnType<typeof startOpenAlex>>;
beforeAll(async () => {
	crossref = await startCrossref();
	openalex = await startOpenAlex();
});
afterAll(async () => {
	await crossref?.close();
	await openalex?.close();
});
beforeEach(() => {
	crossref.reset();
	openalex.reset();
});

describe('literature search', () => {
	const services = () => ({
		crossrefApiBaseUrl: crossref.url,
		doiResolverBaseUrl: 'https://resolver.test',
		crossrefSearchSiteUrl: 'https://search.test/',
		contactEmail: 'team@lumora.example',
		timeoutMs: LIMIT
	});
	const table = rows({
		big: { head: '{"message":{"total-results":1,"items":[{"title":["', tail: '"]}]}}' },
		wrongTypes: { json: { message: { items: 'none', 'total-results': '5' } } },
		drip: '{"message":{"items":[]}}'
	});
	const want: Record<string, string | null> = {
		'500 whose body never ends': 'Search failed (500)',
		'500 with 50 MB': 'Search failed (500)',
		'200 with 50 MB': 'Search failed (unreadable answer)',
		'200 not in its format': 'Search failed (unreadable answer)',
		'200 with wrong types': null,
		'a drip of one byte a second': 'CrossRef did not answer in time. Try again in a few seconds.'
	};
	it.each(table)('$name', async (row) => {
		crossref.state.works = [
			{ type: 'journal-article', DOI: '10.5555/w1', title: ['Work one'], issued: { 'date-parts': [[2020]] } }
		];
		crossref.script('/works?', { ...row.behaviour, times: 1 });
		const r = await timed(() => searchCrossref('attention', 10, 0, services()));
		const message = want[row.name];
		if (message) expect(r.error?.message).toBe(message);
		else expect(r.value).toEqual({ papers: [], nextOffset: 20, hasMore: false });
		expect(r.ms).toBeLessThan(LIMIT + SLACK);
		await expectBounded(crossref.log.at(-1), row);
		expect((await searchCrossref('attention', 10, 0, services())).papers.map((p) => p.title)).toEqual(['Work one']);
	});
});

describe('OpenAlex', () => {
	const services = () => ({
		openAlexApiBaseUrl: openalex.url,
		doiResolverBaseUrl: 'https://doi.org',
		contactEmail: 'team@lumora.example',
		openAlexLimit: createLimiter(4),
		timeoutMs: LIMIT
	});
	const table = rows({
		big: { head: '{"results":[{"id":"https://openalex.org/W1","title":"', tail: '"}]}' },
		wrongTypes: { json: { results: 'none', meta: 5 } },
		drip: '{"results":[]}'
	});
	const want: Record<string, string | null> = {
		'500 whose body never ends': 'OpenAlex request failed (500)',
		'500 with 50 MB': 'OpenAlex request failed (500)',
		'200 with 50 MB': 'OpenAlex request failed (unreadable answer)',
		'200 not in its format': 'OpenAlex request failed (unreadable answer)',
		'200 with wrong types': null,
		'a drip of one byte a second': 'OpenAlex did not answer in time.'
	};
	const seed = { doi: '10.5555/w1', title: 'Work 1' };
	it.each(table)('$name', async (row) => {
		openalex.state.works = [openAlexWork(1)];
		// Every request answers the row: the work by DOI, the title search and the lists.
		openalex.script('/works', row.behaviour);
		const url = openAlexUrl('/works', [['search', 'Work 1']], services());
		const r = await timed(() => fetchOpenAlexJson(url, services()));
		const message = want[row.name];
		if (message) expect(r.error?.message).toBe(message);
		else expect(r.error).toBeUndefined();
		expect(r.ms).toBeLessThan(LIMIT + SLACK);
		await expectBounded(openalex.log.at(-1), row);
		// The network builder takes every such failure as a seed not found.
		const built = await timed(() => buildCitationNetwork([seed], {}, services()));
		expect(built.value).toEqual({ nodes: [], edges: [], unresolved: ['Work 1'], totalNeighbors: 0 });
		expect(built.ms).toBeLessThan(2 * LIMIT + SLACK);
		openalex.reset();
		const next = await buildCitationNetwork([seed], {}, services());
		expect(next.nodes.map((n) => n.title)).toEqual(['Work 1']);
	});
});
