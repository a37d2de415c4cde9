import { describe, expect, it } from 'vitest';
import {
	crumbPage,
	crumbSection,
	isActivePath,
	masteryPercent,
	parseSidebarWidth,
	pickCurrentPaper,
	pickRecentPapers
} from '$lib/frame/frame';
import type { PaperSummary } from '$lib/data/records';

const paper = (id: string, extra: Partial<PaperSummary> = {}): PaperSummary => ({
	id,
	title: id,
	shortTitle: null,
	venue: null,
	year: null,
	pages: null,
	updatedAt: new Date(0),
	isSample: false,
	folderId: null,
	pdfUrl: null,
	total: 0,
	known: 0,
	carded: 0,
	...extra
});

describe('breadcrumbs', () => {
	it.each([
		['/app', 'Workspace', 'Home'],
		['/app/home', 'Workspace', 'Home'],
		['/app/discover', 'Workspace', 'Discover'],
		['/app/library', 'Workspace', 'Library'],
		['/app/flashcards', 'Workspace', 'Flashcards'],
		['/app/study', 'Workspace', 'Study'],
		['/app/account', 'Workspace', 'Account'],
		['/app/papers/x/reader', 'This paper', 'Reader'],
		['/app/papers/x/concepts', 'This paper', 'Concepts'],
		['/app/papers/x/study', 'This paper', 'Flashcards']
	])('%s shows %s › %s', (path, section, label) => {
		expect(crumbSection(path)).toBe(section);
		expect(crumbPage(path)).toBe(label);
	});
});

describe('active items', () => {
	it.each([
		['/app', '/app', true],
		['/app/home', '/app', false],
		['/app/library', '/app/library', true],
		['/app/library/x', '/app/library', true],
		['/app/libraryx', '/app/library', false],
		['/app/study', '/app/study', true],
		['/app/papers/a/study', '/app/study', false]
	])('on %s, %s active: %s', (current, p, want) => {
		expect(isActivePath(current, p)).toBe(want);
	});
});

describe('current and recent papers', () => {
	const sample = paper('s', { isSample: true });
	const a = paper('a');
	const b = paper('b');

	it.each([
		{ name: 'route parameter wins over the active tab', papers: [a, b], route: 'b', tab: 'a', want: 'b' },
		{ name: 'active tab next', papers: [a, b], route: undefined, tab: 'b', want: 'b' },
		{
			name: 'unknown ids fall through to the first non-sample',
			papers: [sample, a],
			route: 'zz',
			tab: 'yy',
			want: 'a'
		},
		{ name: 'only the sample', papers: [sample], route: undefined, tab: null, want: 's' },
		{ name: 'no papers', papers: [], route: undefined, tab: null, want: null }
	])('$name', ({ papers, route, tab, want }) => {
		expect(pickCurrentPaper(papers, route, tab)?.id ?? null).toBe(want);
	});

	it('lists at most four others in list order', () => {
		const papers = ['c', 'p1', 'p2', 'p3', 'p4', 'p5', 'p6'].map((id) => paper(id));
		expect(pickRecentPapers(papers, papers[0]).map((p) => p.id)).toEqual(['p1', 'p2', 'p3', 'p4']);
		expect(pickRecentPapers([sample], sample)).toEqual([]);
	});

	it.each([
		[1, 3, 33],
		[2, 3, 67],
		[1, 8, 13],
		[0, 0, 0],
		[1, 2, 50],
		[23, 40, 58],
		[29, 200, 15],
		[3, 3, 100]
	])('mastery of %i known of %i is %i%%', (known, total, want) => {
		expect(masteryPercent(known, total)).toBe(want);
	});
});

describe('stored sidebar width', () => {
	it.each([
		[null, 240],
		['300', 300],
		['180', 180],
		['480', 480],
		['500', 240],
		['179', 240],
		['abc', 240],
		['', 240]
	])('%s gives %i', (stored, want) => {
		expect(parseSidebarWidth(stored)).toBe(want);
	});
});
