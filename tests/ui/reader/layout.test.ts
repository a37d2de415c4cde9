// @vitest-environment node
// Finding pages in a long column without walking it: the current page and the pages near a band.
import { describe, expect, it } from 'vitest';
import { boxesWithin, currentPage, currentPageOf } from '$lib/reader/pdf/layout';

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
