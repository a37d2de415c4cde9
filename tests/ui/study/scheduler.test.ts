// @vitest-environment node
// The scheduler through srsReview against the real host, the one due rule and its queue order, the deck
// count, and mastery.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { stdioHostPath } from '../support/host';
import { calls, failCalls, resetCalls } from '../support/core-mock';
import { openDb, OTHER, USER, type Db } from './fixture';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const { srsReview } = await import('$lib/study/operations');
const { countDue, countDueCards, deckTotal, conceptMastery, nextSchedule } = await import('$lib/study');
const { loadLibraryReview, loadPaperReview } = await import('$lib/study/review');

const DAY = 86_400_000;
const G = { Forgot: 0, Hard: 1, Good: 2, Easy: 3 } as const;
type GradeName = keyof typeof G;
const times = (name: GradeName, n: number): GradeName[] => Array(n).fill(name);

let db: Db;

describe('nextSchedule', () => {
	it('keeps the ease factor between 1.3 and 3.0 and does not round it', () => {
		expect(nextSchedule({ easeFactor: 1.3, intervalDays: 10, reps: 4 }, 1).easeFactor).toBe(1.3);
		expect(nextSchedule({ easeFactor: 3.0, intervalDays: 10, reps: 4 }, 3).easeFactor).toBe(3.0);
		expect(nextSchedule({ easeFactor: 2.7, intervalDays: 10, reps: 4 }, 3).easeFactor).toBe(2.8000000000000003);
	});

	it('rounds halves of the interval up', () => {
		// 5 × 2.5 = 12.5 → 13; 3 × 2.5 = 7.5 → 8
		expect(nextSchedule({ easeFactor: 2.5, intervalDays: 5, reps: 2 }, 2).intervalDays).toBe(13);
		expect(nextSchedule({ easeFactor: 2.5, intervalDays: 3, reps: 5 }, 2).intervalDays).toBe(8);
	});
});

it.each([
	[0, 20],
	[1, 35],
	[2, 50],
	[3, 65],
	[4, 80],
	[9, 80]
])('mastery in the deck with %i repetitions is %i', (reps, pct) =>
	expect(conceptMastery('flashcarded', reps)).toBe(pct)
);

it.each([
	['known', 100],
	['know-after-all', 100],
	['unknown', 10],
	['untouched', 0],
	[null, 0],
	['banana', 0]
])('mastery of the state %j is %i', (state, pct) => expect(conceptMastery(state, 7)).toBe(pct));

describe.skipIf(!stdioHostPath())('srsReview and the due rule', () => {
	beforeAll(async () => {
		db = await openDb();
	});
	afterAll(async () => db?.close());
	beforeEach(async () => {
		failCalls(null);
		await db.reset();
		await db.paper('p');
		await db.concept('c', 'p');
		resetCalls();
	});
	afterEach(() => vi.useRealTimers());

	it.each([
		['Good ×5', times('Good', 5), [1, 2, 3, 4, 5], [2.5, 2.5, 2.5, 2.5, 2.5], [1, 6, 15, 38, 95]],
		['Easy ×5', times('Easy', 5), [1, 2, 3, 4, 5], [2.6, 2.7, 2.8, 2.9, 3.0], [1, 6, 17, 49, 147]],
		['Hard ×5', times('Hard', 5), [1, 2, 3, 4, 5], [2.4, 2.3, 2.2, 2.1, 2.0], [1, 6, 13, 27, 54]],
		[
			'Good ×3, Forgot, Good ×3',
			[...times('Good', 3), 'Forgot', ...times('Good', 3)] as GradeName[],
			[1, 2, 3, 0, 1, 2, 3],
			[2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5],
			[1, 6, 15, 1, 1, 6, 15]
		]
	])('%s from a new card', async (_name, grades, reps, eases, intervals) => {
		vi.useFakeTimers({ toFake: ['Date'] });
		const seen: [number, number, number][] = [];
		for (const [i, g] of grades.entries()) {
			const now = 1_750_000_000_000 + i * DAY + 123;
			vi.setSystemTime(now);
			const r = await srsReview('c', G[g]);
			seen.push([r.reps, Number(r.easeFactor.toFixed(10)), r.intervalDays]);
			expect(r.dueAt).toBe(new Date(now + r.intervalDays * DAY).toISOString());
			const [[dueAt, updatedAt, state, ease]] = await db.rows<number[]>(
				`select due_at, updated_at, state, ease_factor from concept_status where concept_id = 'c' and user_id = ?`,
				[USER]
			);
			expect([dueAt, state, ease]).toEqual([
				Math.floor((now + r.intervalDays * DAY) / 1000),
				'flashcarded',
				r.easeFactor
			]);
			if (i > 0) expect(updatedAt).toBe(Math.floor(now / 1000));
		}
		expect(seen).toEqual(reps.map((n, i) => [n, eases[i], intervals[i]]));
	});

	it('a first review puts the concept in the deck with a row of its own, due a day later', async () => {
		const before = Date.now();
		const r = await srsReview('c', G.Good);
		expect(r).toMatchObject({ ok: true, easeFactor: 2.5, intervalDays: 1, reps: 1 });
		expect(Date.parse(r.dueAt) - before).toBeGreaterThanOrEqual(DAY);
		expect(Date.parse(r.dueAt) - Date.now()).toBeLessThanOrEqual(DAY);
		expect(await db.rows(`select state, reps, interval_days from concept_status`)).toEqual([['flashcarded', 1, 1]]);
	});

	it('a review keeps the state the concept has, and starts from the stored schedule', async () => {
		await db.status('c', 'known', { reps: 3, interval: 15, ease: 2.5 });
		const r = await srsReview('c', G.Forgot);
		expect(r).toMatchObject({ reps: 0, intervalDays: 1, easeFactor: 2.5 });
		expect(await db.one(`select state from concept_status`)).toBe('known');
		expect((await srsReview('c', G.Good)).intervalDays).toBe(1);
		expect((await srsReview('c', G.Good)).intervalDays).toBe(6);
	});

	it("ignores another user's row", async () => {
		await db.status('c', 'flashcarded', { user: OTHER, reps: 5, interval: 40 });
		expect(await srsReview('c', G.Good)).toMatchObject({ reps: 1, intervalDays: 1 });
		expect(await db.one(`select reps from concept_status where user_id = ?`, [OTHER])).toBe(5);
	});

	it.each([4, -1, 1.5, Number.NaN, Infinity, '2' as unknown as number])(
		'refuses the grade %s with "Bad rating" before any call',
		async (grade) => {
			await expect(srsReview('c', grade)).rejects.toThrow(/^Bad rating$/);
			expect(calls).toHaveLength(0);
		}
	);

	it('refuses an unknown concept, and a failed write leaves the schedule as it was', async () => {
		await expect(srsReview('nope', G.Good)).rejects.toThrow(/^Concept not found$/);
		await db.status('c', 'flashcarded', { reps: 2, interval: 6, dueAt: 5 });
		failCalls((c) => (c.cmd === 'db_execute' ? 'execute: disk I/O error' : null));
		await expect(srsReview('c', G.Good)).rejects.toThrow(/^Failed query: /);
		expect(await db.rows(`select reps, interval_days, due_at from concept_status`)).toEqual([[2, 6, 5]]);
	});

	describe('due cards', () => {
		const NOW_S = 1_750_000_000;
		const NOW = NOW_S * 1000 + 999;
		beforeEach(async () => {
			await db.exec(`delete from concept`);
			await db.paper('q', { short: 'Q short' });
			await db.paper('theirs', { user: OTHER });
			const cards: [string, string, string, number | null][] = [
				['never-1', 'p', 'flashcarded', null],
				['hour', 'p', 'flashcarded', NOW_S - 3600],
				['later', 'p', 'flashcarded', NOW_S + 1],
				['this-second', 'q', 'flashcarded', NOW_S],
				['yesterday', 'q', 'flashcarded', NOW_S - 86_400],
				['never-2', 'q', 'flashcarded', null],
				['left-deck', 'p', 'untouched', NOW_S - 86_400 * 3],
				['known', 'p', 'known', null]
			];
			for (const [id, paperId, state, dueAt] of cards) {
				await db.concept(id, paperId);
				await db.status(id, state, { dueAt });
			}
			await db.concept('no-row', 'p');
			await db.concept('their-card', 'theirs');
			await db.status('their-card', 'flashcarded');
			// Another user's status in the deck on our paper.
			await db.concept('other-status', 'p');
			await db.status('other-status', 'flashcarded', { user: OTHER });
		});

		it('the library queue: yesterday, an hour ago, this second, then the never reviewed', async () => {
			const { dueCards, deckTotal: total } = await loadLibraryReview(NOW);
			const ids = dueCards.map((c) => c.id);
			expect(ids.slice(0, 3)).toEqual(['yesterday', 'hour', 'this-second']);
			expect(ids.slice(3).sort()).toEqual(['never-1', 'never-2']);
			expect(total).toBe(6);
			expect(dueCards[0]).toEqual({
				id: 'yesterday',
				slug: 'yesterday',
				term: 'Term yesterday',
				short: 'short yesterday',
				long: 'long yesterday',
				occurrences: 0,
				dueAt: new Date((NOW_S - 86_400) * 1000),
				intervalDays: 0,
				paperId: 'q',
				paperTitle: 'Q short',
				paperFullTitle: 'Paper q'
			});
			expect(dueCards.find((c) => c.id === 'hour')).toMatchObject({ paperTitle: null, paperFullTitle: 'Paper p' });
		});

		it('one paper: its own cards only, in the same order, and its own deck', async () => {
			const { dueCards, deckTotal: total } = await loadPaperReview('p', NOW);
			expect(dueCards.map((c) => c.id)).toEqual(['hour', 'never-1']);
			expect(dueCards[1]).not.toHaveProperty('paperId');
			expect(total).toBe(3);
		});

		it('counts agree with the queues in both scopes', async () => {
			expect(await countDueCards(NOW)).toBe(5);
			expect(await countDue('library', NOW)).toBe(5);
			expect(await countDue({ paperId: 'q' }, NOW)).toBe(3);
			expect(await countDue({ paperId: 'p' }, NOW_S * 1000 + 1000)).toBe(3);
			expect(await deckTotal({ paperId: 'q' })).toBe(3);
			expect(await deckTotal('library')).toBe(6);
		});

		it.each([
			['an unknown paper', 'nope'],
			["another user's paper", 'theirs']
		])('the paper queue of %s is a 404 "Paper not found"', async (_what, id) => {
			await expect(loadPaperReview(id, NOW)).rejects.toMatchObject({
				status: 404,
				body: { message: 'Paper not found' }
			});
		});

		it('a paper without a deck counts 0', async () => {
			await db.paper('empty');
			expect(await loadPaperReview('empty', NOW)).toEqual({ dueCards: [], deckTotal: 0 });
		});
	});
});
