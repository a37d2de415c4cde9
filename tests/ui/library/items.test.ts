// @vitest-environment node
// What one folder shows: order of folders and papers, previews, the breadcrumb path, the descendant
// check and the picker's tree, including stored links that are broken.
import { describe, expect, it } from 'vitest';
import {
	folderItems,
	folderPath,
	folderTree,
	isSelfOrDescendant,
	masteryPercent,
	paperCountsByFolder,
	placedParents,
	type LibraryItem
} from '$lib/library/items';
import { moveTitle } from '$lib/library/actions';
import { relativeTime } from '$lib/components';

type F = { id: string; parentId: string | null; name: string };
type P = {
	id: string;
	title: string;
	shortTitle: string | null;
	folderId: string | null;
	updatedAt: Date;
	total: number;
};

const f = (id: string, parentId: string | null = null, name = id): F => ({ id, parentId, name });
const p = (id: string, folderId: string | null, at: number, extra: Partial<P> = {}): P => ({
	id,
	title: `T ${id}`,
	shortTitle: null,
	folderId,
	updatedAt: new Date(at * 1000),
	total: 0,
	...extra
});
const ids = (items: LibraryItem<F, P>[]) =>
	items.map((i) => (i.kind === 'folder' ? `f:${i.folder.name}` : `p:${i.paper.id}`));

describe('folderItems', () => {
	it('orders folders by name in locale order, ignoring case and accents, equal names in input order', () => {
		const folders = [
			f('1', null, 'zeta'),
			f('2', null, 'Éclair'),
			f('3', null, 'alpha'),
			f('4', null, 'eclair'),
			f('5', null, 'Beta')
		];
		expect(ids(folderItems(null, folders, []))).toEqual(['f:alpha', 'f:Beta', 'f:Éclair', 'f:eclair', 'f:zeta']);
	});

	it('lists sub-folders first, then papers newest first with equal times in input order', () => {
		const folders = [f('a'), f('b', 'a')];
		const papers = [p('old', null, 1), p('tie1', null, 5), p('new', null, 9), p('tie2', null, 5), p('inside', 'a', 99)];
		expect(ids(folderItems(null, folders, papers))).toEqual(['f:a', 'p:new', 'p:tie1', 'p:tie2', 'p:old']);
		expect(ids(folderItems('a', folders, papers))).toEqual(['f:b', 'p:inside']);
	});

	it('previews the 12 newest direct papers of a folder of 15, counting only direct papers', () => {
		const papers = Array.from({ length: 15 }, (_, i) =>
			p(`p${i}`, 'a', 100 + i, { total: i === 0 ? ('x' as unknown as number) : 2 })
		);
		papers.push(p('deeper', 'b', 999, { total: 50 }));
		const [summary] = folderItems(null, [f('a'), f('b', 'a')], papers);
		expect(summary).toMatchObject({
			kind: 'folder',
			paperCount: 15,
			preview: {
				previewPaperIds: Array.from({ length: 12 }, (_, i) => `p${14 - i}`),
				lastUpdated: 114_000,
				conceptCount: 28
			}
		});
	});

	it('titles the preview by short title, else title, trimmed, with empty ones dropped', () => {
		const papers = [
			p('1', 'a', 4, { shortTitle: '  Short  ', title: 'Long title' }),
			p('2', 'a', 3, { title: '  Only title ' }),
			p('3', 'a', 2, { shortTitle: '   ', title: 'Blank short' }),
			p('4', 'a', 1, { title: '   ' })
		];
		const [summary] = folderItems(null, [f('a')], papers);
		expect(summary.kind === 'folder' && summary.preview).toMatchObject({
			previewPaperIds: ['1', '2', '3', '4'],
			previewTitles: ['Short', 'Only title', 'Blank short']
		});
	});

	it('gives an empty folder no time and no concepts', () => {
		const [summary] = folderItems(null, [f('a')], []);
		expect(summary).toMatchObject({
			paperCount: 0,
			preview: { previewTitles: [], lastUpdated: null, conceptCount: 0 }
		});
	});

	it('shows at the top level the folders whose parent is gone or on a cycle, and papers of a folder that is gone', () => {
		// x's parent is gone; b and c point at each other; d sits under c.
		const folders = [f('x', 'gone'), f('b', 'c'), f('c', 'b'), f('d', 'c'), f('self', 'self')];
		const papers = [p('lost', 'gone', 1), p('inc', 'c', 2)];
		expect(ids(folderItems(null, folders, papers))).toEqual(['f:b', 'f:c', 'f:self', 'f:x', 'p:lost']);
		expect(ids(folderItems('c', folders, papers))).toEqual(['f:d', 'p:inc']);
		expect(Object.fromEntries(placedParents(folders))).toEqual({ x: null, b: null, c: null, d: 'c', self: null });
	});

	it('counts papers per stored folder id', () => {
		const counts = paperCountsByFolder([p('1', 'a', 1), p('2', 'a', 1), p('3', null, 1)]);
		expect([...counts]).toEqual([
			['a', 2],
			[null, 1]
		]);
	});
});

describe('folderPath', () => {
	const folders = [f('a', null, 'A'), f('b', 'a', 'B'), f('c', 'b', 'C'), f('o', 'gone', 'Orphan')];

	it.each<[string, string | null, string[] | null]>([
		['Home', null, ['Home']],
		['a nested folder', 'c', ['Home', 'A', 'B', 'C']],
		['a folder whose parent is gone, shown at the top', 'o', ['Home', 'Orphan']],
		['an unknown folder', 'nope', null]
	])('of %s', (_why, current, names) => {
		const path = folderPath(current, folders);
		expect(path?.map((s) => s.name) ?? null).toEqual(names);
		if (path) expect(path[0].id).toBeNull();
	});
});

describe('isSelfOrDescendant', () => {
	const folders = [f('a'), f('b', 'a'), f('c', 'b'), f('d'), f('x', 'y'), f('y', 'x'), f('o', 'gone')];

	it.each<[string, string, string | null, boolean]>([
		['itself', 'a', 'a', true],
		['a child', 'a', 'b', true],
		['a grandchild', 'a', 'c', true],
		['an ancestor', 'c', 'a', false],
		['a stranger', 'a', 'd', false],
		['Home', 'a', null, false],
		['a folder on a cycle that does not hold it', 'a', 'x', false],
		['a member of the same cycle', 'x', 'y', true],
		['a folder under a missing parent', 'a', 'o', false]
	])('%s', (_why, moving, candidate, expected) => {
		expect(isSelfOrDescendant(folders, moving, candidate)).toBe(expected);
	});
});

describe('folderTree', () => {
	it('walks depth-first with each level in name order', () => {
		const folders = [
			f('r', null, 'Reading'),
			f('w', null, 'archive'),
			f('r2', 'r', 'zzz'),
			f('r1', 'r', 'Alpha'),
			f('r11', 'r1', 'deep')
		];
		expect(folderTree(folders).map((r) => `${r.depth}:${r.folder.name}`)).toEqual([
			'1:archive',
			'1:Reading',
			'2:Alpha',
			'3:deep',
			'2:zzz'
		]);
	});
});

describe('small texts', () => {
	it.each<[number, number, number]>([
		[0, 0, 0],
		[0, 5, 0],
		[1, 3, 33],
		[2, 3, 67],
		[1, 8, 13],
		[23, 40, 58],
		[4, 4, 100]
	])('%i of %i known is %i %% mastered', (known, total, pct) => {
		expect(masteryPercent(known, total)).toBe(pct);
	});

	it('reads missing counts as 0', () => {
		expect(masteryPercent(undefined, null)).toBe(0);
		expect(masteryPercent('2', '4')).toBe(50);
	});

	it.each([
		[{ kind: 'paper', paper: { title: 'Long', shortTitle: 'Short' } }, 'Move "Short" to…'],
		[{ kind: 'paper', paper: { title: 'Long', shortTitle: null } }, 'Move "Long" to…'],
		[{ kind: 'folder', folder: { name: 'Reading' } }, 'Move "Reading" to…'],
		[null, 'Move to…']
	])('the picker title %#', (request, title) => {
		expect(moveTitle(request as Parameters<typeof moveTitle>[0])).toBe(title);
	});
});

describe('relativeTime', () => {
	const now = Date.UTC(2026, 5, 15, 12, 0, 0);
	const s = 1000;
	const m = 60 * s;
	const h = 60 * m;
	const d = 24 * h;

	it.each<[string, number, string]>([
		['now', 0, 'just now'],
		['59 seconds', 59 * s, 'just now'],
		['a minute', m, '1m ago'],
		['59 minutes', 59 * m + 59 * s, '59m ago'],
		['90 minutes', 90 * m, '1h ago'],
		['23 hours', 23 * h + 59 * m, '23h ago'],
		['24 hours', 24 * h, 'yesterday'],
		['30 hours', 30 * h, 'yesterday'],
		['2 days', 2 * d, '2d ago'],
		['6 days', 6 * d + 23 * h, '6d ago'],
		['7 days', 7 * d, '1w ago'],
		['13 days', 13 * d, '1w ago'],
		['34 days', 34 * d, '4w ago'],
		['a time ahead', -5 * m, 'just now']
	])('%s ago', (_why, ago, text) => {
		expect(relativeTime(now - ago, now)).toBe(text);
	});

	it('gives the date in the user format from 5 weeks on', () => {
		const t = now - 40 * d;
		expect(relativeTime(t, now)).toBe(new Date(t).toLocaleDateString());
		expect(relativeTime(t, now)).not.toMatch(/ago/);
	});
});
