// @vitest-environment node
// The database client against the real host: declarations match the host's tables, values keep their
// forms through a round trip, and host errors surface in the documented shape.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { eq, sql } from 'drizzle-orm';
import { getTableConfig, SQLiteAsyncDialect, type SQLiteTable } from 'drizzle-orm/sqlite-core';
import { is, SQL } from 'drizzle-orm';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { calls, failCalls, resetCalls, useHost } from '../support/core-mock';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const { dbClient, localDb, paperWriteCount } = await import('$lib/data/db');
const { DATABASE_FAILED, shownError, storableText } = await import('$lib/data/text');
const schema = await import('$lib/data/schema');
const { paper, folder, concept, conceptStatus, annotation, chatMessage } = schema;

const USER = 'local-default';
const dialect = new SQLiteAsyncDialect();
const TABLES: Record<string, SQLiteTable> = {
	user: schema.user,
	session: schema.session,
	account: schema.account,
	verification: schema.verification,
	paper,
	concept,
	conceptStatus,
	annotation,
	desktopToken: schema.desktopToken,
	usageEvent: schema.usageEvent,
	chatMessage,
	folder
};

let host: StdioHost;
const q = <T = unknown[]>(sqlText: string, params: unknown[] = []) =>
	host.invoke<T[]>('db_query', { sql: sqlText, params });

describe.skipIf(!stdioHostPath())('database client', () => {
	beforeAll(async () => {
		host = await startHost();
		useHost(host);
	});
	afterAll(async () => {
		useHost(null);
		await host?.close();
	});
	beforeEach(() => {
		resetCalls();
		failCalls(null);
	});

	describe('declarations match the host tables', () => {
		it('declares twelve tables under their property names', () => {
			expect(Object.keys(TABLES).map((k) => getTableConfig(TABLES[k]).name)).toEqual([
				'user',
				'session',
				'account',
				'verification',
				'paper',
				'concept',
				'concept_status',
				'annotation',
				'desktop_token',
				'usage_event',
				'chat_message',
				'folder'
			]);
		});

		it.each(Object.keys(TABLES))('%s: columns, order, NOT NULL, keys and defaults', async (key) => {
			const cfg = getTableConfig(TABLES[key]);
			const hostCols = await q<[number, string, string, number, string | null, number]>(
				`select cid, name, type, "notnull", dflt_value, pk from pragma_table_info(?) order by cid`,
				[cfg.name]
			);
			const unparen = (s: string | null) => (s && /^\(.*\)$/.test(s) ? s.slice(1, -1) : s);
			const declared = cfg.columns.map((c) => {
				let dflt: string | null = null;
				if (c.hasDefault) {
					const d = c.default;
					if (is(d, SQL)) dflt = unparen(dialect.sqlToQuery(d).sql);
					else if (typeof d === 'string') dflt = `'${d}'`;
					else if (typeof d === 'boolean') dflt = d ? '1' : '0';
					else dflt = String(d);
				}
				return [c.name, c.notNull || c.primary ? 1 : 0, dflt, c.primary ? 1 : 0];
			});
			const actual = hostCols.map(([, name, , notnull, dflt, pk]) => [name, notnull || pk ? 1 : 0, unparen(dflt), pk]);
			expect(declared).toEqual(actual);
		});

		it.each(Object.keys(TABLES))('%s: indexes and unique columns', async (key) => {
			const cfg = getTableConfig(TABLES[key]);
			const hostIdx = await q<[string, number, string]>(`select name, "unique", origin from pragma_index_list(?)`, [
				cfg.name
			]);
			const named = hostIdx.filter(([, , origin]) => origin === 'c').map(([name, unique]) => [name, unique]);
			// paper_folder_idx comes from a migration; the declaration carries it either way.
			const declared = cfg.indexes.map((i) => [i.config.name, i.config.unique ? 1 : 0]);
			for (const entry of named) expect(declared).toContainEqual(entry);
			expect(declared.filter(([n]) => n !== 'paper_folder_idx').length).toBe(
				named.filter(([n]) => n !== 'paper_folder_idx').length
			);
			const uniqueCols = cfg.columns.filter((c) => c.isUnique).length;
			expect(hostIdx.filter(([, u, origin]) => u === 1 && origin === 'u').length).toBe(uniqueCols);
		});
	});

	describe('round trips', () => {
		const t0 = new Date('2024-03-01T10:00:00Z');
		const t1 = new Date('2024-03-02T11:30:00Z');
		const rows: [string, SQLiteTable, Record<string, unknown>][] = [
			[
				'paper',
				paper,
				{
					id: 'p-1',
					userId: USER,
					folderId: null,
					title: 'A title',
					shortTitle: 'Short',
					authors: 'A. B, C. D',
					venue: 'Venue',
					year: 2020,
					pages: 12,
					doi: '10.1/x',
					abstract: 'Text',
					pdfUrl: 'papers/p-1.pdf',
					sections: [{ title: 'Intro', page: 1 }],
					sectionMap: [],
					extractionStatus: 'complete',
					isSample: true,
					createdAt: t0,
					updatedAt: t1
				}
			],
			['folder', folder, { id: 'f-1', userId: USER, parentId: null, name: 'Reading', createdAt: t0, updatedAt: t1 }],
			[
				'concept',
				concept,
				{
					id: 'c-1',
					paperId: 'p-1',
					slug: 'term',
					term: 'Term',
					short: 's',
					long: 'l',
					importance: 'core',
					occurrences: 3,
					orderIdx: 2,
					createdAt: t0
				}
			],
			[
				'conceptStatus',
				conceptStatus,
				{
					id: 's-1',
					userId: USER,
					conceptId: 'c-1',
					state: 'flashcarded',
					easeFactor: 2.36,
					intervalDays: 6,
					reps: 2,
					dueAt: t1,
					updatedAt: t0
				}
			],
			[
				'annotation',
				annotation,
				{
					id: 'a-1',
					userId: USER,
					paperId: 'p-1',
					kind: 'note',
					page: 3,
					x: 0.25,
					y: 0.75,
					rects: [{ x: 0.1, y: 0.2, w: 0.3, h: 0.05 }],
					text: 'marked',
					body: 'my note',
					createdAt: t0,
					updatedAt: t1
				}
			],
			[
				'chatMessage',
				chatMessage,
				{
					id: 'm-1',
					userId: USER,
					paperId: 'p-1',
					role: 'assistant',
					content: 'Answer',
					toolFooters: [{ kind: 'highlight', count: 2 }],
					createdAt: t0
				}
			],
			[
				'session',
				schema.session,
				{
					id: 'se-1',
					userId: USER,
					token: 'tok',
					expiresAt: t1,
					ipAddress: '127.0.0.1',
					userAgent: 'ua',
					createdAt: t0,
					updatedAt: t1
				}
			],
			[
				'account',
				schema.account,
				{
					id: 'ac-1',
					userId: USER,
					accountId: 'acc',
					providerId: 'prov',
					accessToken: 'at',
					refreshToken: 'rt',
					accessTokenExpiresAt: t0,
					refreshTokenExpiresAt: t1,
					scope: 'read',
					idToken: 'it',
					password: null,
					createdAt: t0,
					updatedAt: t1
				}
			],
			[
				'verification',
				schema.verification,
				{ id: 'v-1', identifier: 'who', value: 'code', expiresAt: t1, createdAt: t0, updatedAt: t1 }
			],
			[
				'desktopToken',
				schema.desktopToken,
				{
					id: 'd-1',
					userId: USER,
					tokenHash: 'h',
					label: 'laptop',
					createdAt: t0,
					lastUsedAt: t1,
					expiresAt: t1,
					revokedAt: null
				}
			],
			[
				'usageEvent',
				schema.usageEvent,
				{
					id: 'u-1',
					userId: USER,
					tokenId: 'd-1',
					task: 'ask',
					model: 'm',
					inputTokens: 10,
					outputTokens: 20,
					createdAt: t0
				}
			],
			[
				'user',
				schema.user,
				{
					id: 'user-2',
					name: 'Other',
					email: 'other@example.test',
					emailVerified: true,
					image: null,
					createdAt: t0,
					updatedAt: t1
				}
			]
		];

		it.each(rows)('%s: every column comes back in its form', async (_name, table, record) => {
			await localDb.insert(table).values(record as never);
			const id = (table as unknown as { id: Parameters<typeof eq>[0] }).id;
			const back = await localDb
				.select()
				.from(table)
				.where(eq(id, record.id as string));
			expect(back).toEqual([record]);
		});

		it('a single-row fetch gives the row or nothing', async () => {
			const one = await localDb.select({ id: folder.id }).from(folder).where(eq(folder.id, 'f-1')).get();
			expect(one).toEqual({ id: 'f-1' });
			const none = await localDb.select({ id: folder.id }).from(folder).where(eq(folder.id, 'nope')).get();
			expect(none).toBeUndefined();
		});

		it('an insert names every column; declared defaults go in as parameters or inlined SQL', async () => {
			await localDb
				.insert(folder)
				.values({ id: 'f-2', userId: USER, parentId: null, name: 'Six', createdAt: t0, updatedAt: t1 });
			expect(calls.at(-1)).toEqual({
				cmd: 'db_execute',
				args: {
					sql: 'insert into "folder" ("id", "user_id", "parent_id", "name", "created_at", "updated_at") values (?, ?, ?, ?, ?, ?)',
					params: ['f-2', USER, null, 'Six', 1709287200, 1709379000]
				}
			});
			resetCalls();
			// a second user, since the local one already has a status row for c-1
			await localDb.insert(conceptStatus).values({ id: 's-2', userId: 'user-2', conceptId: 'c-1' });
			const { sql: text, params } = calls.at(-1)!.args as { sql: string; params: unknown[] };
			expect(text).toContain('(unixepoch())');
			expect(params).toEqual(['s-2', 'user-2', 'c-1', 'untouched', 2.5, 0, 0]);
			const [row] = await localDb.select().from(conceptStatus).where(eq(conceptStatus.id, 's-2'));
			expect(row).toMatchObject({ state: 'untouched', easeFactor: 2.5, intervalDays: 0, reps: 0, dueAt: null });
			expect(Math.abs(row.updatedAt.getTime() - Date.now())).toBeLessThan(5000);
		});

		it('defaults written by the client equal the ones the host applies itself', async () => {
			await host.invoke('db_execute', {
				sql: `insert into paper (id, user_id, title) values ('p-host', ?, 'Host')`,
				params: [USER]
			});
			await localDb.insert(paper).values({ id: 'p-client', userId: USER, title: 'Client' });
			const cols = 'folder_id, extraction_status, is_sample, sections, pdf_url';
			const [h] = await q(`select ${cols} from paper where id = 'p-host'`);
			const [c] = await q(`select ${cols} from paper where id = 'p-client'`);
			expect(c).toEqual(h);
		});

		it.each([
			[
				'1,500 ms past a second is stored as that second',
				new Date(1_700_000_001_500),
				1_700_000_001,
				new Date(1_700_000_001_000)
			],
			['a whole second stays', new Date(1_700_000_002_000), 1_700_000_002, new Date(1_700_000_002_000)],
			['null stays null', null, null, null]
		])('date-time: %s', async (_n, written, stored, read) => {
			await localDb.update(conceptStatus).set({ dueAt: written }).where(eq(conceptStatus.id, 's-1'));
			const [[raw]] = await q(`select due_at from concept_status where id = 's-1'`);
			expect(raw).toBe(stored);
			const [row] = await localDb
				.select({ dueAt: conceptStatus.dueAt })
				.from(conceptStatus)
				.where(eq(conceptStatus.id, 's-1'));
			expect(row.dueAt).toEqual(read);
		});

		it.each([
			['boolean 1', `update paper set is_sample = 1 where id = 'p-1'`, { isSample: true }],
			['boolean 0', `update paper set is_sample = 0 where id = 'p-1'`, { isSample: false }],
			['JSON NULL', `update paper set sections = NULL where id = 'p-1'`, { sections: null }],
			['JSON empty list', `update paper set sections = '[]' where id = 'p-1'`, { sections: [] }],
			['JSON object text', `update paper set sections = '{"a":[1,2]}' where id = 'p-1'`, { sections: { a: [1, 2] } }],
			// numbers are doubles on this side
			['an integer above 2^53', `update paper set year = 9007199254740993 where id = 'p-1'`, { year: 2 ** 53 }]
		])('reading %s', async (_n, stmt, expected) => {
			await host.invoke('db_execute', { sql: stmt, params: [] });
			const [row] = await localDb
				.select({ isSample: paper.isSample, sections: paper.sections, year: paper.year })
				.from(paper)
				.where(eq(paper.id, 'p-1'));
			expect(row).toMatchObject(expected);
		});

		it('a number that is not finite travels as null', async () => {
			await localDb
				.update(annotation)
				.set({ x: Number.NaN, y: Number.POSITIVE_INFINITY })
				.where(eq(annotation.id, 'a-1'));
			const [row] = await localDb
				.select({ x: annotation.x, y: annotation.y })
				.from(annotation)
				.where(eq(annotation.id, 'a-1'));
			expect(row).toEqual({ x: null, y: null });
		});

		it('an update sets only the given properties', async () => {
			resetCalls();
			await localDb.update(folder).set({ name: 'Renamed' }).where(eq(folder.id, 'f-1'));
			expect(calls.at(-1)!.args).toEqual({
				sql: 'update "folder" set "name" = ? where "folder"."id" = ?',
				params: ['Renamed', 'f-1']
			});
		});

		it('a raw fragment is read unchanged unless it maps itself', async () => {
			const [row] = await localDb
				.select({ n: sql<number>`count(*)`, s: sql<string>`'7'`.mapWith(Number) })
				.from(concept);
			expect(row).toEqual({ n: 1, s: 7 });
		});
	});

	describe('driver callback', () => {
		it.each([
			['run', 'insert into folder (id, user_id, name) values (?, ?, ?)', ['f-run', USER, 'x'], 'db_execute', []],
			['all', 'select id, name from folder where id = ?', ['f-run'], 'db_query', [['f-run', 'x']]],
			['values', 'select id from folder where id = ?', ['f-run'], 'db_query', [['f-run']]],
			['get', 'select id from folder where id = ?', ['f-run'], 'db_query', ['f-run']],
			['get', 'select id from folder where id = ?', ['missing'], 'db_query', undefined]
		] as const)('%s: %s', async (method, text, params, cmd, rows) => {
			resetCalls();
			const out = await dbClient(text, [...params], method);
			expect(calls.map((c) => c.cmd)).toEqual([cmd]);
			expect(out).toEqual({ rows });
		});
	});

	describe('text that cannot be encoded', () => {
		it.each([
			['a lone high surrogate', 'Notes \uD835', 'Notes \uFFFD'],
			['a lone low surrogate', '\uDC00 start', '\uFFFD start'],
			['a reversed pair', 'x\uDC00\uD800y', 'x\uFFFD\uFFFDy'],
			['a whole pair', 'math \uD835\uDC00', 'math \uD835\uDC00'],
			['plain text', 'Überschrift', 'Überschrift']
		])('%s is stored with U+FFFD in its place', async (_n, name, stored) => {
			expect(storableText(name)).toBe(stored);
			await localDb.insert(folder).values({ id: 'f-text', userId: USER, name });
			const rows = await q(`select name from folder where id = 'f-text'`);
			await host.invoke('db_execute', { sql: `delete from folder where id = 'f-text'`, params: [] });
			expect(rows).toEqual([[stored]]);
		});
	});

	describe('failures', () => {
		it.each([
			[
				'a NOT NULL violation on insert',
				() => localDb.insert(paper).values({ id: 'p-bad', userId: USER, title: null as unknown as string }),
				/^execute: NOT NULL constraint failed: paper\.title/
			],
			[
				'an unknown table in a select',
				() => localDb.all(sql`select * from no_such_table where x = ${1}`),
				/^prepare: no such table: no_such_table/
			],
			[
				'a duplicate slug within one paper',
				() =>
					localDb.insert(concept).values({
						id: 'c-dup',
						paperId: 'p-1',
						slug: 'term',
						term: 'T',
						short: 's',
						long: 'l',
						importance: 'core'
					}),
				/^execute: UNIQUE constraint failed: concept\.paper_id, concept\.slug/
			]
		])('%s throws "Failed query: " with the host text as cause', async (_n, run, cause) => {
			resetCalls();
			const err = (await run().then(
				() => null,
				(e: unknown) => e
			)) as Error & { cause: unknown };
			expect(err).toBeInstanceOf(Error);
			const { sql: text, params } = calls.at(-1)!.args as { sql: string; params: unknown[] };
			expect(err.message).toBe(`Failed query: ${text}\nparams: ${params.join(',')}`);
			expect(typeof err.cause).toBe('string');
			expect(err.cause).toMatch(cause);
		});

		it('what the page shows of a failure never holds the statement', async () => {
			const log = vi.spyOn(console, 'error').mockImplementation(() => {});
			const failed = await localDb.all(sql`select * from no_such_table where x = ${'secret'}`).catch((e) => e);
			for (const err of [failed, new Error(`db.insert: ${failed.message}`, { cause: failed })]) {
				expect(shownError(err, 'Save failed')).toBe(DATABASE_FAILED);
			}
			// The detail goes to the log.
			expect(log).toHaveBeenCalledWith('database error', failed);
			expect(shownError(new Error('Folder name cannot be empty'), 'x')).toBe('Folder name cannot be empty');
			expect(shownError(new Error(''), 'Save failed')).toBe('Save failed');
			expect(shownError('offline', 'x')).toBe('offline');
			log.mockRestore();
		});

		it('a JSON column holding invalid text fails the whole select', async () => {
			await host.invoke('db_execute', { sql: `update paper set section_map = '{oops' where id = 'p-1'`, params: [] });
			await expect(localDb.select().from(paper).where(eq(paper.id, 'p-1'))).rejects.toThrow(SyntaxError);
			await host.invoke('db_execute', { sql: `update paper set section_map = NULL where id = 'p-1'`, params: [] });
		});
	});
	// What a kept paper row relies on: every statement that may change a paper is counted, a failed one too.
	describe('paper writes are counted', () => {
		const counted = async (run: () => Promise<unknown>) => {
			const before = paperWriteCount();
			await run().catch(() => {});
			return paperWriteCount() !== before;
		};
		it.each([
			{
				name: 'an update of a paper',
				run: () => localDb.update(paper).set({ title: 'T' }).where(eq(paper.id, 'none')),
				yes: true
			},
			{ name: 'a paper deleted', run: () => localDb.delete(paper).where(eq(paper.id, 'none')), yes: true },
			{
				name: 'a paper inserted, with its row returned',
				run: () =>
					localDb
						.insert(paper)
						.values({ id: 'p-counted', userId: USER, title: 'Counted' })
						.onConflictDoNothing()
						.returning(),
				yes: true
			},
			{
				name: 'raw SQL, unquoted',
				run: () => localDb.run(sql`UPDATE paper SET title = title WHERE id = 'none'`),
				yes: true
			},
			{ name: 'a user deleted', run: () => localDb.run(sql`delete from "user" where id = 'none'`), yes: true },
			{ name: 'a failed update', run: () => localDb.run(sql`update paper set no_such_column = 1`), yes: true },
			{ name: 'a read of papers', run: () => localDb.select().from(paper), yes: false },
			{
				name: 'a chat message stored',
				run: () =>
					localDb.insert(chatMessage).values({
						id: 'm-counted',
						userId: USER,
						paperId: 'p-counted',
						role: 'user',
						content: 'Q',
						createdAt: new Date(0)
					}),
				yes: false
			},
			{
				name: 'a folder renamed',
				run: () => localDb.update(folder).set({ name: 'F' }).where(eq(folder.id, 'none')),
				yes: false
			}
		])('$name: $yes', async ({ run, yes }) => {
			expect(await counted(run)).toBe(yes);
		});
	});
});
