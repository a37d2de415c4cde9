// @vitest-environment node
// Concept operations against the real host: limits, slugs, order, ownership and the first status row.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { stdioHostPath } from '../support/host';
import { calls, failCalls, resetCalls } from '../support/core-mock';
import { openDb, OTHER, USER, type Db } from './fixture';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const ops = await import('$lib/study/operations');
const { addConcept, editConcept, deleteConcept, updateConceptStatus } = ops;

let db: Db;
const writes = () => calls.filter((c) => c.cmd === 'db_execute');
const add = (term: string, extra: Partial<Parameters<typeof addConcept>[0]> = {}) =>
	addConcept({ paperId: 'p', term, short: 's', long: 'l', ...extra });
const statusRow = (conceptId: string) =>
	db.rows<[string, number, number, number, number | null, number]>(
		`select state, ease_factor, interval_days, reps, due_at, updated_at from concept_status where concept_id = ? and user_id = ?`,
		[conceptId, USER]
	);

describe.skipIf(!stdioHostPath())('concept operations', () => {
	beforeAll(async () => {
		db = await openDb();
	});
	afterAll(async () => db?.close());
	beforeEach(async () => {
		failCalls(null);
		await db.reset();
		await db.paper('p');
		await db.paper('theirs', { user: OTHER });
		resetCalls();
	});

	describe('addConcept', () => {
		it.each([
			['  Attention  ', 'attention'],
			['Self-Attention (Multi-Head)', 'self-attention-multi-head'],
			['Größe', 'gr-e'],
			['--BLEU score--', 'bleu-score'],
			['?!…', 'concept'],
			['Внимание', 'concept'],
			['x'.repeat(100).toUpperCase(), 'x'.repeat(80)],
			['a-'.repeat(40) + 'b', 'a-'.repeat(40)]
		])('the term %j gets the slug %j', async (term, slug) => {
			expect((await add(term)).slug).toBe(slug);
			expect(await db.one(`select slug from concept where paper_id = 'p'`)).toBe(slug);
		});

		it('stores trimmed texts, "supporting" by default, occurrences 0, and answers with the stored row', async () => {
			const made = await addConcept({ paperId: 'p', term: '  Attention  ', short: ' s ', long: '\tl\n' });
			expect(made).toEqual({
				id: expect.stringMatching(/^[0-9a-f-]{36}$/),
				slug: 'attention',
				term: 'Attention',
				short: 's',
				long: 'l',
				importance: 'supporting',
				occurrences: 0
			});
			expect(
				await db.rows(`select term, short, long, importance, occurrences from concept where id = ?`, [made.id])
			).toEqual([['Attention', 's', 'l', 'supporting', 0]]);
			expect(await db.one(`select count(*) from concept_status`)).toBe(0);
		});

		it('clashing slugs take the suffixes -2, -3 …, also on a base cut to 80', async () => {
			expect((await add('!!!')).slug).toBe('concept');
			expect((await add('???')).slug).toBe('concept-2');
			expect((await add('…')).slug).toBe('concept-3');
			const long = 'y'.repeat(100);
			await add(long);
			const second = await add(long);
			expect(second.slug).toBe('y'.repeat(80) + '-2');
			expect(second.slug).toHaveLength(82);
			// Another paper's slugs do not count.
			await db.paper('q');
			expect((await addConcept({ paperId: 'q', term: '!!!', short: 's', long: 'l' })).slug).toBe('concept');
		});

		it('gives up after the base and -2 … -49, without trying -50 even when it is free', async () => {
			await db.concept('base', 'p', { slug: 'term' });
			for (let n = 2; n <= 49; n++) await db.concept(`c${n}`, 'p', { slug: `term-${n}` });
			resetCalls();
			await expect(add('Term')).rejects.toThrow(/^Could not allocate slug$/);
			const probes = calls.filter((c) => String(c.args.sql).includes('"slug" = ?'));
			expect(probes).toHaveLength(49);
			expect(writes()).toHaveLength(0);
			// With one of them freed, it is used.
			await db.exec(`delete from concept where slug = 'term-17'`);
			expect((await add('Term')).slug).toBe('term-17');
		});

		it.each([
			['term', 200, 'ok'],
			['term', 201, 'Field too long'],
			['short', 500, 'ok'],
			['short', 501, 'Field too long'],
			['long', 4000, 'ok'],
			['long', 4001, 'Field too long']
		])('a %s of %i units: %s', async (field, length, outcome) => {
			const p = add('T', { [field]: 'a'.repeat(length) });
			if (outcome === 'ok') await expect(p).resolves.toBeTruthy();
			else await expect(p).rejects.toThrow(outcome);
		});

		it('counts UTF-16 units before trimming, and writes nothing when refused', async () => {
			await expect(add('  ' + 'a'.repeat(199) + '  ')).rejects.toThrow('Field too long');
			// 100 emoji are 200 units; one more is over.
			await expect(add('😀'.repeat(101))).rejects.toThrow('Field too long');
			expect(calls).toHaveLength(0);
			expect((await add('😀'.repeat(100))).slug).toBe('concept');
		});

		it('refuses an importance outside the three values before anything is read or stored', async () => {
			await expect(add('T', { importance: 'banana' as never })).rejects.toThrow(/^Invalid importance$/);
			expect(calls).toHaveLength(0);
			for (const importance of ['core', 'supporting', 'context'] as const) {
				expect((await add(`T ${importance}`, { importance })).importance).toBe(importance);
			}
			expect((await add('null importance', { importance: null })).importance).toBe('supporting');
		});

		it.each([
			['an unknown paper', 'nope'],
			["another user's paper", 'theirs']
		])('refuses %s with "Paper not found"', async (_what, paperId) => {
			await expect(addConcept({ paperId, term: 'T', short: 's', long: 'l' })).rejects.toThrow(/^Paper not found$/);
			expect(writes()).toHaveLength(0);
		});

		it('puts a new concept last: 0 first, then max + 1, also after a delete', async () => {
			const first = await add('first');
			expect(await db.one(`select order_idx from concept where id = ?`, [first.id])).toBe(0);
			await db.exec(`delete from concept`);
			for (let i = 0; i < 12; i++) await db.concept(`k${i}`, 'p', { order: i });
			const next = await add('next');
			expect(await db.one(`select order_idx from concept where id = ?`, [next.id])).toBe(12);
			await deleteConcept(next.id);
			await deleteConcept('k11');
			const after = await add('after');
			expect(await db.one(`select order_idx from concept where id = ?`, [after.id])).toBe(11);
		});

		it("passes the database client's error on", async () => {
			failCalls((c) => (c.cmd === 'db_execute' ? 'execute: disk I/O error' : null));
			await expect(add('T')).rejects.toThrow(/^Failed query: insert into "concept"/);
		});
	});

	describe('editConcept and deleteConcept', () => {
		beforeEach(async () => {
			await db.concept('c', 'p', { slug: 'original' });
			await db.concept('tc', 'theirs');
			resetCalls();
		});

		it('changes only the given string fields, trimmed, and keeps the slug', async () => {
			await expect(editConcept({ id: 'c', term: ' New term ', long: ' L ', short: 42 })).resolves.toEqual({ ok: true });
			expect(
				await db.rows(`select slug, term, short, long, importance, order_idx from concept where id = 'c'`)
			).toEqual([['original', 'New term', 'short c', 'L', 'core', 0]]);
		});

		it.each([
			[{ term: 'a'.repeat(201) }, 'Term too long'],
			[{ short: 'a'.repeat(501) }, 'Short too long'],
			[{ long: 'a'.repeat(4001) }, 'Long too long'],
			[{ importance: 'banana' }, 'Invalid importance'],
			[{ term: 'a'.repeat(201), importance: 'banana' }, 'Term too long'],
			[{ short: 'ok', long: 'a'.repeat(4001), importance: 'banana' }, 'Long too long'],
			[{}, 'No fields to update'],
			[{ term: null, importance: 3 }, 'No fields to update']
		])('%j is refused with "%s" and nothing is written', async (fields, message) => {
			await expect(editConcept({ id: 'c', ...fields })).rejects.toThrow(new RegExp(`^${message}$`));
			expect(writes()).toHaveLength(0);
		});

		it.each([
			['an unknown concept', 'nope'],
			["another user's concept", 'tc']
		])('refuses %s with "Concept not found", also with nothing to change', async (_what, id) => {
			await expect(editConcept({ id })).rejects.toThrow(/^Concept not found$/);
			await expect(editConcept({ id, term: 'x' })).rejects.toThrow(/^Concept not found$/);
			await expect(deleteConcept(id)).rejects.toThrow(/^Concept not found$/);
			expect(writes()).toHaveLength(0);
		});

		it.each([
			['term', 'Term cannot be empty'],
			['short', 'Short definition cannot be empty'],
			['long', 'Long definition cannot be empty']
		] as const)(
			'refuses a %s of white space with its message, in an edit and a new concept',
			async (field, message) => {
				resetCalls();
				await expect(editConcept({ id: 'c', term: 'kept', [field]: ' \n\t ' })).rejects.toThrow(message);
				await expect(add('New', { [field]: '   ' })).rejects.toThrow(message);
				expect(writes()).toHaveLength(0);
			}
		);

		it('deletes the concept with its status rows', async () => {
			await db.status('c', 'flashcarded');
			await db.status('c', 'known', { user: OTHER });
			await expect(deleteConcept('c')).resolves.toEqual({ ok: true });
			expect(await db.one(`select count(*) from concept where id = 'c'`)).toBe(0);
			expect(await db.one(`select count(*) from concept_status where concept_id = 'c'`)).toBe(0);
		});
	});

	describe('updateConceptStatus', () => {
		beforeEach(async () => {
			await db.concept('c', 'p');
			await db.concept('tc', 'theirs');
			resetCalls();
		});

		it('writes a first row with the default schedule, in one statement', async () => {
			const before = Math.floor(Date.now() / 1000);
			await expect(updateConceptStatus('c', 'unknown')).resolves.toBeUndefined();
			const [[state, ease, interval, reps, dueAt, updatedAt]] = await statusRow('c');
			expect([state, ease, interval, reps, dueAt]).toEqual(['unknown', 2.5, 0, 0, null]);
			expect(updatedAt).toBeGreaterThanOrEqual(before);
			expect(writes()).toHaveLength(1);
		});

		it("takes any paper's concept, and refuses an unknown one", async () => {
			await updateConceptStatus('tc', 'known');
			expect(await db.one(`select state from concept_status where concept_id = 'tc' and user_id = ?`, [USER])).toBe(
				'known'
			);
			await expect(updateConceptStatus('nope', 'known')).rejects.toThrow(/^Concept not found$/);
		});

		it.each(['banana', 'Known', '', '<b>'])('refuses the state %j before any call', async (state) => {
			await expect(updateConceptStatus('c', state as never)).rejects.toThrow(/^Invalid state$/);
			expect(calls).toHaveLength(0);
		});

		it('two quick first changes both succeed and leave one row with the later state', async () => {
			await Promise.all([updateConceptStatus('c', 'unknown'), updateConceptStatus('c', 'flashcarded')]);
			expect((await statusRow('c')).map((r) => r[0])).toEqual(['flashcarded']);
		});

		it('keeps the schedule when a concept leaves the deck and comes back, and moves the time on a repeat', async () => {
			await db.status('c', 'flashcarded', { dueAt: 1_800_000_000, reps: 3, interval: 15, ease: 2.2, updatedAt: 100 });
			await updateConceptStatus('c', 'untouched');
			await updateConceptStatus('c', 'flashcarded');
			const [[state, ease, interval, reps, dueAt, updatedAt]] = await statusRow('c');
			expect([state, ease, interval, reps, dueAt]).toEqual(['flashcarded', 2.2, 15, 3, 1_800_000_000]);
			expect(updatedAt).toBeGreaterThan(100);
			// Setting the state it already has still writes.
			await db.exec(`update concept_status set updated_at = 100`);
			await updateConceptStatus('c', 'flashcarded');
			expect((await statusRow('c'))[0][5]).toBeGreaterThan(100);
		});

		it("leaves another user's row alone", async () => {
			await db.status('c', 'known', { user: OTHER });
			await updateConceptStatus('c', 'unknown');
			expect(
				await db.rows(`select user_id, state from concept_status where concept_id = 'c' order by user_id`)
			).toEqual([
				[USER, 'unknown'],
				[OTHER, 'known']
			]);
		});
	});
});
