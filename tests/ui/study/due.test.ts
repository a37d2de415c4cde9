// @vitest-environment node
// The due count against the real host: the boundaries that decide what the dashboard and the sidebar show.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { useHost } from '../support/core-mock';
import { cardWriter, OTHER, USER } from '../support/cards';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const { countDueCards } = await import('$lib/study/due');

const NOW_S = 1_750_000_000;
const NOW_MS = NOW_S * 1000 + 999; // within the same second

let host: StdioHost;
let card: ReturnType<typeof cardWriter>;
const exec = (sql: string, params: unknown[] = []) => host.invoke('db_execute', { sql, params });

describe.skipIf(!stdioHostPath())('due cards', () => {
	beforeAll(async () => {
		host = await startHost();
		useHost(host);
		card = cardWriter(host);
		await exec(`insert into user (id, name, email) values (?, 'Other', 'other@example.test')`, [OTHER]);
	});
	afterAll(async () => {
		useHost(null);
		await host?.close();
	});
	beforeEach(async () => {
		await exec(`delete from paper`);
	});

	it.each([
		['due this very second', USER, USER, 'flashcarded', NOW_S, 1],
		['due a second later', USER, USER, 'flashcarded', NOW_S + 1, 0],
		['due long ago', USER, USER, 'flashcarded', NOW_S - 86_400, 1],
		['no due time', USER, USER, 'flashcarded', null, 1],
		['known, not in the deck', USER, USER, 'known', null, 0],
		["another user's paper and status", OTHER, OTHER, 'flashcarded', null, 0],
		["another user's status on our paper", USER, OTHER, 'flashcarded', null, 0],
		["our status on another user's paper", OTHER, USER, 'flashcarded', null, 0]
	])('a card %s counts %i', async (_n, owner, statusUser, state, dueAt, expected) => {
		await card(owner, statusUser, state, dueAt);
		expect(await countDueCards(NOW_MS)).toBe(expected);
	});
});
