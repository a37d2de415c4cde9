// @vitest-environment node
// The concept store against the real host: optimistic changes, rollbacks that never undo a newer change,
// counts, look-ups, and what opening a concept and the dialog's decisions write.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { stdioHostPath } from '../support/host';
import { calls, failCalls, resetCalls } from '../support/core-mock';
import { openDb, USER, type Db } from './fixture';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));
const nav = vi.hoisted(() => ({ invalidateAll: vi.fn(() => Promise.resolve()) }));
vi.mock('$app/navigation', () => nav);

const { ConceptStore, openConcept, decide } = await import('$lib/study/store.svelte');
type Item = import('$lib/data/records').ConceptItem;

let db: Db;
const item = (id: string, state: Item['state'] = 'untouched'): Item => ({
	id,
	slug: `slug-${id}`,
	term: `Term ${id}`,
	short: 's',
	long: 'l',
	importance: 'core',
	occurrences: 1,
	state
});
const stored = (id: string) =>
	db.one<string | null>(`select state from concept_status where concept_id = ? and user_id = ?`, [id, USER]);
const settle = () => new Promise((r) => setTimeout(r, 0));
const failWrite = (state: string) =>
	failCalls((c) =>
		c.cmd === 'db_execute' && (c.args.params as unknown[]).includes(state) ? 'execute: disk I/O error' : null
	);

describe.skipIf(!stdioHostPath())('ConceptStore', () => {
	let store: InstanceType<typeof ConceptStore>;
	beforeAll(async () => {
		db = await openDb();
	});
	afterAll(async () => db?.close());
	beforeEach(async () => {
		failCalls(null);
		await db.reset();
		await db.paper('p');
		for (const id of ['a', 'b', 'c']) await db.concept(id, 'p');
		store = new ConceptStore([item('a'), item('b', 'known'), item('c', 'flashcarded')]);
		resetCalls();
		nav.invalidateAll.mockClear();
	});
	afterEach(() => vi.restoreAllMocks());

	it('looks up by slug and id, also after addLocal, and counts the states', async () => {
		expect(store.bySlug('slug-b')?.id).toBe('b');
		expect(store.byId('c')?.term).toBe('Term c');
		expect(store.byId('d')).toBeUndefined();
		store.addLocal(item('d', 'unknown'));
		expect(store.bySlug('slug-d')?.id).toBe('d');
		expect(store.byId('d')?.state).toBe('unknown');
		expect(store.concepts.map((c) => c.id)).toEqual(['a', 'b', 'c', 'd']);
		expect([store.cardedCount, store.knownCount, store.unknownCount]).toEqual([1, 1, 1]);
		expect(calls).toHaveLength(0);
	});

	it('changes memory first, then writes, then reloads all data', async () => {
		const before = store.byId('a');
		const p = store.setState('a', 'know-after-all');
		expect(store.byId('a')?.state).toBe('know-after-all');
		expect(store.byId('a')).not.toBe(before);
		expect(store.knownCount).toBe(2);
		await p;
		expect(await stored('a')).toBe('know-after-all');
		expect(nav.invalidateAll).toHaveBeenCalledTimes(1);
	});

	it('an unknown id resolves without a call', async () => {
		await store.setState('nope', 'known');
		expect(calls).toHaveLength(0);
	});

	it('a failed write goes back, is logged and passes the error on; the counts follow both ways', async () => {
		const log = vi.spyOn(console, 'error').mockImplementation(() => {});
		failWrite('flashcarded');
		const p = store.setState('a', 'flashcarded');
		expect(store.cardedCount).toBe(2);
		await expect(p).rejects.toThrow(/^Failed query: /);
		expect(store.byId('a')?.state).toBe('untouched');
		expect(store.cardedCount).toBe(1);
		expect(log).toHaveBeenCalledWith('Failed to update concept state', expect.any(Error));
		expect(nav.invalidateAll).not.toHaveBeenCalled();
		expect(await stored('a')).toBeNull();
	});

	it('a late failure of an older change never undoes a newer one', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		failWrite('known');
		const older = store.setState('a', 'known');
		const newer = store.setState('a', 'flashcarded');
		await expect(older).rejects.toThrow();
		expect(store.byId('a')?.state).toBe('flashcarded');
		await newer;
		expect(store.byId('a')?.state).toBe('flashcarded');
		expect(await stored('a')).toBe('flashcarded');
	});

	it('a failed newer change goes back to the last success, not to the older change that failed too', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		failCalls((c) => (c.cmd === 'db_execute' ? 'execute: disk I/O error' : null));
		const first = store.setState('b', 'unknown');
		const second = store.setState('b', 'flashcarded');
		await Promise.allSettled([first, second]);
		expect(store.byId('b')?.state).toBe('known');
	});

	it('a newer change that fails early does not hide an older one that succeeds later', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		// The newer change fails on its first read, before the older one has written.
		let reads = 0;
		failCalls((c) => (c.cmd === 'db_query' && ++reads === 2 ? 'query: disk I/O error' : null));
		const older = store.setState('a', 'known');
		const newer = store.setState('a', 'flashcarded');
		await expect(newer).rejects.toThrow();
		await older;
		expect(await stored('a')).toBe('known');
		expect(store.byId('a')?.state).toBe('known');
	});

	it('setting the state a concept has still writes its row', async () => {
		await db.status('c', 'flashcarded', { updatedAt: 100 });
		await store.setState('c', 'flashcarded');
		expect(await db.one(`select updated_at from concept_status where concept_id = 'c'`)).toBeGreaterThan(100);
	});

	it('opening an untouched concept marks it "unknown"; opening one in another state changes nothing', async () => {
		expect(openConcept(store, 'a')).toBe('a');
		expect(store.byId('a')?.state).toBe('unknown');
		await vi.waitFor(async () => expect(await stored('a')).toBe('unknown'));
		resetCalls();
		openConcept(store, 'b');
		await settle();
		expect(store.byId('b')?.state).toBe('known');
		expect(calls).toHaveLength(0);
	});

	it('the decisions and opening ignore a failed write, which shows only as the state going back', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		failCalls(() => 'query: disk I/O error');
		openConcept(store, 'a');
		decide(store, 'b', 'flashcarded');
		expect(store.byId('b')?.state).toBe('flashcarded');
		await vi.waitFor(() => expect([store.byId('a')?.state, store.byId('b')?.state]).toEqual(['untouched', 'known']));
	});
});
