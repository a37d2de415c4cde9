// @vitest-environment node
// The home dashboard's figures with an injected clock in a time zone away from UTC: the reads against the
// real host, then streaks, weeks, bars, heat levels, the queue, and the texts built from them.
process.env.TZ = 'America/Los_Angeles';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { stdioHostPath } from '../support/host';
import { calls, resetCalls } from '../support/core-mock';
import { openDb, OTHER, type Db } from './fixture';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const { loadHome, computeHome, heatLevel, changeText, relativeTime, greeting, dateKicker } =
	await import('$lib/study/home');
type Rows = import('$lib/study/home').HomeRows;

const DAY = 86_400_000;
// Sunday 15 June 2025, 18:30 UTC (11:30 in Los Angeles).
const NOW = Date.UTC(2025, 5, 15, 18, 30);
const TODAY = Date.UTC(2025, 5, 15);
// As the read gives them: status changes counted per UTC day.
const perUtcDay = (times: number[]): Rows['activity'] => {
	const days = new Map<number, number>();
	for (const t of times) days.set(Math.floor(t / DAY) * DAY, (days.get(Math.floor(t / DAY) * DAY) ?? 0) + 1);
	return [...days].map(([day, count]) => ({ day, count }));
};
const rows = ({ activity = [], ...extra }: Partial<Omit<Rows, 'activity'>> & { activity?: number[] } = {}): Rows => ({
	dueToday: 0,
	dueDecks: 0,
	queue: [],
	reading: [],
	masteredCount: 0,
	masteredThisWeek: 0,
	learned: [],
	...extra,
	activity: perUtcDay(activity)
});
const onDays = (...daysAgo: number[]) => daysAgo.map((d) => TODAY - d * DAY + 3_600_000);

describe('figures', () => {
	it.each([
		['yesterday and the two days before, not today', onDays(1, 2, 3), 0, 3],
		['today and yesterday', onDays(0, 1), 2, 2],
		['today, and a longer run a week ago', onDays(0, 7, 8, 9, 10), 1, 4],
		['every one of the last 100 days', Array.from({ length: 100 }, (_, d) => TODAY - d * DAY + 60_000), 84, 84],
		['nothing', [], 0, 0]
	])('activity on %s: streak %i, best %i', (_what, activity, streak, best) => {
		const home = computeHome(rows({ activity }), NOW);
		expect([home.streak, home.bestStreak]).toEqual([streak, best]);
	});

	it('weeks, seven bars and 84 heat cells count UTC days, oldest first', () => {
		const activity = [
			...onDays(0, 0, 0),
			...onDays(6),
			...onDays(7, 7),
			...onDays(13),
			...onDays(14),
			...Array(11).fill(TODAY - 83 * DAY),
			TODAY - 84 * DAY // outside every window
		];
		const home = computeHome(rows({ activity }), NOW);
		expect([home.reviewedLast7d, home.reviewedPrev7d]).toEqual([4, 3]);
		expect(home.last7dBars).toEqual([
			{ day: 'Mon', count: 1, today: false },
			{ day: 'Tue', count: 0, today: false },
			{ day: 'Wed', count: 0, today: false },
			{ day: 'Thu', count: 0, today: false },
			{ day: 'Fri', count: 0, today: false },
			{ day: 'Sat', count: 0, today: false },
			{ day: 'Sun', count: 3, today: true }
		]);
		expect(home.heatmap12w).toHaveLength(84);
		expect(home.heatmap12w[0]).toBe(4);
		expect(home.heatmap12w[83]).toBe(2);
		expect(home.heatmap12w.filter((l) => l > 0)).toHaveLength(6);
	});

	it('near midnight UTC the bars move to a new day while the local date stays', () => {
		const before = Date.UTC(2025, 5, 15, 23, 59);
		const after = Date.UTC(2025, 5, 16, 0, 1);
		expect(dateKicker(before)).toBe(dateKicker(after));
		const activity = [Date.UTC(2025, 5, 15, 23, 30)];
		expect(computeHome(rows({ activity }), before).last7dBars.at(-1)).toEqual({ day: 'Sun', count: 1, today: true });
		expect(computeHome(rows({ activity }), after).last7dBars.at(-2)).toEqual({ day: 'Sun', count: 1, today: false });
		expect(computeHome(rows({ activity }), after).last7dBars.at(-1)).toEqual({ day: 'Mon', count: 0, today: true });
	});

	it.each([
		[0, 0],
		[1, 1],
		[2, 1],
		[3, 2],
		[5, 2],
		[6, 3],
		[10, 3],
		[11, 4]
	])('%i activities give the heat level %i', (count, level) => expect(heatLevel(count)).toBe(level));

	it.each([
		[4, 0, '+4'],
		[0, 0, '0'],
		[2, 4, '-50%'],
		[4, 4, '+0%'],
		[6, 4, '+50%'],
		[1, 3, '-67%'],
		[3, 8, '-62%'], // -62.5 rounds up
		[0, 5, '-100%']
	])('%i this week against %i: %s', (last, prev, text) => expect(changeText(last, prev)).toBe(text));

	it.each([
		[30_000, 'Just now'],
		[5 * 60_000, '5m ago'],
		[90 * 60_000, '1h ago'],
		[30 * 3_600_000, 'Yesterday'],
		[3 * DAY, '3d ago'],
		[20 * DAY, '2w ago'],
		[34 * DAY, '4w ago']
	])('learned %i ms ago reads %s', (age, text) => expect(relativeTime(NOW - age, NOW)).toBe(text));

	it('learned 40 days ago shows the date', () => {
		expect(relativeTime(NOW - 40 * DAY, NOW)).toBe(new Date(NOW - 40 * DAY).toLocaleDateString());
	});

	it.each([
		[[4, 59], 'Good night'],
		[[5, 0], 'Good morning'],
		[[11, 59], 'Good morning'],
		[[12, 0], 'Good afternoon'],
		[[17, 0], 'Good evening'],
		[[20, 59], 'Good evening'],
		[[21, 0], 'Good night'],
		[[0, 0], 'Good night']
	])('at %j local time: %s', ([h, m], text) => expect(greeting(new Date(2025, 5, 15, h, m).getTime())).toBe(text));
});

describe.skipIf(!stdioHostPath())('loadHome', () => {
	let db: Db;
	const s = (ms: number) => Math.floor(ms / 1000);
	beforeAll(async () => {
		db = await openDb();
	});
	afterAll(async () => db?.close());
	beforeEach(async () => {
		await db.reset();
		resetCalls();
	});

	it('reads five times and counts only the local user on their papers', async () => {
		await db.paper('p', { title: 'Paper P', short: 'P', updatedAt: s(NOW - DAY) });
		await db.paper('q', { title: 'Paper Q', updatedAt: s(NOW) });
		await db.paper('x', { title: 'Theirs', user: OTHER });
		const c = async (
			id: string,
			paperId: string,
			state: string,
			at: number,
			extra: { dueAt?: number | null; user?: string } = {}
		) => {
			await db.concept(id, paperId, { term: `T ${id}` });
			await db.status(id, state, { updatedAt: s(at), ...extra });
		};
		await c('due-now', 'p', 'flashcarded', NOW - 2 * DAY, { dueAt: s(NOW) });
		await c('due-later', 'p', 'flashcarded', NOW - DAY, { dueAt: s(NOW) + 1 });
		await c('new-card', 'q', 'flashcarded', NOW);
		await c('known-today', 'p', 'known', NOW - 60_000);
		await c('kaa-old', 'q', 'know-after-all', NOW - 10 * DAY);
		await c('unknown', 'q', 'unknown', NOW - 3 * DAY);
		await db.concept('untouched', 'q');
		await c('theirs', 'x', 'known', NOW);
		await db.concept('other-user', 'p');
		await db.status('other-user', 'known', { user: OTHER, updatedAt: s(NOW) });

		const { home } = await loadHome(NOW);
		expect(calls.filter((x) => x.cmd === 'db_query')).toHaveLength(5);
		expect(home).toMatchObject({
			dueToday: 2,
			dueDecks: 2,
			masteredCount: 2,
			masteredDeltaThisWeek: 1,
			reviewedLast7d: 5,
			reviewedPrev7d: 1,
			streak: 4,
			continueReading: { id: 'q', title: 'Paper Q', venue: null, year: null, total: 4, known: 1, carded: 1 },
			alsoReading: { id: 'p', title: 'P', mastery: 25 }
		});
		expect(home.deckQueue).toEqual([
			{ paperId: 'p', title: 'P', due: 1, total: 4, mastered: 25 },
			{ paperId: 'q', title: 'Paper Q', due: 1, total: 4, mastered: 25 }
		]);
		expect(home.recentlyLearned).toEqual([
			{ id: 'known-today', term: 'T known-today', paperTitle: 'P', updatedAt: s(NOW - 60_000) * 1000 },
			{ id: 'kaa-old', term: 'T kaa-old', paperTitle: 'Paper Q', updatedAt: s(NOW - 10 * DAY) * 1000 }
		]);
	});

	it('the deck queue keeps five papers with the most due, ties by paper id; reading follows the last update', async () => {
		for (const [i, id] of ['a', 'b', 'c', 'd', 'e', 'f', 'g'].entries()) {
			await db.paper(id, { title: `Title ${id}`, short: id === 'b' ? 'B' : null, updatedAt: i === 3 ? 9 : i });
			const due = { a: 1, b: 3, c: 1, d: 2, e: 1, f: 1, g: 0 }[id]!;
			for (let k = 0; k < 4; k++) {
				await db.concept(`${id}${k}`, id);
				if (k < due) await db.status(`${id}${k}`, 'flashcarded');
				else if (id === 'b') await db.status(`${id}${k}`, 'known');
			}
		}
		const { home } = await loadHome(NOW);
		expect(home.deckQueue.map((q) => [q.paperId, q.due])).toEqual([
			['b', 3],
			['d', 2],
			['a', 1],
			['c', 1],
			['e', 1]
		]);
		expect(home.deckQueue[0]).toEqual({ paperId: 'b', title: 'B', due: 3, total: 4, mastered: 25 });
		expect([home.dueToday, home.dueDecks]).toEqual([9, 6]);
		expect(home.continueReading?.id).toBe('d');
		expect(home.alsoReading).toEqual({ id: 'g', title: 'Title g', mastery: 0 });
	});

	it('papers without concepts give nothing to continue', async () => {
		await db.paper('a', { updatedAt: 5 });
		await db.paper('b', { updatedAt: 6 });
		const { home } = await loadHome(NOW);
		expect([home.continueReading, home.alsoReading, home.deckQueue]).toEqual([null, null, []]);
	});

	it('the read counts each status change on its UTC day, up to the edge of the window', async () => {
		await db.paper('p');
		const at = [
			Date.UTC(2025, 5, 14, 23, 59, 59),
			Date.UTC(2025, 5, 15, 0, 0, 0),
			Date.UTC(2025, 5, 15, 1),
			TODAY - 83 * DAY,
			TODAY - 83 * DAY - 1000 // just before the window
		];
		for (const [i, t] of at.entries()) {
			await db.concept(`c${i}`, 'p');
			await db.status(`c${i}`, 'unknown', { updatedAt: s(t) });
		}
		const { home } = await loadHome(NOW);
		expect(home.last7dBars.slice(-2).map((b) => b.count)).toEqual([1, 2]);
		expect(home.heatmap12w[0]).toBe(1);
		expect(home.heatmap12w.reduce((a, b) => a + b, 0)).toBe(3);
		expect([home.reviewedLast7d, home.streak]).toEqual([3, 2]);
	});

	it('an empty library', async () => {
		const { home } = await loadHome(NOW);
		expect(home).toMatchObject({
			streak: 0,
			bestStreak: 0,
			dueToday: 0,
			dueDecks: 0,
			masteredCount: 0,
			continueReading: null
		});
		expect(home.heatmap12w).toEqual(Array(84).fill(0));
	});
});
