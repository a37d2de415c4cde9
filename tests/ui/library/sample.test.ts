// @vitest-environment node
// Seeding the built-in sample paper against the real host.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { asc, eq } from 'drizzle-orm';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { calls, failCalls, resetCalls, useHost } from '../support/core-mock';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const { localDb } = await import('$lib/data/db');
const { concept, conceptStatus, paper } = await import('$lib/data/schema');
const { seedSamplePaper, SAMPLE_CONCEPTS } = await import('$lib/library/sample');

const USER = 'local-default';
const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let host: StdioHost;
const exec = (sqlText: string, params: unknown[] = []) => host.invoke('db_execute', { sql: sqlText, params });
const count = async (sqlText: string, params: unknown[] = []) =>
	(await host.invoke<number[][]>('db_query', { sql: sqlText, params }))[0][0];
const samples = () => count(`select count(*) from paper where user_id = ? and is_sample = 1`, [USER]);

describe.skipIf(!stdioHostPath())('sample paper seeding', () => {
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
		resetCalls();
		await exec(`delete from paper`);
	});

	it('seeds the paper, twelve concepts and nine study states', async () => {
		const id = await seedSamplePaper(localDb, USER);
		expect(id).toMatch(UUID4);

		const [row] = await localDb.select().from(paper).where(eq(paper.id, id));
		expect(row).toMatchObject({
			userId: USER,
			folderId: null,
			title: 'Attention Is All You Need',
			shortTitle: 'Attention Is All You Need',
			venue: 'NeurIPS',
			year: 2017,
			pages: 15,
			doi: '10.48550/arXiv.1706.03762',
			pdfUrl: '/papers/attention-is-all-you-need.pdf',
			sections: null,
			sectionMap: null,
			extractionStatus: 'pending',
			isSample: true
		});
		expect(row.authors!.split(', ')).toHaveLength(8);
		for (const name of row.authors!.split(', ')) expect(name).toMatch(/^([A-Z]\. )+[A-Z][a-z]+$/);
		expect(row.abstract).toHaveLength(564);
		expect(row.abstract!.startsWith('The dominant sequence transduction models')).toBe(true);
		expect(row.abstract!.endsWith('requiring significantly less time to train.')).toBe(true);
		expect(Math.abs(row.createdAt.getTime() - Date.now())).toBeLessThan(5000);

		const concepts = await localDb
			.select({
				id: concept.id,
				slug: concept.slug,
				term: concept.term,
				importance: concept.importance,
				occurrences: concept.occurrences,
				orderIdx: concept.orderIdx,
				short: concept.short,
				long: concept.long,
				state: conceptStatus.state,
				easeFactor: conceptStatus.easeFactor,
				intervalDays: conceptStatus.intervalDays,
				reps: conceptStatus.reps,
				dueAt: conceptStatus.dueAt,
				statusUser: conceptStatus.userId
			})
			.from(concept)
			.leftJoin(conceptStatus, eq(conceptStatus.conceptId, concept.id))
			.where(eq(concept.paperId, id))
			.orderBy(asc(concept.orderIdx));

		expect(concepts.map((c) => [c.orderIdx, c.slug, c.term, c.importance, c.occurrences, c.state])).toEqual([
			[0, 'self-attention', 'Self-attention', 'core', 42, 'flashcarded'],
			[1, 'scaled-dot-product-attention', 'Scaled dot-product attention', 'core', 18, 'flashcarded'],
			[2, 'multi-head-attention', 'Multi-head attention', 'core', 24, 'flashcarded'],
			[3, 'transformer', 'Transformer', 'core', 38, null],
			[4, 'positional-encoding', 'Positional encoding', 'core', 9, 'flashcarded'],
			[5, 'encoder-decoder-attention', 'Encoder-decoder attention', 'supporting', 11, null],
			[6, 'layer-normalization', 'Layer normalization', 'supporting', 7, 'known'],
			[7, 'residual-connection', 'Residual connection', 'supporting', 6, 'known'],
			[8, 'masked-self-attention', 'Masked self-attention', 'supporting', 8, null],
			[9, 'beam-search', 'Beam search', 'supporting', 4, 'known'],
			[10, 'bleu', 'BLEU', 'context', 12, 'known'],
			[11, 'wmt', 'WMT', 'context', 5, 'known']
		]);
		for (const c of concepts) {
			expect(c.id).toMatch(UUID4);
			if (c.state === null) continue;
			expect(c).toMatchObject({ easeFactor: 2.5, intervalDays: 0, reps: 0, dueAt: null, statusUser: USER });
		}
		// a few texts whose characters are easy to get wrong
		const bySlug = Object.fromEntries(concepts.map((c) => [c.slug, c]));
		expect(bySlug['scaled-dot-product-attention'].short).toBe('Attention(Q,K,V) = softmax(QK^T / \u221ad_k) V');
		expect(bySlug['masked-self-attention'].long).toContain('positions \u2264 i');
		expect(bySlug['masked-self-attention'].long).toContain('to -\u221e before softmax');
		expect(bySlug['beam-search'].long).toContain('\u03b1=0.6');
		expect(bySlug['layer-normalization'].long).toContain('("pre-LN")');
		expect(bySlug['wmt'].long).toMatch(/^The Workshop\/Conference on Machine Translation,.*\(41\.8\)\.$/);
		expect(concepts.map((c) => [c.short, c.long])).toEqual(SAMPLE_CONCEPTS.map((c) => [c.short, c.long]));
	});

	it('inserts the concepts in one statement and the states in another', async () => {
		await seedSamplePaper(localDb, USER);
		const writes = calls.filter((c) => c.cmd === 'db_execute').map((c) => (c.args.sql as string).split(' ')[2]);
		expect(writes).toEqual(['"paper"', '"concept"', '"concept_status"']);
	});

	it('a second run finds the sample and inserts nothing', async () => {
		const first = await seedSamplePaper(localDb, USER);
		resetCalls();
		expect(await seedSamplePaper(localDb, USER)).toBe(first);
		expect(calls.map((c) => c.cmd)).toEqual(['db_query']);
		expect(await samples()).toBe(1);
	});

	it('a paper of the user with the same title that is not the sample does not stop it', async () => {
		await exec(`insert into paper (id, user_id, title, is_sample) values ('own', ?, 'Attention Is All You Need', 0)`, [
			USER
		]);
		const id = await seedSamplePaper(localDb, USER);
		expect(id).not.toBe('own');
		expect(await samples()).toBe(1);
		expect(await count(`select count(*) from concept where paper_id = ?`, [id])).toBe(12);
	});

	it('two seedings started together seed once', async () => {
		const [a, b] = await Promise.all([seedSamplePaper(localDb, USER), seedSamplePaper(localDb, USER)]);
		expect(a).toBe(b);
		expect(await samples()).toBe(1);
		expect(await count(`select count(*) from concept`)).toBe(12);
		expect(await count(`select count(*) from concept_status`)).toBe(9);
		// once settled, a later call looks again instead of reusing the finished run
		resetCalls();
		expect(await seedSamplePaper(localDb, USER)).toBe(a);
		expect(calls).toHaveLength(1);
	});

	it.each([
		['the concept insert', '"concept"'],
		['the status insert', '"concept_status"']
	])('a failure of %s leaves no half sample and the next run seeds it whole', async (_n, table) => {
		failCalls((c) =>
			c.cmd === 'db_execute' && String(c.args.sql).startsWith(`insert into ${table} `)
				? 'execute: disk I/O error'
				: null
		);
		const err = (await seedSamplePaper(localDb, USER).catch((e: unknown) => e)) as Error;
		expect(err.message).toMatch(new RegExp(`^Failed query: insert into ${table} `));
		expect(err.cause).toBe('execute: disk I/O error');
		expect(await count(`select count(*) from paper`)).toBe(0);
		expect(await count(`select count(*) from concept`)).toBe(0);
		expect(await count(`select count(*) from concept_status`)).toBe(0);

		failCalls(null);
		const id = await seedSamplePaper(localDb, USER);
		expect(await count(`select count(*) from concept where paper_id = ?`, [id])).toBe(12);
		expect(await count(`select count(*) from concept_status`)).toBe(9);
	});

	it('a failed look-up inserts nothing and passes the error on', async () => {
		failCalls((c) => (c.cmd === 'db_query' ? 'next: database is locked' : null));
		await expect(seedSamplePaper(localDb, USER)).rejects.toMatchObject({ cause: 'next: database is locked' });
		failCalls(null);
		expect(await count(`select count(*) from paper`)).toBe(0);
	});
});
