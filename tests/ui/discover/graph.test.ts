import { describe, expect, it } from 'vitest';
import {
	createSimulation,
	edgeLine,
	fitView,
	hitTest,
	labelText,
	layoutInput,
	nodeRadius,
	packComponents,
	zoomAt,
	type DrawnNode
} from '$lib/discover/graph';
import type { NetworkNode, NetworkRole } from '$lib/discover/network';

const base = (id: string, role: NetworkRole = 'descendant', seedConnections = 1): NetworkNode => ({
	id,
	doi: null,
	title: id,
	authors: [],
	year: null,
	venue: null,
	citationCount: 0,
	abstract: null,
	url: '',
	referencedWorks: [],
	role,
	seedConnections
});
const at = (id: string, x: number, y: number, role: NetworkRole = 'descendant', seedConnections = 1): DrawnNode => ({
	...base(id, role, seedConnections),
	x,
	y,
	vx: 0,
	vy: 0,
	pinned: false
});

describe('node sizes and labels', () => {
	it.each<[NetworkRole, number, number]>([
		['seed', 0, 14],
		['seed', 5, 14],
		['descendant', 1, 10],
		['ancestor', 2, 13],
		['descendant', 3, 16],
		['ancestor', 9, 16]
	])('a %s linked to %i seeds has radius %i', (role, links, r) => {
		expect(nodeRadius({ role, seedConnections: links })).toBe(r);
	});

	it.each([
		['a'.repeat(36), 'a'.repeat(36)],
		['a'.repeat(37), `${'a'.repeat(34)}…`],
		['short', 'short']
	])('label of a %s-character title', (title, label) => {
		expect(labelText(title)).toBe(label);
	});
});

describe('layout input', () => {
	it('places copies around the centre and drops edges with a missing end', () => {
		const nodes = [base('a'), base('b')];
		const { drawn, links } = layoutInput(
			nodes,
			[
				{ source: 'a', target: 'b' },
				{ source: 'a', target: 'gone' }
			],
			800,
			600,
			() => 1
		);
		expect(drawn.map((d) => [d.x, d.y])).toEqual([
			[500, 400],
			[500, 400]
		]);
		expect(links.map((l) => [l.source.id, l.target.id])).toEqual([['a', 'b']]);
		expect(nodes[0]).not.toHaveProperty('x');
	});
});

describe('packing separate parts', () => {
	it('puts two clusters side by side, the larger first, on a grid', () => {
		const small = [at('s1', 1000, 1000), at('s2', 1050, 1010)];
		const big = [at('b1', 0, 0), at('b2', 100, 40), at('b3', 30, 200)];
		const drawn = [...small, ...big];
		const links = [
			{ source: small[0], target: small[1] },
			{ source: big[0], target: big[1] },
			{ source: big[1], target: big[2] }
		];
		drawn[0].fx = 5;
		packComponents(drawn, links);
		// Cells are the widest box (100) + 120 wide; two parts give two columns.
		expect(big.map((n) => [n.x, n.y])).toEqual([
			[0, 0],
			[100, 40],
			[30, 200]
		]);
		expect(small.map((n) => [n.x, n.y])).toEqual([
			[220, 0],
			[270, 10]
		]);
		expect(drawn.every((n) => n.fx == null)).toBe(true);
	});

	it('five single nodes go on a 3-column grid in their order', () => {
		const drawn = [0, 1, 2, 3, 4].map((i) => at(`n${i}`, i * 7, -i));
		packComponents(drawn, []);
		expect(drawn.map((n) => [n.x, n.y])).toEqual([
			[0, 0],
			[120, 0],
			[240, 0],
			[0, 120],
			[120, 120]
		]);
	});

	it('one part stays where it is; a pinned node keeps its fixed place with its part', () => {
		const one = [at('a', 5, 5), at('b', 50, 50)];
		packComponents(one, [{ source: one[0], target: one[1] }]);
		expect(one.map((n) => [n.x, n.y])).toEqual([
			[5, 5],
			[50, 50]
		]);
		const two = [at('a', 0, 0), at('b', 500, 500)];
		two[1].pinned = true;
		packComponents(two, []);
		expect([two[1].x, two[1].fx, two[1].fy]).toEqual([120, 120, 0]);
	});
});

describe('fitting and zooming', () => {
	it('centres the grown bounding box and never zooms past 2', () => {
		expect(fitView([at('a', 100, 100, 'seed')], 800, 600)).toEqual({ zoom: 2, panX: 200, panY: 100 });
		const v = fitView([at('a', 0, 0), at('b', 2000, 0)], 800, 600)!;
		// Box 2068 wide: (800 - 40) / 2068.
		expect(v.zoom).toBeCloseTo(760 / 2068, 6);
		expect(v.panX + 1000 * v.zoom).toBeCloseTo(400, 6);
	});

	it('does nothing without nodes or before the area is measured', () => {
		expect(fitView([], 800, 600)).toBeNull();
		expect(fitView([at('a', 0, 0)], 0, 0)).toBeNull();
	});

	it('never zooms below 0.2 when fitting a huge graph', () => {
		expect(fitView([at('a', 0, 0), at('b', 1e6, 0)], 800, 600)!.zoom).toBe(0.2);
	});

	it('wheel steps stop at 4 and at 0.2, keeping the point under the pointer', () => {
		let v = { zoom: 1, panX: 10, panY: 20 };
		for (let i = 0; i < 40; i++) v = zoomAt(v, 300, 200, -1);
		expect(v.zoom).toBe(4);
		const gx = (300 - v.panX) / v.zoom;
		expect(gx).toBeCloseTo(290, 6);
		for (let i = 0; i < 80; i++) v = zoomAt(v, 300, 200, 1);
		expect(v.zoom).toBe(0.2);
		expect((200 - v.panY) / v.zoom).toBeCloseTo(180, 6);
	});
});

describe('hit tests and edges', () => {
	it('takes the topmost node within radius + 4', () => {
		const a = at('a', 0, 0);
		const b = at('b', 5, 0);
		expect(hitTest([a, b], 1, 0)?.id).toBe('b');
		expect(hitTest([a, b], -13.9, 0)?.id).toBe('a');
		expect(hitTest([a, b], -14.1, 0)).toBeNull();
	});

	it('an edge runs from the source rim to 4 units before the target rim', () => {
		expect(edgeLine(at('s', 0, 0, 'seed'), at('t', 100, 0, 'descendant', 1))).toEqual({ x1: 14, y1: 0, x2: 86, y2: 0 });
	});
});

describe('the force layout', () => {
	it('settles with the default cooling in about 300 ticks and keeps nodes apart', () => {
		const { drawn, links } = layoutInput(
			[base('s', 'seed', 0), base('a'), base('b'), base('c')],
			[
				{ source: 'a', target: 's' },
				{ source: 'b', target: 's' },
				{ source: 'c', target: 's' }
			],
			800,
			600
		);
		const sim = createSimulation(drawn, links, 800, 600);
		let ticks = 0;
		while (sim.alpha() >= sim.alphaMin()) {
			sim.tick();
			ticks++;
		}
		expect(ticks).toBeGreaterThan(290);
		expect(ticks).toBeLessThan(310);
		for (const l of links) expect(Math.hypot(l.source.x - l.target.x, l.source.y - l.target.y)).toBeGreaterThan(40);
	});
});
