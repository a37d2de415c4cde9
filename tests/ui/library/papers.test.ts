// @vitest-environment node
// The layout's due count and paper summaries against the real host: the boundaries that decide what
// the dashboard and the sidebar show.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { useHost } from '../support/core-mock';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const { countDueCards, listPaperSummaries } = await import('$lib/frame/loads');

const USER = 'local-default';
const OTHER = 'someone-else';
const NOW_S = 1_750_000_000;
const NOW_MS = NOW_S * 1000 + 999; // within the same second

let host: StdioHost;
const exec = (sql: string, params: unknown[] = []) => host.invoke('db_execute', { sql, params });

let n = 0;
async function card(owner: string, statusUser: string, state: string, dueAt: number | null) {
	n += 1;
	await exec(`insert or ignore into paper (id, user_id, title) values (?, ?, 'P')`, [`paper-${owner}`, owner]);
	await exec(`insert into concept (id, paper_id, slug, term, short, long, importance) values (?, ?, ?, 't', 's', 'l', 'core')`, [
		`c${n}`,
		`paper-${owner}`,
		`slug-${n}`
	]);
	await exec(`insert into concept_status (id, user_id, concept_id, state, due_at) values (?, ?, ?, ?, ?)`, [
		`s${n}`,
		statusUser,
		`c${n}`,
		state,
		dueAt
	]);
}

describe.skipIf(!stdioHostPath())('layout queries', () => {
	beforeAll(async () => {
		host = await startHost();
		useHost(host);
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

	it('counts concepts, known and carded per paper, and lists a paper without concepts with zeros', async () => {
		for (const state of ['known', 'know-after-all', 'flashcarded', 'unknown', 'untouched']) await card(USER, USER, state, null);
		await exec(`insert into paper (id, user_id, title, updated_at) values ('empty', ?, 'Empty', 1)`, [USER]);
		const list = await listPaperSummaries();
		expect(list.map((p) => [p.id, p.total, p.known, p.carded])).toEqual([
			[`paper-${USER}`, 5, 2, 1],
			['empty', 0, 0, 0]
		]);
	});
});
