// @vitest-environment node
// The concept library's list: the load against the real host, and the filters, search and sorts.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { stdioHostPath } from '../support/host';
import { openDb, OTHER, type Db } from './fixture';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const {
	loadFirstFlashcards,
	loadFlashcards,
	visibleFlashcards,
	paperOptions,
	shortLabel,
	DEFAULT_CONTROLS,
	stateLook,
	parseView
} = await import('$lib/study/flashcards');
type Item = import('$lib/study/flashcards').FlashcardItem;

const NOW = 1_750_000_000_000;
const H = 3_600_000;
const item = (id: string, extra: Partial<Item> = {}): Item => ({
	id,
	slug: id,
	term: `Term ${id}`,
	short: '',
	long: '',
	importance: 'core',
	state: 'untouched',
	reps: 0,
	createdAt: NOW - H,
	dueAt: null,
	paperId: 'p',
	paperTitle: 'P',
	paperShortTitle: null,
	...extra
});
const ids = (xs: Item[]) => xs.map((x) => x.id);
const view = (items: Item[], c: Partial<typeof DEFAULT_CONTROLS>) =>
	ids(visibleFlashcards(items, { ...DEFAULT_CONTROLS, ...c }, NOW));

describe('the list shown', () => {
	const states = [
		item('deck', { state: 'flashcarded' }),
		item('known', { state: 'known' }),
		item('kaa', { state: 'know-after-all' }),
		item('learning', { state: 'unknown' }),
		item('new', { state: 'untouched' })
	];
	it.each([
		['all', ['deck', 'known', 'kaa', 'learning', 'new']],
		['in-deck', ['deck']],
		['known', ['known', 'kaa']],
		['unknown', ['learning']],
		['untouched', ['new']]
	] as const)('the status filter %s keeps %j', (status, expected) => {
		expect(view(states, { status })).toEqual(expected);
	});

	it.each([
		['all', ['a', 'b', 'c', 'd', 'e']],
		['today', ['a', 'b']],
		['week', ['a', 'b', 'c']],
		['month', ['a', 'b', 'c', 'd']]
	] as const)('the rolling window %s keeps %j', (time, expected) => {
		// Each window starts exactly its length before now, and a concept created at that moment is in it.
		const items = [
			item('a', { createdAt: NOW }),
			item('b', { createdAt: NOW - 86_400_000 }),
			item('c', { createdAt: NOW - 604_800_000 }),
			item('d', { createdAt: NOW - 2_592_000_000 }),
			item('e', { createdAt: NOW - 2_592_000_001 })
		];
		expect(view(items, { time, sort: 'oldest' }).reverse()).toEqual(expected);
	});

	it('searches term, short and long definitions, trimmed and in any case', () => {
		const items = [
			item('t', { term: 'Self-Attention' }),
			item('s', { short: 'uses attention heads' }),
			item('l', { long: 'ATTENTIONAL drift' }),
			item('x', { term: 'Beam search', short: 'decoding' })
		];
		expect(view(items, { search: '  ATTENTION ' })).toEqual(['t', 's', 'l']);
		expect(view(items, { search: '   ' })).toEqual(['t', 's', 'l', 'x']);
	});

	it('filters by paper, then state, time and search together', () => {
		const items = [
			item('a', { paperId: 'p', state: 'flashcarded', term: 'x' }),
			item('b', { paperId: 'q', state: 'flashcarded', term: 'x' }),
			item('c', { paperId: 'q', state: 'known', term: 'x' }),
			item('d', { paperId: 'q', state: 'flashcarded', term: 'y' })
		];
		expect(view(items, { paper: 'q', status: 'in-deck', search: 'x' })).toEqual(['b']);
	});

	it.each([
		['newest', ['b', 'a', 'c', 'd']],
		['oldest', ['d', 'a', 'c', 'b']],
		['most-reviewed', ['c', 'd', 'a', 'b']],
		['least-reviewed', ['a', 'b', 'c', 'd']],
		['due-soonest', ['c', 'a', 'b', 'd']],
		['due-latest', ['a', 'c', 'b', 'd']]
	] as const)('sorted %s: %j, ties in load order, no due time last', (sort, expected) => {
		const items = [
			item('a', { createdAt: 2, reps: 0, dueAt: 200 }),
			item('b', { createdAt: 3, reps: 0, dueAt: null }),
			item('c', { createdAt: 2, reps: 5, dueAt: 100 }),
			item('d', { createdAt: 1, reps: 5, dueAt: null })
		];
		expect(view(items, { sort })).toEqual(expected);
	});

	it('paper options: "All papers" first, then each paper once by its label in locale order, short forms cut', () => {
		const long40 = 'An extremely long paper title that runs on';
		const opts = paperOptions([
			item('1', { paperId: 'z', paperTitle: 'zeta full', paperShortTitle: 'Zeta' }),
			item('2', { paperId: 'a', paperTitle: 'alpha' }),
			item('3', { paperId: 'z', paperTitle: 'zeta full', paperShortTitle: 'Zeta' }),
			item('4', { paperId: 'l', paperTitle: long40 })
		]);
		expect(opts).toEqual([
			{ value: 'all', label: 'All papers' },
			{ value: 'a', label: 'alpha', short: 'alpha' },
			{ value: 'l', label: long40, short: 'An extremely long paper tit…' },
			{ value: 'z', label: 'Zeta', short: 'Zeta' }
		]);
	});

	it.each([
		['a'.repeat(28), 'a'.repeat(28)],
		['a'.repeat(29), 'a'.repeat(27) + '…'],
		['x'.repeat(40), 'x'.repeat(27) + '…'],
		['twenty-six characters here words', 'twenty-six characters here…'],
		['abcdefghijklmnopqrstuvwxy   zzz', 'abcdefghijklmnopqrstuvwxy…']
	])('the closed label of %j is %j', (label, short) => expect(shortLabel(label)).toBe(short));

	it.each([
		['flashcarded', 'In deck'],
		['known', 'Known'],
		['know-after-all', 'Known'],
		['unknown', 'Learning'],
		['untouched', 'Untouched'],
		['banana', 'Untouched']
	])('the state %s is labelled %s', (state, label) => expect(stateLook(state).label).toBe(label));

	it.each([
		['cards', 'cards'],
		['rows', 'rows'],
		['grid', null],
		[null, null]
	])('a stored view %j reads %j', (stored, v) => expect(parseView(stored)).toBe(v));
});

describe.skipIf(!stdioHostPath())('loadFlashcards', () => {
	let db: Db;
	beforeAll(async () => {
		db = await openDb();
	});
	afterAll(async () => db?.close());
	beforeEach(() => db.reset());

	it("lists every concept of the local user's papers by paper title and order, with the own state or untouched", async () => {
		await db.paper('b', { title: 'Beta', short: 'B' });
		await db.paper('a', { title: 'Alpha' });
		await db.paper('x', { title: 'AAA theirs', user: OTHER });
		await db.concept('b2', 'b', { order: 2, createdAt: 1000 });
		await db.concept('b1', 'b', { order: 1, createdAt: 2000 });
		await db.concept('a1', 'a', { order: 0 });
		await db.concept('x1', 'x');
		await db.status('b2', 'flashcarded', { reps: 3, dueAt: 5000 });
		await db.status('b1', 'known', { user: OTHER, reps: 9 });
		const { flashcards } = await loadFlashcards();
		expect(ids(flashcards)).toEqual(['a1', 'b1', 'b2']);
		expect(flashcards[1]).toMatchObject({ state: 'untouched', reps: 0, dueAt: null, createdAt: 2_000_000 });
		expect(flashcards[2]).toEqual({
			id: 'b2',
			slug: 'b2',
			term: 'Term b2',
			short: 'short b2',
			long: 'long b2',
			importance: 'core',
			state: 'flashcarded',
			reps: 3,
			createdAt: 1_000_000,
			dueAt: 5_000_000,
			paperId: 'b',
			paperTitle: 'Beta',
			paperShortTitle: 'B'
		});
	});
	it('the first read gives the first screen of the default order and the count, over a library larger than it', async () => {
		// Two papers of one title, creation times that tie, and another user's paper.
		await db.paper('b', { title: 'Same' });
		await db.paper('a', { title: 'Same' });
		await db.paper('c', { title: 'Another' });
		await db.paper('x', { title: 'AAA theirs', user: OTHER });
		for (let i = 0; i < 30; i++) {
			for (const p of ['a', 'b', 'c']) await db.concept(`${p}${i}`, p, { order: 29 - i, createdAt: 1000 + (i % 7) });
		}
		await db.concept('x1', 'x', { createdAt: 9999 });
		const { flashcards: whole } = await loadFlashcards(NOW);
		const first = await loadFirstFlashcards(NOW);
		expect(first.total).toBe(90);
		expect(first.flashcards).toEqual(visibleFlashcards(whole, DEFAULT_CONTROLS, NOW).slice(0, 60));
	});
});
