import { describe, expect, it } from 'vitest';
import { NetworkOverlayState } from '$lib/discover/overlay.svelte';
import type { CitationNetwork, NetworkNode, NetworkOptions, NetworkSeed, NetworkRole } from '$lib/discover/network';

const node = (id: string, role: NetworkRole = 'descendant'): NetworkNode => ({
	id,
	doi: `10.1/${id}`,
	title: id,
	authors: [],
	year: null,
	venue: null,
	citationCount: 0,
	abstract: null,
	url: '',
	referencedWorks: [],
	role,
	seedConnections: role === 'seed' ? 0 : 1
});
const net = (ids: string[], totalNeighbors = ids.length - 1): CitationNetwork => ({
	nodes: ids.map((id, i) => node(id, i === 0 ? 'seed' : 'descendant')),
	edges: [],
	unresolved: [],
	totalNeighbors
});

/** A build whose answers the test releases one by one. */
function controlled() {
	const calls: {
		seeds: NetworkSeed[];
		options: NetworkOptions;
		resolve: (n: CitationNetwork) => void;
		reject: (e: unknown) => void;
	}[] = [];
	const build = (seeds: NetworkSeed[], options: NetworkOptions) =>
		new Promise<CitationNetwork>((resolve, reject) => calls.push({ seeds, options, resolve, reject }));
	return { calls, build };
}
const tick = () => new Promise((r) => setTimeout(r, 0));
const ids = (s: NetworkOverlayState) => s.network.nodes.map((n) => n.id);
const seeds = (t: string): NetworkSeed[] => [{ doi: null, title: t }];

describe('building', () => {
	it('builds with a cap of 30 and shows what came back', async () => {
		const b = controlled();
		const s = new NetworkOverlayState(b.build);
		const done = s.setSeeds(seeds('a'));
		expect(s.loading).toBe(true);
		expect(b.calls[0].options).toEqual({ maxNeighbors: 30 });
		b.calls[0].resolve(net(['S', 'X'], 75));
		await done;
		expect([s.loading, ids(s), s.hiddenCount]).toEqual([false, ['S', 'X'], 74]);
	});

	it('"Show more" raises the cap by 30 each time and is ignored while loading', async () => {
		const b = controlled();
		const s = new NetworkOverlayState(b.build);
		const first = s.setSeeds(seeds('a'));
		void s.showMore();
		expect(b.calls).toHaveLength(1);
		b.calls[0].resolve(net(['S']));
		await first;
		const more = s.showMore();
		b.calls[1].resolve(net(['S', 'X']));
		await more;
		expect(b.calls.map((c) => c.options.maxNeighbors)).toEqual([30, 60]);
		expect(s.neighbourCap).toBe(60);
	});

	it('a build for earlier seeds that ends late is dropped', async () => {
		const b = controlled();
		const s = new NetworkOverlayState(b.build);
		const old = s.setSeeds(seeds('old'));
		const fresh = s.setSeeds(seeds('new'));
		b.calls[1].resolve(net(['NEW']));
		await fresh;
		b.calls[0].resolve(net(['OLD']));
		await old;
		expect(ids(s)).toEqual(['NEW']);
		expect(s.loading).toBe(false);
	});

	it.each([
		['a message', new Error('boom'), 'boom'],
		['none', new Error(''), 'Failed to build the network.']
	])('a failed build with %s shows it', async (_n, err, shown) => {
		const b = controlled();
		const s = new NetworkOverlayState(b.build);
		const done = s.setSeeds(seeds('a'));
		b.calls[0].reject(err);
		await done;
		expect([s.error, s.loading]).toEqual([shown, false]);
	});

	it('nothing lands after the view was closed', async () => {
		const b = controlled();
		const s = new NetworkOverlayState(b.build);
		const done = s.setSeeds(seeds('a'));
		s.dispose();
		b.calls[0].resolve(net(['S']));
		await done;
		expect(ids(s)).toEqual([]);
	});
});

describe('expanding', () => {
	async function shown() {
		const b = controlled();
		const s = new NetworkOverlayState(b.build);
		const done = s.setSeeds(seeds('a'));
		b.calls[0].resolve(net(['S', 'X']));
		await done;
		return { b, s };
	}

	it('asks for 25 citers and references of the node and merges them in; one at a time', async () => {
		const { b, s } = await shown();
		const x = s.network.nodes[1];
		const done = s.expand(x);
		void s.expand(x);
		expect(b.calls).toHaveLength(2);
		expect(b.calls[1].seeds).toEqual([{ doi: '10.1/X', title: 'X' }]);
		expect(b.calls[1].options).toEqual({ citingPerSeed: 25, referencesPerSeed: 25 });
		expect(s.expanding).toBe(true);
		b.calls[1].resolve({
			nodes: [node('X', 'seed'), node('Y')],
			edges: [{ source: 'Y', target: 'X' }],
			unresolved: [],
			totalNeighbors: 1
		});
		await done;
		expect([ids(s), s.expanding, s.network.edges]).toEqual([['S', 'X', 'Y'], false, [{ source: 'Y', target: 'X' }]]);
	});

	it('an expansion that ends during "Show more" is merged into the rebuilt network', async () => {
		const { b, s } = await shown();
		const expansion = s.expand(s.network.nodes[1]);
		const more = s.showMore();
		b.calls[1].resolve({ nodes: [node('X', 'seed'), node('Y')], edges: [], unresolved: [], totalNeighbors: 1 });
		await expansion;
		expect(s.loading).toBe(true);
		b.calls[2].resolve(net(['S', 'X', 'Z']));
		await more;
		expect(ids(s)).toEqual(['S', 'X', 'Z', 'Y']);
	});

	it('an expansion that ends after "Show more" finished merges into the shown network', async () => {
		const { b, s } = await shown();
		const expansion = s.expand(s.network.nodes[1]);
		const more = s.showMore();
		b.calls[2].resolve(net(['S', 'X', 'Z']));
		await more;
		b.calls[1].resolve({ nodes: [node('Y')], edges: [], unresolved: [], totalNeighbors: 1 });
		await expansion;
		expect(ids(s)).toEqual(['S', 'X', 'Z', 'Y']);
	});

	it('an expansion merged before "Show more" is dropped by the rebuild', async () => {
		const { b, s } = await shown();
		const expansion = s.expand(s.network.nodes[1]);
		b.calls[1].resolve({ nodes: [node('Y')], edges: [], unresolved: [], totalNeighbors: 1 });
		await expansion;
		const more = s.showMore();
		b.calls[2].resolve(net(['S', 'X', 'Z']));
		await more;
		expect(ids(s)).toEqual(['S', 'X', 'Z']);
	});

	it('an expansion for earlier seeds is dropped, and does not block a new one', async () => {
		const { b, s } = await shown();
		const stale = s.expand(s.network.nodes[1]);
		const rebuilt = s.setSeeds(seeds('other'));
		b.calls[2].resolve(net(['T', 'U']));
		await rebuilt;
		expect(s.expanding).toBe(false);
		const next = s.expand(s.network.nodes[1]);
		b.calls[1].resolve({ nodes: [node('STALE')], edges: [], unresolved: [], totalNeighbors: 1 });
		await stale;
		expect(s.expanding).toBe(true);
		b.calls[3].resolve({ nodes: [node('V')], edges: [], unresolved: [], totalNeighbors: 1 });
		await next;
		await tick();
		expect(ids(s)).toEqual(['T', 'U', 'V']);
	});

	it('a failed expansion shows its message', async () => {
		const { b, s } = await shown();
		const done = s.expand(s.network.nodes[1]);
		b.calls[1].reject(new Error(''));
		await done;
		expect([s.error, s.expanding]).toEqual(['Failed to expand this paper.', false]);
	});
});
