// @vitest-environment node
// Folder and paper changes against the real host: moves up on delete, refused moves that leave the
// database as it was, stored cycles, and which files a paper's delete may touch.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { existsSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { calls, failCalls, resetCalls, useHost } from '../support/core-mock';
import { serveAssets } from '../support/asset-fetch';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const ops = await import('$lib/library/operations');
const { listFolders: layoutFolders, listPaperSummaries } = await import('$lib/library/papers');
const { folderItems, folderPath, folderTree, isSelfOrDescendant } = await import('$lib/library/items');
const { keepPaperText, paperText } = await import('$lib/data/paper-text');

const USER = 'local-default';
let host: StdioHost;
const exec = (sql: string, params: unknown[] = []) => host.invoke('db_execute', { sql, params });
const query = <T = unknown[]>(sql: string, params: unknown[] = []) => host.invoke<T[]>('db_query', { sql, params });

async function folderRow(id: string, parent: string | null, name = id) {
	await exec(`insert into folder (id, user_id, parent_id, name, updated_at) values (?, ?, ?, ?, 100)`, [
		id,
		USER,
		parent,
		name
	]);
}
async function paperRow(
	id: string,
	folder: string | null,
	opts: { pdfUrl?: string | null; updated?: number; sample?: boolean } = {}
) {
	await exec(
		`insert into paper (id, user_id, folder_id, title, pdf_url, is_sample, updated_at) values (?, ?, ?, ?, ?, ?, ?)`,
		[id, USER, folder, `Paper ${id}`, opts.pdfUrl ?? null, opts.sample ? 1 : 0, opts.updated ?? 100]
	);
}
const folderTable = () => query(`select id, parent_id, name, updated_at from folder order by id`);
const paperFolders = () => query<[string, string | null]>(`select id, folder_id from paper order by id`);
const fileCalls = () => calls.filter((c) => c.cmd.startsWith('paper_')).map((c) => [c.cmd, c.args.key]);

describe.skipIf(!stdioHostPath())('library operations', () => {
	beforeAll(async () => {
		host = await startHost();
		useHost(host);
	});
	afterAll(async () => {
		useHost(null);
		await host?.close();
	});
	beforeEach(async () => {
		failCalls(null);
		await exec(`delete from paper`);
		await exec(`update folder set parent_id = null`);
		await exec(`delete from folder`);
		resetCalls();
	});

	describe('folder names', () => {
		it.each([
			['  Reading list  ', 'Reading list'],
			['Ünïcode ✓', 'Ünïcode ✓']
		])('creates %j as %j, at the given parent', async (name, stored) => {
			await folderRow('parent', null);
			const made = await ops.createFolder(name, 'parent');
			expect(made).toMatchObject({ name: stored, parentId: 'parent', userId: USER });
			expect(await query(`select name, parent_id, user_id from folder where id = ?`, [made.id])).toEqual([
				[stored, 'parent', USER]
			]);
		});

		it.each(['', '   ', '\t\n'])('refuses the name %j on create and rename, storing nothing', async (name) => {
			await folderRow('a', null, 'Kept');
			const before = await folderTable();
			await expect(ops.createFolder(name, null)).rejects.toThrow('Folder name cannot be empty');
			await expect(ops.renameFolder('a', name)).rejects.toThrow('Folder name cannot be empty');
			expect(await folderTable()).toEqual(before);
		});

		it('renames with the name trimmed; an unknown id changes nothing and is no error', async () => {
			await folderRow('a', null, 'Old');
			await ops.renameFolder('a', '  New  ');
			await ops.renameFolder('missing', 'Other');
			const rows = await query<[string, string, number]>(`select id, name, updated_at from folder`);
			expect(rows.map((r) => r.slice(0, 2))).toEqual([['a', 'New']]);
			expect(rows[0][2]).toBeGreaterThan(100);
		});
	});

	describe('deleting a folder', () => {
		it('moves the papers and the sub-folder of a top folder to the top; the sub-folder keeps its papers', async () => {
			await folderRow('top', null);
			await folderRow('sub', 'top');
			await paperRow('p1', 'top');
			await paperRow('p2', 'top');
			await paperRow('p3', 'sub');
			await ops.deleteFolder('top');
			expect(await query(`select id, parent_id from folder`)).toEqual([['sub', null]]);
			expect(await paperFolders()).toEqual([
				['p1', null],
				['p2', null],
				['p3', 'sub']
			]);
		});

		it('moves the children of a nested folder to its parent, not to the top', async () => {
			await folderRow('a', null);
			await folderRow('b', 'a');
			await folderRow('c', 'b');
			await paperRow('p', 'b');
			await ops.deleteFolder('b');
			expect(await query(`select id, parent_id from folder order by id`)).toEqual([
				['a', null],
				['c', 'a']
			]);
			expect(await paperFolders()).toEqual([['p', 'a']]);
		});

		it('refuses an unknown folder', async () => {
			await expect(ops.deleteFolder('missing')).rejects.toThrow('Folder not found');
		});
	});

	describe('moving', () => {
		beforeEach(async () => {
			// a > b > c, and d beside a.
			await folderRow('a', null);
			await folderRow('b', 'a');
			await folderRow('c', 'b');
			await folderRow('d', null);
		});

		it.each([
			['into itself', 'a', 'a', 'A folder cannot contain itself'],
			['into its child', 'a', 'b', 'Cannot move a folder into one of its descendants'],
			['into its grandchild', 'a', 'c', 'Cannot move a folder into one of its descendants']
		])('refuses a folder %s and leaves the database as it was', async (_why, moving, target, message) => {
			const before = await folderTable();
			await expect(ops.moveFolderToParent(moving, target)).rejects.toThrow(message);
			expect(await folderTable()).toEqual(before);
		});

		it.each([
			['to Home', 'c', null],
			['beside its ancestors', 'c', 'd'],
			['into an unknown id', 'd', 'missing']
		])('moves a folder %s', async (_why, moving, target) => {
			if (target === 'missing') {
				// The stored link would break the foreign key; the walk itself must still allow it.
				await exec(`pragma foreign_keys = off`);
			}
			try {
				await ops.moveFolderToParent(moving, target);
			} finally {
				await exec(`pragma foreign_keys = on`);
			}
			expect(await query(`select parent_id from folder where id = ?`, [moving])).toEqual([[target]]);
		});

		it('moves a paper into a folder and back to Home, putting it first there', async () => {
			await paperRow('old', 'd', { updated: 50 });
			await paperRow('p', null, { updated: 10 });
			await ops.movePaperToFolder('p', 'd');
			const papers = await listPaperSummaries();
			expect(
				folderItems('d', await layoutFolders(), papers).map((i) => (i.kind === 'paper' ? i.paper.id : i.folder.id))
			).toEqual(['p', 'old']);
			await ops.movePaperToFolder('p', null);
			expect(await paperFolders()).toEqual([
				['old', 'd'],
				['p', null]
			]);
		});
	});

	describe('a stored cycle', () => {
		beforeEach(async () => {
			// b -> c -> b, with a paper in each and a folder x under c; a stands apart.
			await folderRow('a', null, 'A');
			await folderRow('b', null, 'B');
			await folderRow('c', 'b', 'C');
			await exec(`update folder set parent_id = 'c' where id = 'b'`);
			await folderRow('x', 'c', 'X');
			await paperRow('pb', 'b');
			await paperRow('pc', 'c');
		});

		it('ends the walk of a move at the repeat', async () => {
			await ops.moveFolderToParent('a', 'b');
			expect(await query(`select parent_id from folder where id = 'a'`)).toEqual([['b']]);
		});

		it('still shows every folder and paper, its members at the top level', async () => {
			const folders = await layoutFolders();
			const papers = await listPaperSummaries();
			const names = (current: string | null) =>
				folderItems(current, folders, papers).map((i) => (i.kind === 'folder' ? i.folder.name : i.paper.id));
			expect(names(null)).toEqual(['A', 'B', 'C']);
			expect(names('b')).toEqual(['pb']);
			expect(names('c')).toEqual(['X', 'pc']);
			expect(folderPath('x', folders)?.map((s) => s.name)).toEqual(['Home', 'C', 'X']);
			expect(folderTree(folders).map((r) => [r.folder.name, r.depth])).toEqual([
				['A', 1],
				['B', 1],
				['C', 1],
				['X', 2]
			]);
			expect(isSelfOrDescendant(folders, 'a', 'b')).toBe(false);
			expect(isSelfOrDescendant(folders, 'b', 'x')).toBe(true);
		});
	});

	describe('deleting a paper', () => {
		const PDF = Array.from(new TextEncoder().encode('%PDF-1.4\n%%EOF\n'));
		const PNG = [0x89, 0x50, 0x4e, 0x47, 1, 2];

		async function imported(folder: string | null = null) {
			const [id, key] = await host.invoke<[string, string]>('paper_store', { bytes: PDF });
			await host.invoke('paper_store_cover', { paperId: id, bytes: PNG });
			await paperRow(id, folder, { pdfUrl: key });
			await exec(
				`insert into concept (id, paper_id, slug, term, short, long, importance) values (?, ?, 's', 't', 's', 'l', 'core')`,
				[`c-${id}`, id]
			);
			return { id, key };
		}

		it('deletes the row first, then its PDF and cover; its concepts go with it', async () => {
			const { id, key } = await imported();
			resetCalls();
			await ops.deletePaper(id);
			expect(calls.map((c) => c.cmd)).toEqual(['db_query', 'db_execute', 'paper_delete_file']);
			expect(fileCalls()).toEqual([['paper_delete_file', key]]);
			expect(existsSync(join(host.dataDir, key))).toBe(false);
			expect(existsSync(join(host.dataDir, 'covers', `${id}.png`))).toBe(false);
			expect(await query(`select count(*) from concept where paper_id = ?`, [id])).toEqual([[0]]);
			expect(await query(`select count(*) from paper`)).toEqual([[0]]);
		});

		it("forgets the paper's kept text, even should the very same file come back", async () => {
			const { id, key } = await imported();
			const file = join(host.dataDir, key);
			const bytes = readFileSync(file);
			// Whole seconds: the time set again is then exactly the one the text was kept for.
			const when = Math.floor(Date.now() / 1000) - 60;
			utimesSync(file, when, when);
			await keepPaperText(id, key, 'text of the deleted paper');
			await ops.deletePaper(id);
			writeFileSync(file, bytes);
			utimesSync(file, when, when);
			serveAssets();
			try {
				const extract = vi.fn(async () => 'extracted afresh');
				expect(await paperText(id, key, extract)).toBe('extracted afresh');
				expect(extract).toHaveBeenCalledTimes(1);
			} finally {
				vi.unstubAllGlobals();
			}
		});

		it.each([
			['the sample paper built-in path', '/papers/attention-is-all-you-need.pdf'],
			['no PDF', null],
			['an empty value', ''],
			['a key that leaves the papers folder', 'papers/../lumora.db'],
			['the database file', 'lumora.db'],
			['a cover key', 'covers/00000000-0000-4000-8000-000000000001.png'],
			['an upper-case id', 'papers/00000000-0000-4000-8000-00000000000A.pdf'],
			['a nested key', 'papers/x/00000000-0000-4000-8000-000000000001.pdf']
		])('deletes the row of a paper with %s and sends nothing to the file store', async (_why, pdfUrl) => {
			await paperRow('p', null, { pdfUrl, sample: pdfUrl?.startsWith('/') });
			await ops.deletePaper('p');
			expect(fileCalls()).toEqual([]);
			expect(await query(`select count(*) from paper`)).toEqual([[0]]);
			expect(existsSync(join(host.dataDir, 'lumora.db'))).toBe(true);
		});

		it('a file store failure only warns: the row is gone', async () => {
			const { id, key } = await imported();
			const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
			failCalls((c) => (c.cmd === 'paper_delete_file' ? 'delete "x": Permission denied (os error 13)' : null));
			try {
				await ops.deletePaper(id);
				expect(warn).toHaveBeenCalledWith('Could not delete PDF', key, 'delete "x": Permission denied (os error 13)');
			} finally {
				warn.mockRestore();
				failCalls(null);
			}
			expect(await query(`select count(*) from paper`)).toEqual([[0]]);
		});

		it('refuses an unknown paper and touches no file', async () => {
			await expect(ops.deletePaper('missing')).rejects.toThrow('Paper not found');
			expect(fileCalls()).toEqual([]);
		});

		it('a failed row delete keeps the file', async () => {
			const { id, key } = await imported();
			failCalls((c) =>
				c.cmd === 'db_execute' && String(c.args.sql).startsWith('delete') ? 'database is locked' : null
			);
			await expect(ops.deletePaper(id)).rejects.toThrow(/Failed query/);
			failCalls(null);
			expect(existsSync(join(host.dataDir, key))).toBe(true);
			expect(await query(`select count(*) from paper`)).toEqual([[1]]);
		});
	});
});
