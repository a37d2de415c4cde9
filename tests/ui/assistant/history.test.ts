// @vitest-environment node
// Chat history against the real host: order within one second, footers kept or NULL, partial updates,
// clearing one paper only; and the stored form of a question with its quote.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { useHost } from '../support/core-mock';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const history = await import('$lib/assistant/history');
const { storedQuestion, splitQuote } = history;

const PAPER = '11111111-1111-4111-8111-111111111111';
const OTHER = '22222222-2222-4222-8222-222222222222';
let host: StdioHost;
const exec = (sqlText: string, params: unknown[] = []) => host.invoke('db_execute', { sql: sqlText, params });
const query = <T = unknown[]>(sqlText: string, params: unknown[] = []) =>
	host.invoke<T[]>('db_query', { sql: sqlText, params });

describe.skipIf(!stdioHostPath())('chat history', () => {
	beforeAll(async () => {
		host = await startHost();
		useHost(host);
	});
	afterAll(async () => {
		useHost(null);
		await host?.close();
	});
	beforeEach(async () => {
		await exec('delete from paper');
		for (const id of [PAPER, OTHER])
			await exec(`insert into paper (id, user_id, title) values (?, 'local-default', 'P')`, [id]);
	});

	it('lists by time, rows of one second in insertion order, footers absent when NULL', async () => {
		const footer = { summary: 'Highlighted 1 passage.', targets: [{ id: 'a1', label: 'Page 3' }] };
		// Ids in reverse order so that an order by id would show.
		const q = await history.appendMessage(PAPER, { id: 'zz', role: 'user', content: 'Why?' });
		const a = await history.appendMessage(PAPER, { id: 'aa', role: 'assistant', content: '', toolFooters: [footer] });
		await history.appendMessage(OTHER, { role: 'user', content: 'elsewhere' });
		// An older row inserted last comes first.
		await exec(
			`insert into chat_message (id, user_id, paper_id, role, content, created_at) values ('old', 'local-default', ?, 'user', 'first', 1)`,
			[PAPER]
		);
		const list = await history.listMessages(PAPER);
		expect(list).toEqual([
			{ id: 'old', role: 'user', content: 'first' },
			{ id: q, role: 'user', content: 'Why?' },
			{ id: a, role: 'assistant', content: '', toolFooters: [footer] }
		]);
		const [[created]] = await query<[number]>('select created_at from chat_message where id = ?', [q]);
		expect(Math.abs(created - Date.now() / 1000)).toBeLessThan(5);
		expect(Number.isInteger(created)).toBe(true);
	});

	it('new ids are random UUIDs', async () => {
		const id = await history.appendMessage(PAPER, { role: 'user', content: 'x' });
		expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
	});

	it('updates only the fields given', async () => {
		const id = await history.appendMessage(PAPER, { role: 'assistant', content: 'draft', toolFooters: ['Called x.'] });
		const row = async () =>
			(await query<[string, string | null]>('select content, tool_footers from chat_message where id = ?', [id]))[0];
		await history.updateMessage(id, {});
		expect(await row()).toEqual(['draft', '["Called x."]']);
		await history.updateMessage(id, { content: 'final' });
		expect(await row()).toEqual(['final', '["Called x."]']);
		await history.updateMessage(id, { toolFooters: null });
		expect(await row()).toEqual(['final', null]);
	});

	it('clears one paper of the local user only', async () => {
		await history.appendMessage(PAPER, { role: 'user', content: 'a' });
		await history.appendMessage(OTHER, { role: 'user', content: 'b' });
		await history.clearMessages(PAPER);
		expect(await history.listMessages(PAPER)).toEqual([]);
		expect((await history.listMessages(OTHER)).map((m) => m.content)).toEqual(['b']);
	});
});

describe('stored question', () => {
	it.each([
		['Why?', null, 'Why?'],
		['  Why?  ', { text: ' a phrase ', page: 4 }, '> a phrase (page 4)\n\nWhy?'],
		['Why?', { text: 'a phrase', page: null }, '> a phrase\n\nWhy?']
	])('%j with %j', (q, ctx, stored) => {
		expect(storedQuestion(q, ctx)).toBe(stored);
	});

	it.each([
		['> a phrase (page 7)\n\nWhy?', { quote: 'a phrase (page 7)', rest: 'Why?' }],
		// A selection with a blank line: the quote ends there, the rest goes with the question.
		['> first part\n\nsecond part (page 2)\n\nWhy?', { quote: 'first part', rest: 'second part (page 2)\n\nWhy?' }],
		['> typed quote\n \nand a question', { quote: 'typed quote', rest: 'and a question' }],
		['> only a quote', { quote: 'only a quote', rest: '' }],
		['plain question', null],
		['>no space', null]
	])('splits %j', (content, parts) => {
		expect(splitQuote(content)).toEqual(parts);
	});
});
