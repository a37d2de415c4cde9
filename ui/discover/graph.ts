// Geometry of the citation graph: sizes, labels, the force layout, packing
// of separate parts, fitting, hit tests and zooming.
import { forceCenter, forceCollide, forceLink, forceManyBody, forceSimulation, type Simulation } from 'd3-force';
import type { NetworkEdge, NetworkNode } from './network';

export interface DrawnNode extends NetworkNode {
	x: number;
	y: number;
	vx: number;
	vy: number;
	fx?: number | null;
	fy?: number | null;
	pinned: boolean;
	index?: number;
}

export interface DrawnLink {
	source: DrawnNode;
	target: DrawnNode;
}

export interface View {
	zoom: number;
	panX: number;
	panY: number;
}

export const MIN_ZOOM = 0.2;
export const MAX_ZOOM = 4;
export const FIT_MAX_ZOOM = 2;
export const LABEL_ALL_ZOOM = 1.6;
export const DRAG_THRESHOLD = 4;
const LABEL_MAX = 36;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function nodeRadius(node: Pick<NetworkNode, 'role' | 'seedConnections'>): number {
	return node.role === 'seed' ? 14 : Math.min(16, 7 + 3 * node.seedConnections);
}

export function labelText(title: string): string {
	return title.length > LABEL_MAX ? `${title.slice(0, LABEL_MAX - 2)}…` : title;
}

/** Copies of the nodes around the centre, and the edges whose two ends are there. */
export function layoutInput(
	nodes: NetworkNode[],
	edges: NetworkEdge[],
	width: number,
	height: number,
	random: () => number = Math.random
): { drawn: DrawnNode[]; links: DrawnLink[] } {
	const cx = width / 2;
	const cy = height / 2;
	const drawn = nodes.map((n): DrawnNode => ({
		...n,
		x: cx + (random() * 2 - 1) * 100,
		y: cy + (random() * 2 - 1) * 100,
		vx: 0,
		vy: 0,
		pinned: false
	}));
	const byId = new Map(drawn.map((d) => [d.id, d]));
	const links: DrawnLink[] = [];
	for (const e of edges) {
		const source = byId.get(e.source);
		const target = byId.get(e.target);
		if (source && target) links.push({ source, target });
	}
	return { drawn, links };
}

/** The force layout, not running: the view drives its ticks. */
export function createSimulation(
	drawn: DrawnNode[],
	links: DrawnLink[],
	width: number,
	height: number
): Simulation<DrawnNode, DrawnLink> {
	return forceSimulation<DrawnNode, DrawnLink>(drawn)
		.force(
			'link',
			forceLink<DrawnNode, DrawnLink>(links)
				.id((d) => d.id)
				.distance(140)
				.strength(0.25)
		)
		.force('charge', forceManyBody<DrawnNode>().strength(-900).distanceMax(600))
		.force('center', forceCenter(width / 2, height / 2))
		.force(
			'collide',
			forceCollide<DrawnNode>((d) => nodeRadius(d) + 26)
		)
		.stop();
}

/** Puts separate parts of the graph side by side on a grid, the largest first. */
export function packComponents(drawn: DrawnNode[], links: DrawnLink[]): void {
	const parent = drawn.map((_, i) => i);
	const find = (i: number): number => {
		while (parent[i] !== i) {
			parent[i] = parent[parent[i]];
			i = parent[i];
		}
		return i;
	};
	const index = new Map(drawn.map((d, i) => [d, i]));
	for (const l of links) {
		const a = find(index.get(l.source)!);
		const b = find(index.get(l.target)!);
		if (a !== b) parent[b] = a;
	}
	const groups = new Map<number, DrawnNode[]>();
	drawn.forEach((d, i) => {
		const root = find(i);
		const g = groups.get(root);
		if (g) g.push(d);
		else groups.set(root, [d]);
	});
	if (groups.size <= 1) return;
	const parts = [...groups.values()]
		.map((nodes, order) => {
			const xs = nodes.map((n) => n.x);
			const ys = nodes.map((n) => n.y);
			const minX = Math.min(...xs);
			const minY = Math.min(...ys);
			return { nodes, order, minX, minY, w: Math.max(...xs) - minX, h: Math.max(...ys) - minY };
		})
		.sort((a, b) => b.nodes.length - a.nodes.length || a.order - b.order);
	const cols = Math.ceil(Math.sqrt(parts.length));
	const cellW = Math.max(...parts.map((p) => p.w)) + 120;
	const cellH = Math.max(...parts.map((p) => p.h)) + 120;
	parts.forEach((p, i) => {
		const dx = (i % cols) * cellW - p.minX;
		const dy = Math.floor(i / cols) * cellH - p.minY;
		for (const n of p.nodes) {
			n.x += dx;
			n.y += dy;
			n.vx = 0;
			n.vy = 0;
			if (n.pinned) {
				n.fx = n.x;
				n.fy = n.y;
			} else {
				n.fx = null;
				n.fy = null;
			}
		}
	});
}

/** Zoom and pan that show every node, or null when there is nothing to fit. */
export function fitView(drawn: DrawnNode[], width: number, height: number): View | null {
	if (drawn.length === 0 || !(width > 0) || !(height > 0)) return null;
	let minX = Infinity;
	let minY = Infinity;
	let maxX = -Infinity;
	let maxY = -Infinity;
	for (const n of drawn) {
		const r = nodeRadius(n) + 24;
		minX = Math.min(minX, n.x - r);
		minY = Math.min(minY, n.y - r);
		maxX = Math.max(maxX, n.x + r);
		maxY = Math.max(maxY, n.y + r);
	}
	const boxW = Math.max(1, maxX - minX);
	const boxH = Math.max(1, maxY - minY);
	const zoom = clamp(Math.min((width - 40) / boxW, (height - 40) / boxH), MIN_ZOOM, FIT_MAX_ZOOM);
	return {
		zoom,
		panX: width / 2 - (minX + boxW / 2) * zoom,
		panY: height / 2 - (minY + boxH / 2) * zoom
	};
}

/** The topmost node whose centre is within its radius + 4 of the point. */
export function hitTest(drawn: DrawnNode[], x: number, y: number): DrawnNode | null {
	for (let i = drawn.length - 1; i >= 0; i--) {
		const n = drawn[i];
		const r = nodeRadius(n) + 4;
		const dx = n.x - x;
		const dy = n.y - y;
		if (dx * dx + dy * dy <= r * r) return n;
	}
	return null;
}

/** Zoom by one wheel step about the pointer (in area coordinates); the point under it stays put. */
export function zoomAt(view: View, px: number, py: number, deltaY: number): View {
	const factor = deltaY < 0 ? 1.1 : 1 / 1.1;
	const zoom = clamp(view.zoom * factor, MIN_ZOOM, MAX_ZOOM);
	const k = zoom / view.zoom;
	return { zoom, panX: px - (px - view.panX) * k, panY: py - (py - view.panY) * k };
}

/** A link's line: from the source's rim to just before the target's rim, where the arrow ends. */
export function edgeLine(s: DrawnNode, t: DrawnNode): { x1: number; y1: number; x2: number; y2: number } {
	const dx = t.x - s.x;
	const dy = t.y - s.y;
	const len = Math.hypot(dx, dy) || 1;
	const ux = dx / len;
	const uy = dy / len;
	const rs = nodeRadius(s);
	const rt = nodeRadius(t) + 4;
	return { x1: s.x + ux * rs, y1: s.y + uy * rs, x2: t.x - ux * rt, y2: t.y - uy * rt };
}
