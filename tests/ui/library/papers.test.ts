// @vitest-environment node
// The paper summaries against the real host: the counts the sidebar and the library show per paper.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { useHost } from '../support/core-mock';
import { cardWriter, USER } from '../support/cards';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const { listPaperSummaries } = await import('$lib/library/papers');

let host: StdioHost;
let card: ReturnType<typeof cardWriter>;
const exec = (sql: string, params: unknown[] = []) => host.invoke('db_execute', { sql, params });

describe.skipIf(!stdioHostPath())('paper summaries', () => {
	beforeAll(async () => {
		host = await startHost();
		useHost(host);
		card = cardWriter(host);
	});
	afterAll(async () => {
		useHost(null);
		await host?.close();
	});
	beforeEach(async () => {
		await exec(`delete from paper`);
	});

	it('counts concepts, known and carded per paper, and lists a paper without concepts with zeros', async () => {
		for (const state of ['known', 'know-after-all', 'flashcarded', 'unknown', 'untouched'])
			await card(USER, USER, state, null);
		await exec(`insert into paper (id, user_id, title, updated_at) values ('empty', ?, 'Empty', 1)`, [USER]);
		const list = await listPaperSummaries();
		expect(list.map((p) => [p.id, p.total, p.known, p.carded])).toEqual([
			[`paper-${USER}`, 5, 2, 1],
			['empty', 0, 0, 0]
		]);
	});
});
