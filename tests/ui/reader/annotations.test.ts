// @vitest-environment node
// Annotation operations and the store against the real host: order, defaults, and the undo of failed
// edits and deletions (only while the row still holds that call's change).
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { calls, failCalls, resetCalls, useHost } from '../support/core-mock';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const ops = await import('$lib/reader/annotations/ops');
const { AnnotationStore } = await import('$lib/reader/annotations/store.svelte');

const PAPER = '11111111-1111-4111-8111-111111111111';
let host: StdioHost;
const exec = (sqlText: string, params: unknown[] = []) => host.invoke('db_execute', { sql: sqlText, params });
const query = <T = unknown[]>(sqlText: string, params: unknown[] = []) =>
	host.invoke<T[]>('db_query', { sql: sqlText, params });
const writes = () => calls.filter((c) => c.cmd === 'db_execute');
const bodies = (s: InstanceType<typeof AnnotationStore>) => s.items.map((a) => a.body);
const storedBody = async (id: string) =>
	(await query<[string]>('select body from annotation where id = ?', [id]))[0]?.[0];

describe.skipIf(!stdioHostPath())('annotations', () => {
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
		await exec('delete from paper');
		await exec(`insert into paper (id, user_id, title) values (?, 'local-default', 'A paper')`, [PAPER]);
		resetCalls();
		vi.spyOn(console, 'error').mockImplementation(() => {});
	});

	describe('operations', () => {
		it('lists by page, then creation, with the defaults of each kind', async () => {
			const late = await ops.createAnnotation({ paperId: PAPER, kind: 'note', page: 5, x: 0.2, y: 0.3 });
			const early = await ops.createAnnotation({
				paperId: PAPER,
				kind: 'highlight',
				page: 2,
				rects: [{ x: 0.1, y: 0.2, w: 0.3, h: 0.02 }],
				text: 'scaled dot-product attention'
			});
			const second = await ops.createAnnotation({
				paperId: PAPER,
				kind: 'digitization',
				page: 2,
				rects: [{ x: 0, y: 0, w: 1, h: 1 }],
				body: '{}'
			});
			const list = await ops.listAnnotations(PAPER);
			expect(list.map((a) => a.id)).toEqual([early.id, second.id, late.id]);
			expect(list[2]).toMatchObject({
				kind: 'note',
				x: 0.2,
				y: 0.3,
				rects: null,
				text: null,
				body: '',
				userId: 'local-default'
			});
			expect(list[0].rects).toEqual([{ x: 0.1, y: 0.2, w: 0.3, h: 0.02 }]);
			expect(list[0].createdAt).toBeInstanceOf(Date);
			expect(await storedBody(late.id)).toBe('');
		});

		it('refuses a paper that is not in the library', async () => {
			await expect(ops.createAnnotation({ paperId: 'nope', kind: 'note', page: 1 })).rejects.toThrow('Paper not found');
			expect(writes()).toHaveLength(0);
		});

		it('edits set the body and the time; deletes remove only the row', async () => {
			const a = await ops.createAnnotation({ paperId: PAPER, kind: 'note', page: 1 });
			const b = await ops.createAnnotation({ paperId: PAPER, kind: 'note', page: 1 });
			await exec('update annotation set updated_at = 1000 where id = ?', [a.id]);
			await ops.updateAnnotationBody(a.id, 'remember this');
			const [[body, updated]] = await query<[string, number]>('select body, updated_at from annotation where id = ?', [
				a.id
			]);
			expect(body).toBe('remember this');
			expect(updated).toBeGreaterThan(1000);
			await ops.deleteAnnotation(a.id);
			expect((await ops.listAnnotations(PAPER)).map((r) => r.id)).toEqual([b.id]);
		});
	});

	describe('store', () => {
		async function storeWith(...texts: string[]) {
			for (const [i, t] of texts.entries())
				await ops.createAnnotation({ paperId: PAPER, kind: 'note', page: i + 1, body: t });
			const s = new AnnotationStore(PAPER);
			await s.load();
			resetCalls();
			return s;
		}

		it('a created row goes to the end until the next load restores the page order', async () => {
			const s = await storeWith('p1', 'p2', 'p3');
			const row = await s.create('highlight', 1, { rects: [{ x: 0, y: 0, w: 0.5, h: 0.1 }], text: 'x' });
			expect(s.items.at(-1)!.id).toBe(row.id);
			await s.load();
			expect(s.items.map((a) => a.page)).toEqual([1, 1, 2, 3]);
			expect(s.byPage(1).map((a) => a.body)).toEqual(['p1', '']);
		});

		it('a failed create changes nothing and reaches the caller', async () => {
			const s = await storeWith('p1');
			failCalls((c) => (c.cmd === 'db_execute' ? 'insert: disk I/O error' : null));
			await expect(s.create('note', 1, { x: 0.5, y: 0.5 })).rejects.toMatchObject({ cause: 'insert: disk I/O error' });
			expect(bodies(s)).toEqual(['p1']);
		});

		it('an unknown id neither edits nor deletes nor writes', async () => {
			const s = await storeWith('p1');
			await s.updateBody('missing', 'x');
			await s.remove('missing');
			expect(writes()).toHaveLength(0);
			expect(bodies(s)).toEqual(['p1']);
		});

		it('a failed edit shows the stored text again; a failed delete returns the row to its place', async () => {
			const s = await storeWith('one', 'two', 'three');
			failCalls((c) => (c.cmd === 'db_execute' ? 'write failed' : null));
			const edit = s.updateBody(s.items[1].id, 'changed');
			expect(bodies(s)).toEqual(['one', 'changed', 'three']);
			await edit;
			expect(bodies(s)).toEqual(['one', 'two', 'three']);
			const gone = s.remove(s.items[1].id);
			expect(bodies(s)).toEqual(['one', 'three']);
			await gone;
			expect(bodies(s)).toEqual(['one', 'two', 'three']);
			expect(console.error).toHaveBeenCalledWith(
				'Failed to update annotation',
				expect.objectContaining({ cause: 'write failed' })
			);
			expect(console.error).toHaveBeenCalledWith(
				'Failed to delete annotation',
				expect.objectContaining({ cause: 'write failed' })
			);
		});

		it.each([
			{ name: 'first fails, second succeeds: the second stays', fail: ['first'], shown: 'second', stored: 'second' },
			{ name: 'first succeeds, second fails: back to the first', fail: ['second'], shown: 'first', stored: 'first' },
			{ name: 'both fail: back to what was stored before', fail: ['first', 'second'], shown: 'orig', stored: 'orig' },
			{
				name: 'two edits to the same text, the first fails: it stays',
				fail: ['first'],
				shown: 'same',
				stored: 'same',
				same: true
			}
		])('overlapping edits, $name', async ({ fail, shown, stored, same }) => {
			const s = await storeWith('orig');
			const id = s.items[0].id;
			const [a, b] = same ? ['same', 'same'] : ['first', 'second'];
			let n = 0;
			failCalls((c) => {
				if (c.cmd !== 'db_execute') return null;
				const which = n++ === 0 ? 'first' : 'second';
				return fail.includes(which) ? `${which} failed` : null;
			});
			const p1 = s.updateBody(id, a);
			const p2 = s.updateBody(id, b);
			await Promise.all([p1, p2]);
			expect(bodies(s)).toEqual([shown]);
			expect(await storedBody(id)).toBe(stored);
		});

		it('a failed delete does not bring back a row that a load meanwhile restored', async () => {
			const s = await storeWith('one', 'two');
			const id = s.items[0].id;
			failCalls((c) => (c.cmd === 'db_execute' ? 'delete failed' : null));
			const gone = s.remove(id);
			await s.load();
			await gone;
			expect(s.items.filter((a) => a.id === id)).toHaveLength(1);
		});

		it('a failed load keeps the list', async () => {
			const s = await storeWith('one');
			failCalls((c) => (c.cmd === 'db_query' ? 'query failed' : null));
			await s.load();
			expect(bodies(s)).toEqual(['one']);
			expect(console.error).toHaveBeenCalledWith(
				'Failed to load annotations',
				expect.objectContaining({ cause: 'query failed' })
			);
		});
	});
});
