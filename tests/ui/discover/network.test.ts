import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startOpenAlex, work } from '../../fakes/openalex.mjs';
import {
	buildCitationNetwork,
	mergeExpansion,
	mergeKey,
	neighborScore,
	rankedNeighbors,
	rebuildAbstract,
	resolveOpenAlexWork,
	seedsFrom,
	type CitationNetwork,
	type NetworkNode,
	type NetworkRole
} from '$lib/discover/network';
import { createLimiter } from '$lib/discover/services';

type Fake = Awaited<ReturnType<typeof startOpenAlex>>;
type Logged = { path: string; params: [string, string][] };
let openalex: Fake;
const services = () => ({
	openAlexApiBaseUrl: openalex.url,
	doiResolverBaseUrl: 'https://doi.org',
	contactEmail: 'team@lumora.example',
	openAlexLimit: createLimiter(4)
});
const build = (seeds: { doi: string | null; title: string }[], opts = {}) =>
	buildCitationNetwork(seeds, opts, services());
const seedOf = (n: number) => ({ doi: `10.5555/w${n}`, title: `Work ${n}` });
const W = (n: number | string) => `https://openalex.org/W${n}`;
const ids = (net: { nodes: { id: string }[] }) => net.nodes.map((n) => n.id.replace('https://openalex.org/', ''));

beforeAll(async () => {
	openalex = await startOpenAlex();
});
afterAll(() => openalex.close());
beforeEach(() => {
	openalex.reset();
	openalex.state.works = [];
	openalex.state.latencyMs = 0;
});

const node = (role: NetworkRole, citationCount: number | null, seedConnections = 1): NetworkNode => ({
	id: 'x',
	doi: null,
	title: 't',
	authors: [],
	year: null,
	venue: null,
	citationCount,
	abstract: null,
	url: 'u',
	referencedWorks: [],
	role,
	seedConnections
});

describe('neighbour scores', () => {
	it.each<[string, NetworkRole, number | null, number, number]>([
		['a descendant with no citations', 'descendant', 0, 1, 140],
		['a descendant with 999 citations', 'descendant', 999, 1, 164],
		['a descendant with an unknown count', 'descendant', null, 1, 140],
		['an ancestor with no citations', 'ancestor', 0, 1, 100],
		['an ancestor with 5 citations gets no bonus', 'ancestor', 5, 1, 100],
		['an ancestor with 99 citations', 'ancestor', 99, 1, 114.4],
		['an ancestor with 1,994 citations', 'ancestor', 1994, 1, 130],
		['an ancestor with 630,957 citations gets no bonus', 'ancestor', 630957, 1, 100],
		['a work citing two seeds', 'descendant', 0, 2, 240]
	])('%s', (_n, role, count, links, score) => {
		expect(neighborScore(node(role, count, links))).toBeCloseTo(score, 1);
	});

	it('the ranked list orders by score and keeps ties in their order', () => {
		const nodes = [
			{ ...node('ancestor', 0), id: 'a' },
			{ ...node('seed', 0, 0), id: 's' },
			{ ...node('descendant', 0), id: 'b' },
			{ ...node('ancestor', 0), id: 'c' },
			{ ...node('descendant', 9), id: 'd' }
		];
		expect(rankedNeighbors({ nodes }).map((n) => n.id)).toEqual(['d', 'b', 'a', 'c']);
	});
});

describe('abstracts from the inverted index', () => {
	it.each<[string, Record<string, unknown> | null, string | null]>([
		['two words in order', { nets: [1], Deep: [0] }, 'Deep nets'],
		['a gap still gives single spaces', { Deep: [0], nets: [2] }, 'Deep nets'],
		['repeated words', { the: [0, 2], cat: [1], hat: [3] }, 'the cat the hat'],
		['no index', null, null],
		['an empty index', {}, null],
		['a far position needs no list that long', { a: [0], b: [2 ** 40] }, 'a b'],
		['positions that are not whole numbers are dropped', { a: [0], b: [-1], c: ['1'], d: [1.5], e: [3] }, 'a e']
	])('%s', (_n, index, text) => {
		expect(rebuildAbstract(index)).toBe(text);
	});
});

describe('seeds from selected results', () => {
	it('only a DOI-shaped id is sent as DOI', () => {
		expect(
			seedsFrom([
				{ paperId: '10.1234/abc', title: 'A' },
				{ paperId: 'https://example.org/w', title: 'B' },
				{ paperId: '10.12/short', title: 'C' }
			])
		).toEqual([
			{ doi: '10.1234/abc', title: 'A' },
			{ doi: null, title: 'B' },
			{ doi: null, title: 'C' }
		]);
	});
});

describe('resolving seeds', () => {
	it('asks by DOI as one encoded path segment, with the selected fields and the contact', async () => {
		openalex.state.works = [work(1, { doi: 'https://doi.org/10.5555/A(1)/x' })];
		const found = await resolveOpenAlexWork({ doi: '10.5555/A(1)/x', title: 'Work 1' }, services());
		expect(found?.id).toBe(W(1));
		const [req] = openalex.log as Logged[];
		expect(req.path).toBe('/works/https%3A%2F%2Fdoi.org%2F10.5555%2FA(1)%2Fx');
		expect(req.params).toEqual([
			[
				'select',
				'id,doi,title,display_name,publication_year,cited_by_count,authorships,primary_location,referenced_works,abstract_inverted_index'
			],
			['mailto', 'team@lumora.example']
		]);
	});

	it('falls back to the title when the DOI is unknown, and lists the ones found by neither', async () => {
		openalex.state.works = [work(2, { doi: null, title: 'A paper known by title' })];
		const net = await build([
			{ doi: '10.9999/unknown', title: 'A paper known by title' },
			{ doi: null, title: 'Nobody knows this one' }
		]);
		expect(ids(net)).toEqual(['W2']);
		expect(net.unresolved).toEqual(['Nobody knows this one']);
		const search = (openalex.log as Logged[]).find((r) => r.params.some(([k]) => k === 'search'))!;
		expect(search.params.map(([k]) => k)).toEqual(['search', 'per_page', 'select', 'mailto']);
	});

	it.each([
		['rate limiting', { status: 429 }],
		['a server error', { status: 500 }],
		['a body that is not JSON', { text: 'oops' }]
	])('%s makes a seed unresolved, not the build fail', async (_n, behaviour) => {
		openalex.state.works = [work(1)];
		openalex.script('/works', behaviour);
		expect(await build([seedOf(1)])).toEqual({ nodes: [], edges: [], unresolved: ['Work 1'], totalNeighbors: 0 });
	});

	it('an answer that never comes counts as not found after the time limit', async () => {
		openalex.state.works = [work(1)];
		openalex.script('/works', { never: true });
		const net = await buildCitationNetwork([seedOf(1)], {}, { ...services(), timeoutMs: 100 });
		expect(net.unresolved).toEqual(['Work 1']);
	});
});

// One seed (W1) with `citers` citing works (W1000…, the higher n the more cited)
// and `refs` referenced works (W2000…, cited 2, 102, 202, … times).
function corpus(citers: number, refs: number, seed = 1) {
	const refIds = Array.from({ length: refs }, (_, i) => seed * 10000 + 2000 + i);
	const works = [work(seed, { title: `Seed ${seed}`, references: refIds, cited_by_count: citers })];
	for (let i = 0; i < citers; i++) works.push(work(seed * 10000 + 1000 + i, { references: [seed], cited_by_count: i }));
	refIds.forEach((id, i) => works.push(work(id, { cited_by_count: i * 100 + 2 })));
	return works;
}

describe('building the network', () => {
	it('one seed with 200 citers and 25 references: 50 citers asked, the floor then the best up to 30', async () => {
		openalex.state.works = corpus(200, 25);
		const net = await build([{ doi: '10.5555/w1', title: 'Seed 1' }]);
		const lists = (openalex.log as Logged[]).filter((r) => r.params.some(([k]) => k === 'filter'));
		expect(lists.map((r) => r.params.slice(0, 3))).toEqual([
			[
				['filter', 'cited_by:W1'],
				['per_page', '30'],
				['sort', 'cited_by_count:desc']
			],
			[
				['filter', 'cites:W1'],
				['per_page', '50'],
				['sort', 'cited_by_count:desc']
			]
		]);
		expect(net.totalNeighbors).toBe(75);
		expect(net.nodes).toHaveLength(31);
		const roles = (r: NetworkRole) => net.nodes.filter((n) => n.role === r);
		expect(roles('seed').map((n) => n.id)).toEqual([W(1)]);
		// Descendants outscore every ancestor, so only the floor keeps ancestors: the four nearest 2,000 citations.
		expect(
			roles('ancestor')
				.map((n) => n.citationCount)
				.sort((a, b) => a! - b!)
		).toEqual([1902, 2002, 2102, 2202]);
		expect(roles('descendant').map((n) => n.citationCount)).toEqual(Array.from({ length: 26 }, (_, i) => 199 - i));
		expect(net.nodes.every((n) => n.seedConnections === (n.role === 'seed' ? 0 : 1))).toBe(true);
		expect(net.edges).toHaveLength(30);
		expect(net.edges).toContainEqual({ source: W(1), target: W(12020) });
		expect(net.edges).toContainEqual({ source: W(11199), target: W(1) });
	});

	it('three seeds: the floors alone keep 36 neighbours, more than the cap, and nothing more', async () => {
		openalex.state.works = [1, 2, 3].flatMap((s) => corpus(20, 10, s));
		const net = await build([1, 2, 3].map((s) => ({ doi: `10.5555/w${s}`, title: `Seed ${s}` })));
		expect(net.totalNeighbors).toBe(90);
		expect(net.nodes).toHaveLength(39);
		for (const s of [1, 2, 3]) {
			const linked = net.nodes.filter((n) =>
				net.edges.some((e) => (e.source === n.id && e.target === W(s)) || (e.target === n.id && e.source === W(s)))
			);
			expect(linked.filter((n) => n.role === 'descendant')).toHaveLength(8);
			expect(linked.filter((n) => n.role === 'ancestor')).toHaveLength(4);
		}
	});

	it.each([
		[12, 0, 8, 4],
		[3, 0, 2, 1],
		[1, 0, 1, 1],
		[50, 0, 33, 17]
	])('floor %i with cap %i keeps %i descendants and %i ancestors', async (floor, cap, desc, anc) => {
		openalex.state.works = corpus(40, 40);
		const net = await build([{ doi: '10.5555/w1', title: 'Seed 1' }], {
			perSeedFloor: floor,
			maxNeighbors: cap,
			referencesPerSeed: 40
		});
		expect(net.nodes.filter((n) => n.role === 'descendant')).toHaveLength(desc);
		expect(net.nodes.filter((n) => n.role === 'ancestor')).toHaveLength(anc);
	});

	it('a work citing two seeds links both, scores at least 240 and is kept first', async () => {
		openalex.state.works = [
			work(1, { title: 'Seed one' }),
			work(2, { title: 'Seed two' }),
			work(3, { references: [1, 2], cited_by_count: 0 }),
			...Array.from({ length: 40 }, (_, i) => work(100 + i, { references: [1], cited_by_count: 500 }))
		];
		const net = await build([seedOf(1), seedOf(2)]);
		const both = net.nodes.find((n) => n.id === W(3))!;
		expect(both.seedConnections).toBe(2);
		expect(neighborScore(both)).toBeGreaterThanOrEqual(240);
		expect(rankedNeighbors(net)[0].id).toBe(W(3));
	});

	it('a seed citing another seed gives an edge between seeds, not a neighbour', async () => {
		openalex.state.works = [work(1, { references: [2] }), work(2)];
		const net = await build([seedOf(1), seedOf(2)]);
		expect(net.nodes.map((n) => [n.id, n.role, n.seedConnections])).toEqual([
			[W(1), 'seed', 0],
			[W(2), 'seed', 0]
		]);
		expect(net.edges).toEqual([{ source: W(1), target: W(2) }]);
		expect(net.totalNeighbors).toBe(0);
	});

	it('the same work selected twice is asked for its lists once', async () => {
		openalex.state.works = corpus(3, 2);
		const net = await build([seedOf(1), { doi: null, title: 'Seed 1' }]);
		expect(net.nodes.filter((n) => n.role === 'seed')).toHaveLength(1);
		expect((openalex.log as Logged[]).filter((r) => r.params.some(([k]) => k === 'filter'))).toHaveLength(2);
	});

	it('two records of one work become one node; edges to the second point to the first', async () => {
		const twin = { title: 'Attention  is all', publication_year: 2017, authors: ['A. Vaswani', 'N. Shazeer'] };
		openalex.state.works = [
			work(1, { references: [10] }),
			work(10, { ...twin, doi: null, cited_by_count: 3 }),
			work(11, {
				...twin,
				title: 'attention is ALL',
				authors: ['a. vaswani'],
				doi: 'https://doi.org/10.7/twin',
				cited_by_count: 90,
				references: [1]
			}),
			work(20, { references: [1, 11], cited_by_count: 1 })
		];
		const net = await build([seedOf(1)]);
		expect(ids(net)).toEqual(['W1', 'W10', 'W20']);
		const merged = net.nodes[1];
		expect([merged.citationCount, merged.doi, merged.url]).toEqual([90, '10.7/twin', 'https://doi.org/10.7%2Ftwin']);
		expect(merged.role).toBe('ancestor');
		expect(net.edges).toEqual([
			{ source: W(1), target: W(10) },
			{ source: W(10), target: W(1) },
			{ source: W(20), target: W(1) },
			{ source: W(20), target: W(10) }
		]);
	});

	it('one id under two different titles stays one node', async () => {
		openalex.state.works = [work(1, { references: [5] }), work(5, { title: 'First title', cited_by_count: 9 })];
		openalex.script(/filter=cites/, { json: { results: [work(5, { title: 'Another title', references: [1] })] } });
		const net = await build([seedOf(1)]);
		expect(ids(net)).toEqual(['W1', 'W5']);
		expect(net.nodes[1].title).toBe('First title');
	});

	it('links among kept neighbours come from their own references', async () => {
		openalex.state.works = [
			work(1),
			work(2, { references: [1, 3] }),
			work(3, { references: [1] }),
			work(4, { references: [1, 99] })
		];
		const net = await build([seedOf(1)]);
		expect(net.edges).toContainEqual({ source: W(2), target: W(3) });
		expect(net.edges.filter((e) => e.target === W(99))).toEqual([]);
	});

	it('fields of a node from the service', async () => {
		openalex.state.works = [
			work(1, {
				doi: 'HTTPS://DOI.ORG/10.5555/Ab',
				title: null,
				display_name: '  Shown name ',
				authors: [' Ada ', '', 'Alan'],
				abstract: 'Deep nets   learn',
				primary_location: { landing_page_url: 'https://l.test', source: null },
				referenced_works: undefined
			}),
			work(2, { doi: null, title: '  ', display_name: '', references: [1] }),
			work(3, {
				doi: null,
				title: 'CO<sub>2</sub> &amp; <i>Oceans</i>',
				primary_location: { source: { display_name: '<b>Sea</b> Letters' } },
				references: [1]
			})
		];
		const net = await build([{ doi: '10.5555/ab', title: 'Shown name' }]);
		const [seed, noTitle, bare] = net.nodes;
		expect(seed).toMatchObject({
			doi: '10.5555/Ab',
			title: 'Shown name',
			authors: ['Ada', 'Alan'],
			venue: null,
			abstract: 'Deep nets learn',
			url: 'https://doi.org/10.5555%2FAb',
			referencedWorks: []
		});
		expect([noTitle.title, noTitle.url]).toEqual(['(untitled)', 'https://landing.test/W2']);
		expect(bare.url).toBe(W(3));
		expect([bare.title, bare.venue]).toEqual(['CO2 & Oceans', 'Sea Letters']);
	});

	it('failed lists count as empty', async () => {
		openalex.state.works = corpus(5, 5);
		openalex.script(/filter=cites/, { status: 503 });
		const net = await build([seedOf(1)]);
		expect(net.nodes.map((n) => n.role)).toEqual(['seed', 'ancestor', 'ancestor', 'ancestor', 'ancestor', 'ancestor']);
	});
});

describe('request pacing', () => {
	it('at most four OpenAlex requests are in flight, and a build costs at most four per seed', async () => {
		openalex.state.works = [1, 2, 3, 4, 5, 6].flatMap((s) => corpus(3, 3, s));
		openalex.state.latencyMs = 25;
		const seeds = [1, 2, 3, 4, 5, 6].map((s) => ({ doi: `10.5555/w${s}`, title: `Seed ${s}` }));
		const net = await build(seeds);
		expect(net.nodes.filter((n) => n.role === 'seed')).toHaveLength(6);
		expect(openalex.counters.maxInFlight).toBe(4);
		expect(openalex.log.length).toBeLessThanOrEqual(4 * seeds.length);
	});

	it('the limit holds across builds running at once', async () => {
		openalex.state.works = [1, 2, 3].flatMap((s) => corpus(2, 2, s));
		openalex.state.latencyMs = 25;
		const limit = createLimiter(4);
		const opts = { ...services(), openAlexLimit: limit };
		await Promise.all([1, 2, 3].map((s) => buildCitationNetwork([seedOf(s)], {}, opts)));
		expect(openalex.counters.maxInFlight).toBe(4);
	});
});

describe('merging an expansion', () => {
	const n = (id: string, role: NetworkRole, seedConnections = 1): NetworkNode => ({
		...node(role, 0, seedConnections),
		id,
		title: id
	});
	const shown: CitationNetwork = {
		nodes: [n('S', 'seed', 0), n('A', 'ancestor'), n('D', 'descendant')],
		edges: [
			{ source: 'S', target: 'A' },
			{ source: 'D', target: 'S' }
		],
		unresolved: ['lost'],
		totalNeighbors: 75
	};

	it('adds new works, keeps known roles, raises links and adds only new edges', () => {
		const expansion: CitationNetwork = {
			nodes: [
				n('A', 'seed', 0),
				n('S', 'ancestor', 3),
				n('X', 'descendant', 1),
				n('Y', 'ancestor', 1),
				n('D', 'ancestor', 0)
			],
			edges: [
				{ source: 'A', target: 'Y' },
				{ source: 'S', target: 'A' },
				{ source: 'X', target: 'A' }
			],
			unresolved: [],
			totalNeighbors: 4
		};
		const merged = mergeExpansion(shown, expansion, 'A');
		expect(merged.nodes.map((x) => [x.id, x.role, x.seedConnections])).toEqual([
			['S', 'seed', 3],
			['A', 'ancestor', 1],
			['D', 'descendant', 1],
			['X', 'descendant', 1],
			['Y', 'ancestor', 1]
		]);
		expect(merged.edges).toEqual([
			{ source: 'S', target: 'A' },
			{ source: 'D', target: 'S' },
			{ source: 'A', target: 'Y' },
			{ source: 'X', target: 'A' }
		]);
		expect([merged.unresolved, merged.totalNeighbors]).toEqual([['lost'], 75]);
		expect(shown.nodes[0].seedConnections).toBe(0);
	});

	it('an expansion seed that is not the expanded node joins as a descendant', () => {
		const expansion: CitationNetwork = { nodes: [n('Z', 'seed', 0)], edges: [], unresolved: [], totalNeighbors: 0 };
		expect(mergeExpansion(shown, expansion, 'A').nodes.at(-1)).toMatchObject({ id: 'Z', role: 'descendant' });
	});

	it('end to end: expanding a node pulls its citers and references in', async () => {
		openalex.state.works = [work(1), work(2, { references: [1, 3] }), work(3), work(4, { references: [2] })];
		const net = await build([seedOf(1)]);
		expect(ids(net)).toEqual(['W1', 'W2']);
		const two = net.nodes[1];
		const expansion = await build([{ doi: two.doi, title: two.title }], { citingPerSeed: 25, referencesPerSeed: 25 });
		const merged = mergeExpansion(net, expansion, two.id);
		expect(ids(merged)).toEqual(['W1', 'W2', 'W3', 'W4']);
		expect(merged.nodes.map((x) => x.role)).toEqual(['seed', 'descendant', 'ancestor', 'descendant']);
		expect(merged.edges).toContainEqual({ source: W(4), target: W(2) });
	});
});

describe('merge keys', () => {
	it('fold title and first author, keep the year', () => {
		expect(mergeKey({ title: ' Deep  Nets ', year: 2020, authors: ['Ada  L', 'B'] })).toBe('deep nets|2020|ada l');
		expect(mergeKey({ title: 'x', year: null, authors: [] })).toBe('x||');
	});
});
