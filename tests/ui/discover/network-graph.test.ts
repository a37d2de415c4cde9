// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import NetworkGraph from '$lib/discover/NetworkGraph.svelte';
import type { NetworkNode, NetworkRole } from '$lib/discover/network';

beforeAll(() => {
	globalThis.ResizeObserver ??= class {
		observe() {}
		unobserve() {}
		disconnect() {}
	} as unknown as typeof ResizeObserver;
});
afterEach(() => cleanup());

const node = (id: string, role: NetworkRole, title = id): NetworkNode => ({
	id,
	doi: null,
	title,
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
const long = 'A title that runs on for more than thirty-six characters';
const nodes = [node('s', 'seed', 'Seed'), node('a', 'descendant', long), node('b', 'ancestor', 'B')];
const edges = [
	{ source: 'a', target: 's' },
	{ source: 's', target: 'b' }
];

/** The graph after its first settle, and where each node is drawn (the area is unmeasured: zoom 1, no pan). */
async function settled(onSelect = vi.fn()) {
	const ui = render(NetworkGraph, { props: { nodes, edges, onSelect } });
	const svg = document.querySelector('svg')!;
	let last = '';
	await waitFor(
		() => {
			const now = [...document.querySelectorAll('g.node')].map((g) => g.getAttribute('transform')).join();
			const same = now === last;
			last = now;
			expect(same).toBe(true);
		},
		{ timeout: 5000, interval: 100 }
	);
	const at = (id: string) => {
		const m = /translate\(([-\d.e]+),([-\d.e]+)\)/.exec(
			document.querySelector(`g.node[data-id="${id}"]`)!.getAttribute('transform')!
		)!;
		return { x: Number(m[1]), y: Number(m[2]) };
	};
	return { ui, svg, at, onSelect };
}

const press = (svg: Element, x: number, y: number, type: string) =>
	fireEvent(svg, new PointerEvent(type, { bubbles: true, button: 0, pointerId: 1, clientX: x, clientY: y }));

describe('the graph', () => {
	it('draws every node with arrows to the cited work, and labels only the seed', async () => {
		const { at } = await settled();
		expect(document.querySelectorAll('g.node')).toHaveLength(3);
		expect([...document.querySelectorAll('line')].map((l) => l.getAttribute('marker-end'))).toEqual([
			'url(#cg-arrow)',
			'url(#cg-arrow)'
		]);
		expect([...document.querySelectorAll('g.node text')].map((t) => t.textContent)).toEqual(['Seed']);
		expect(document.querySelector('g.node[data-id="s"] circle')?.getAttribute('r')).toBe('14');
		expect(document.querySelector('g.node[data-id="a"] circle')?.getAttribute('r')).toBe('10');
		const s = at('s');
		const a = at('a');
		expect(Math.hypot(s.x - a.x, s.y - a.y)).toBeGreaterThan(40);
	});

	it.each([
		[3, true, false],
		[5, false, true]
	])('a press moved %i pixels: selects %s, pins %s', async (dist, selects, pins) => {
		const { svg, at, onSelect } = await settled();
		const p = at('b');
		press(svg, p.x, p.y, 'pointerdown');
		press(svg, p.x + dist, p.y, 'pointermove');
		press(svg, p.x + dist, p.y, 'pointerup');
		await Promise.resolve();
		expect(onSelect.mock.calls.map((c) => c[0].id)).toEqual(selects ? ['b'] : []);
		expect(!!document.querySelector('g.node[data-id="b"] circle.ring')).toBe(pins);
		expect(!!document.querySelector('button[title="Release dragged nodes"]')).toBe(pins);
	});

	it('a double-click unpins a pinned node, "Unpin all" releases the rest', async () => {
		const { svg, at } = await settled();
		for (const id of ['a', 'b']) {
			const p = at(id);
			press(svg, p.x, p.y, 'pointerdown');
			press(svg, p.x + 30, p.y, 'pointermove');
			press(svg, p.x + 30, p.y, 'pointerup');
		}
		await waitFor(() => expect(document.querySelectorAll('circle.ring')).toHaveLength(2));
		const b = at('b');
		await fireEvent.dblClick(svg, { clientX: b.x, clientY: b.y });
		expect(document.querySelectorAll('circle.ring')).toHaveLength(1);
		await fireEvent.click(document.querySelector('button[title="Release dragged nodes"]')!);
		expect(document.querySelectorAll('circle.ring')).toHaveLength(0);
		expect(document.querySelector('button[title="Release dragged nodes"]')).toBeNull();
	});

	it('hovering a node highlights its edges and dims the others; zooming past 1.6 shows every label', async () => {
		const { svg, at } = await settled();
		const b = at('b');
		press(svg, b.x, b.y, 'pointermove');
		await waitFor(() => expect(document.querySelectorAll('line.active')).toHaveLength(1));
		expect(document.querySelector('g.node[data-id="a"]')?.getAttribute('opacity')).toBe('0.25');
		expect(document.querySelector('g.node[data-id="s"]')?.getAttribute('opacity')).toBe('1');
		press(svg, -500, -500, 'pointermove');
		for (let i = 0; i < 6; i++)
			svg.dispatchEvent(new WheelEvent('wheel', { deltaY: -1, clientX: 0, clientY: 0, cancelable: true }));
		await waitFor(() => expect(document.querySelectorAll('g.node text')).toHaveLength(3));
		expect(document.querySelector('g.node[data-id="a"] text')?.textContent).toBe(`${long.slice(0, 34)}…`);
		for (let i = 0; i < 30; i++)
			svg.dispatchEvent(new WheelEvent('wheel', { deltaY: -1, clientX: 0, clientY: 0, cancelable: true }));
		await waitFor(() =>
			expect(svg.querySelector(':scope > g')?.getAttribute('transform')).toBe('translate(0,0) scale(4)')
		);
	});

	it('Enter or Space on a focused node selects it', async () => {
		const { onSelect } = await settled();
		await fireEvent.keyDown(document.querySelector('g.node[data-id="a"]')!, { key: 'Enter' });
		await fireEvent.keyDown(document.querySelector('g.node[data-id="s"]')!, { key: ' ' });
		expect(onSelect.mock.calls.map((c) => c[0].id)).toEqual(['a', 's']);
		expect(document.querySelector('g.node[data-id="a"]')?.getAttribute('aria-label')).toBe(long);
	});
});
