// @vitest-environment node
// The two layout loads against the real host: first-run seeding and its flag, the shared records,
// and where the reader gets a paper's PDF from.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { calls, failCalls, resetCalls, useHost } from '../support/core-mock';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const { loadAppLayout, loadPaperLayout } = await import('$lib/frame/loads');
const { SAMPLE_SEEDED_KEY } = await import('$lib/shell/keys');
const { settings } = await import('$lib/shell/settings');

const USER = 'local-default';
const store = new Map<string, string>();
const localStorageStub = {
	getItem: (k: string) => store.get(k) ?? null,
	setItem: (k: string, v: string) => void store.set(k, String(v)),
	removeItem: (k: string) => void store.delete(k),
	clear: () => store.clear()
};

let host: StdioHost;
const exec = (sqlText: string, params: unknown[] = []) => host.invoke('db_execute', { sql: sqlText, params });
const count = async (sqlText: string, params: unknown[] = []) =>
	(await host.invoke<number[][]>('db_query', { sql: sqlText, params }))[0][0];
const writes = () => calls.filter((c) => c.cmd === 'db_execute');

describe.skipIf(!stdioHostPath())('layout loads', () => {
	beforeAll(async () => {
		vi.stubGlobal('localStorage', localStorageStub);
		host = await startHost();
		useHost(host);
	});
	afterAll(async () => {
		useHost(null);
		vi.unstubAllGlobals();
		await host?.close();
	});
	beforeEach(async () => {
		failCalls(null);
		store.clear();
		await exec(`delete from paper`);
		await exec(`delete from folder`);
		resetCalls();
	});
	afterEach(() => vi.restoreAllMocks());

	describe('app layout', () => {
		it('a fresh installation gets the sample at the top level with its study states, and the flag', async () => {
			const data = await loadAppLayout();
			expect(data.user).toEqual({ id: USER, name: 'You', email: settings.localUserEmail });
			expect(data.papers).toHaveLength(1);
			expect(data.papers[0]).toMatchObject({
				title: 'Attention Is All You Need',
				isSample: true,
				folderId: null,
				pdfUrl: '/papers/attention-is-all-you-need.pdf',
				total: 12,
				known: 5,
				carded: 4
			});
			expect(data.dueToday).toBe(4);
			expect(data.folders).toEqual([]);
			const untouched = await count(
				`select count(*) from concept c left join concept_status s on s.concept_id = c.id where s.id is null`
			);
			expect(untouched).toBe(3);
			expect(store.get(SAMPLE_SEEDED_KEY)).toBe('1');
		});

		it.each([
			{ name: 'flag set, sample deleted: nothing comes back', flag: '1', sampleThere: false, samples: 0, inserts: 0 },
			{
				name: 'flag lost, sample still there: nothing is inserted',
				flag: null,
				sampleThere: true,
				samples: 1,
				inserts: 0
			},
			{ name: 'flag and sample gone: a fresh sample', flag: null, sampleThere: false, samples: 1, inserts: 3 }
		])('$name', async ({ flag, sampleThere, samples, inserts }) => {
			if (sampleThere) await loadAppLayout();
			store.clear();
			if (flag) store.set(SAMPLE_SEEDED_KEY, flag);
			resetCalls();
			const data = await loadAppLayout();
			expect(data.papers.filter((p) => p.isSample)).toHaveLength(samples);
			expect(writes()).toHaveLength(inserts);
			expect(store.get(SAMPLE_SEEDED_KEY)).toBe('1');
		});

		it('a failed seeding fails the load and leaves the flag unset', async () => {
			failCalls((c) =>
				c.cmd === 'db_execute' && String(c.args.sql).startsWith('insert into "concept" ')
					? 'execute: disk I/O error'
					: null
			);
			await expect(loadAppLayout()).rejects.toThrow(/^Failed query: insert into "concept" /);
			expect(store.has(SAMPLE_SEEDED_KEY)).toBe(false);
			failCalls(null);
			expect((await loadAppLayout()).papers[0]).toMatchObject({ isSample: true, total: 12 });
		});

		it("lists papers newest first and only the local user's folders, every column in its form", async () => {
			store.set(SAMPLE_SEEDED_KEY, '1');
			await exec(`insert into user (id, name, email) values ('other', 'O', 'o@example.test') on conflict do nothing`);
			await exec(
				`insert into paper (id, user_id, title, updated_at) values ('old', ?, 'Old', 100), ('new', ?, 'New', 200), ('theirs', 'other', 'X', 300)`,
				[USER, USER]
			);
			await exec(
				`insert into folder (id, user_id, parent_id, name, created_at, updated_at) values ('f1', ?, null, 'Top', 10, 20), ('f2', ?, 'f1', 'Sub', 30, 40), ('fx', 'other', null, 'X', 1, 1)`,
				[USER, USER]
			);
			const data = await loadAppLayout();
			expect(data.papers.map((p) => [p.id, p.updatedAt.getTime()])).toEqual([
				['new', 200_000],
				['old', 100_000]
			]);
			expect([...data.folders].sort((a, b) => a.id.localeCompare(b.id))).toEqual([
				{
					id: 'f1',
					userId: USER,
					parentId: null,
					name: 'Top',
					createdAt: new Date(10_000),
					updatedAt: new Date(20_000)
				},
				{
					id: 'f2',
					userId: USER,
					parentId: 'f1',
					name: 'Sub',
					createdAt: new Date(30_000),
					updatedAt: new Date(40_000)
				}
			]);
		});
	});

	describe('paper layout', () => {
		it('an unknown paper gives the placeholder after one query', async () => {
			const data = await loadPaperLayout('nope');
			expect(data).toEqual({
				paper: {
					id: 'nope',
					title: 'Unavailable',
					shortTitle: 'Unavailable',
					authors: '',
					venue: null,
					year: null,
					pages: null,
					doi: null,
					abstract: null,
					pdfUrl: null,
					sections: [],
					extractionStatus: 'complete',
					sectionMap: [],
					isSample: false,
					missing: true
				},
				concepts: []
			});
			expect(calls.map((c) => c.cmd)).toEqual(['db_query']);
		});

		it('concepts come in list order with the local state, whatever order they were made in', async () => {
			await exec(`insert into user (id, name, email) values ('other', 'O', 'o@example.test') on conflict do nothing`);
			await exec(`insert into paper (id, user_id, title) values ('p', ?, 'P')`, [USER]);
			for (const [id, order] of [
				['c', 2],
				['a', 0],
				['b', 1]
			] as const)
				await exec(
					`insert into concept (id, paper_id, slug, term, short, long, importance, occurrences, order_idx) values (?, 'p', ?, ?, 's', 'l', 'core', 3, ?)`,
					[id, id, id.toUpperCase(), order]
				);
			await exec(
				`insert into concept_status (id, user_id, concept_id, state) values ('s1', ?, 'b', 'known'), ('s2', 'other', 'a', 'flashcarded')`,
				[USER]
			);
			const { paper, concepts } = await loadPaperLayout('p');
			expect(paper).toMatchObject({
				id: 'p',
				sections: [],
				sectionMap: [],
				extractionStatus: 'pending',
				isSample: false,
				pdfUrl: null
			});
			expect(paper.missing).toBeUndefined();
			expect(concepts.map((c) => [c.id, c.term, c.occurrences, c.state])).toEqual([
				['a', 'A', 3, 'untouched'],
				['b', 'B', 3, 'known'],
				['c', 'C', 3, 'untouched']
			]);
		});

		it.each([
			{ name: 'no address', stored: null, want: null, pathCalls: 0 },
			{ name: 'an empty address', stored: '', want: null, pathCalls: 0 },
			{
				name: 'the built-in sample',
				stored: '/papers/attention-is-all-you-need.pdf',
				want: '/papers/attention-is-all-you-need.pdf',
				pathCalls: 0
			},
			{ name: 'a stored file', stored: 'papers/p.pdf', want: /^asset:\/\/localhost\/.+\/papers\/p\.pdf$/, pathCalls: 1 }
		])('PDF address from $name', async ({ stored, want, pathCalls }) => {
			await exec(`insert into paper (id, user_id, title, pdf_url) values ('p', ?, 'P', ?)`, [USER, stored]);
			const { paper } = await loadPaperLayout('p');
			if (want instanceof RegExp) expect(paper.pdfUrl).toMatch(want);
			else expect(paper.pdfUrl).toBe(want);
			expect(calls.filter((c) => c.cmd === 'paper_path')).toEqual(
				pathCalls ? [{ cmd: 'paper_path', args: { key: stored } }] : []
			);
		});

		it('a PDF path the host cannot give is logged and leaves the address empty', async () => {
			const error = vi.spyOn(console, 'error').mockImplementation(() => {});
			await exec(`insert into paper (id, user_id, title, pdf_url) values ('p', ?, 'P', 'papers/p.pdf')`, [USER]);
			failCalls((c) => (c.cmd === 'paper_path' ? 'no such storage' : null));
			const { paper } = await loadPaperLayout('p');
			expect(paper.pdfUrl).toBeNull();
			expect(error).toHaveBeenCalledWith('[paper] could not resolve PDF path', 'papers/p.pdf', 'no such storage');
		});
	});
});
