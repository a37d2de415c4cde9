// @vitest-environment node
// Finding pages in a long column without walking it (the current page, the pages near a band), positions
// computed from page sizes, and the scroll mapping of a column taller than the web view lays out.
import { describe, expect, it } from 'vitest';
import {
	Column,
	MAX_SCROLL_HEIGHT,
	ScrollMap,
	anchorAt,
	boxesWithin,
	clamp,
	currentPage,
	currentPageOf
} from '$lib/reader/pdf/layout';

// Three pages of 100 px with 20 px gaps from 16 px down: tops 16, 136, 256.
const boxes = [16, 136, 256].map((top, i) => ({ page: i + 1, top, height: 100 }));

describe('the current page by bisection', () => {
	it.each([
		{ name: 'above the first page', viewTop: 0, want: { page: 1, frac: 0 } },
		{ name: 'one pixel above a top still counts that page', viewTop: 135, want: { page: 2, frac: 0 } },
		{ name: 'halfway into page 2', viewTop: 186, want: { page: 2, frac: 0.5 } },
		{ name: 'in the gap after page 2', viewTop: 240, want: { page: 2, frac: 1 } },
		{ name: 'past the last page', viewTop: 900, want: { page: 3, frac: 1 } }
	])('$name', ({ viewTop, want }) => {
		expect(currentPageOf(boxes, viewTop)).toEqual(want);
		// The same answer as the walk over every page.
		expect(
			currentPage(
				boxes.map((b) => b.top - viewTop),
				boxes.map((b) => b.height)
			)
		).toEqual(want);
	});

	it('no pages: page 1 at 0', () => expect(currentPageOf([], 50)).toEqual({ page: 1, frac: 0 }));
});

describe('pages reaching into a band', () => {
	it.each([
		{ lo: 0, hi: 10, pages: [] },
		{ lo: 0, hi: 16, pages: [1] },
		{ lo: 116, hi: 135, pages: [1] },
		{ lo: 117, hi: 136, pages: [2] },
		{ lo: 100, hi: 300, pages: [1, 2, 3] },
		{ lo: 357, hi: 900, pages: [] }
	])('[$lo, $hi] holds pages $pages', ({ lo, hi, pages }) => {
		expect(boxesWithin(boxes, lo, hi).map((b) => b.page)).toEqual(pages);
	});

	it('a column of 100,000 pages', () => {
		const many = Array.from({ length: 100_000 }, (_, i) => ({ page: i + 1, top: 16 + i * 1624, height: 1600 }));
		expect(boxesWithin(many, 16 + 77_776 * 1624, 16 + 77_776 * 1624 + 1700).map((b) => b.page)).toEqual([
			77_777, 77_778
		]);
		expect(currentPageOf(many, 16 + 77_776 * 1624 + 800)).toEqual({ page: 77_777, frac: 0.5 });
	});
});

describe('a column computed from page sizes', () => {
	// Pages 1..5 of 100 px, page 3 of 300 px, 10 px gaps from 16 px down.
	const col = () => new Column((p) => ({ width: p === 3 ? 50 : 40, height: p === 3 ? 300 : 100 }), 5, 16, 10);

	it('tops, total and width', () => {
		const c = col();
		expect([1, 2, 3, 4, 5].map((p) => c.top(p))).toEqual([16, 126, 236, 546, 656]);
		expect(c.total).toBe(656 + 100 + 16);
		expect(c.maxWidth).toBe(50);
	});

	it.each([
		{ name: 'the same pages and answers as the box walk', y: 400 },
		{ name: 'in a gap', y: 120 },
		{ name: 'past the end', y: 2000 }
	])('current page, anchor and band: $name', ({ y }) => {
		const c = col();
		const boxes = [1, 2, 3, 4, 5].map((p) => ({ page: p, top: c.top(p), height: c.height(p) }));
		expect(c.currentPage(y)).toEqual(currentPageOf(boxes, y));
		expect(c.anchorAt(y)).toEqual(anchorAt(boxes, y));
		expect(c.within(y - 150, y + 150)).toEqual(boxesWithin(boxes, y - 150, y + 150).map((b) => b.page));
	});

	it('a page resized moves the pages below it only, and the widest page sets the width', () => {
		const c = col();
		expect(c.resize(2, 30, 150)).toBe(50);
		expect([1, 2, 3, 4, 5].map((p) => c.top(p))).toEqual([16, 126, 286, 596, 706]);
		expect(c.resize(3, 40, 300)).toBe(0);
		expect(c.maxWidth).toBe(40);
		expect(c.resize(9, 1, 1)).toBe(0);
	});
});

describe('scroll offsets of a column too tall for the web view', () => {
	// 100,000 pages of 820 px: 84 million px in a scroll range capped at 16 million.
	const doc = 16 + 100_000 * 820 + 99_999 * 24 + 16;
	const view = 800;
	const make = () => new ScrollMap(doc, view);

	it('a column that fits maps one to one', () => {
		const m = new ScrollMap(MAX_SCROLL_HEIGHT - 1, view);
		expect(m.scaled).toBe(false);
		expect(m.height).toBe(MAX_SCROLL_HEIGHT - 1);
		expect([m.toDoc(1234), m.toScroll(1234), m.jumpTo(99), m.jumpFrom(77)]).toEqual([1234, 1234, 99, 77]);
	});

	it('both ends are reached, and offsets past them are clamped', () => {
		const m = make();
		expect(m.scaled).toBe(true);
		expect(m.height).toBe(MAX_SCROLL_HEIGHT);
		for (const anchor of [0, doc / 3, doc - view]) {
			m.jumpTo(anchor);
			expect(m.toDoc(0)).toBe(0);
			expect(m.toDoc(-50)).toBe(0);
			expect(m.toDoc(MAX_SCROLL_HEIGHT - view)).toBeCloseTo(doc - view, 3);
			expect(m.toDoc(MAX_SCROLL_HEIGHT)).toBeCloseTo(doc - view, 3);
			expect(m.toScroll(doc * 2)).toBeCloseTo(MAX_SCROLL_HEIGHT - view, 3);
		}
	});

	it.each([
		{ name: 'at the top', d: 0 },
		{ name: 'a third down', d: doc / 3 },
		{ name: 'the last page', d: doc - view - 500 },
		{ name: 'the very end', d: doc - view }
	])(
		'a jump $name: the round trip holds, the band around it scrolls one to one, and the mapping only rises',
		({ d }) => {
			const m = make();
			const s = m.jumpTo(d);
			expect(s).toBeGreaterThanOrEqual(0);
			expect(s).toBeLessThanOrEqual(MAX_SCROLL_HEIGHT - view);
			expect(m.toDoc(s)).toBeCloseTo(d, 3);
			for (const x of [0, 1, 5000, s - 1, s, s + 120, s + 40_000, MAX_SCROLL_HEIGHT - view - 1])
				expect(m.toScroll(m.toDoc(x))).toBeCloseTo(clamp(x, 0, MAX_SCROLL_HEIGHT - view), 3);
			if (s + 120 <= MAX_SCROLL_HEIGHT - view && d > 0 && d < doc - view - 1000)
				expect(m.toDoc(s + 120) - m.toDoc(s)).toBeCloseTo(120, 6);
			let last = -1;
			for (let x = 0; x <= MAX_SCROLL_HEIGHT; x += 99_991) {
				const y = m.toDoc(x);
				expect(y).toBeGreaterThanOrEqual(last);
				last = y;
			}
		}
	);

	it('a move of the scroll offset by itself follows in proportion; resting keeps the spot and reads on one to one', () => {
		const m = make();
		const d = m.jumpFrom(8_000_000);
		expect(d / (doc - view)).toBeCloseTo(8_000_000 / (MAX_SCROLL_HEIGHT - view), 9);
		// Read 60,000 px on: past the band the column runs faster than the scroll.
		const far = m.toDoc(8_060_000);
		expect(far - d).toBeGreaterThan(60_000);
		m.rest(8_060_000);
		expect(m.toDoc(8_060_000)).toBeCloseTo(far, 3);
		expect(m.toDoc(8_060_120) - far).toBeCloseTo(120, 6);
		// A page above the view grew by 500 px: the same scroll offset now shows 500 px further down.
		m.shift(8_060_000, far + 500);
		expect(m.toDoc(8_060_000)).toBeCloseTo(far + 500, 3);
	});
});
