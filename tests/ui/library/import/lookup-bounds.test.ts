// @vitest-environment node
// The import's look-ups against services that misbehave: each answer is "no record" within the time
// limit, reads only a bounded part of a large body, is logged once when it cannot be read, and leaves
// the next look-up working.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startCrossref } from '../../../fakes/crossref.mjs';
import { startArxiv } from '../../../fakes/arxiv.mjs';
import { lookupArxivById, lookupCrossrefByDoi, searchCrossrefBibliographic } from '$lib/library/import/lookup';
import { expectBounded, rows, timed, type Row } from '../../support/hostile';

const LIMIT = 1500;
const SLACK = 2500;

let crossref: Awaited<ReturnType<typeof startCrossref>>;
let arxiv: Awaited<ReturnType<typeof startArxiv>>;
let cfg: { crossrefApiBaseUrl: string; arxivApiBaseUrl: string; contactEmail: string; timeoutMs: number };
let warnings: string[];

const known = {
	DOI: '10.1234/known',
	title: ['A Known Work'],
	author: [{ given: 'Ada', family: 'Lovelace' }],
	score: 90
};

beforeAll(async () => {
	crossref = await startCrossref({ works: [known] });
	arxiv = await startArxiv();
	arxiv.state.entries = [{ id: '1706.03762', title: 'Attention' }];
	cfg = {
		crossrefApiBaseUrl: crossref.url,
		arxivApiBaseUrl: arxiv.url,
		contactEmail: 'me@lumora.example',
		timeoutMs: LIMIT
	};
});
afterAll(async () => {
	await crossref?.close();
	await arxiv?.close();
});
beforeEach(() => {
	crossref.reset();
	arxiv.reset();
	warnings = [];
	vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args.join(' ')));
});

// The one line an answer that cannot be used leaves in the log, if any.
const logged: Record<string, string | null> = {
	'500 whose body never ends': null,
	'500 with 50 MB': null,
	'200 with 50 MB': 'answer too large',
	'200 not in its format': 'unreadable answer',
	'200 with wrong types': null,
	'a drip of one byte a second': null
};

async function check(
	row: Row,
	fake: typeof crossref | typeof arxiv,
	lookUp: () => Promise<{ title?: string | null } | null>,
	want: string,
	{ logs = true } = {}
) {
	const r = await timed(lookUp);
	expect(r.error).toBeUndefined();
	expect(r.value?.title ?? null).toBeNull();
	expect(r.ms).toBeLessThan(LIMIT + SLACK);
	const line = logs ? logged[row.name] : null;
	expect(warnings).toHaveLength(line ? 1 : 0);
	if (line) expect(warnings[0]).toContain(line);
	await expectBounded(fake.log.at(-1), row);
	expect((await lookUp())?.title).toBe(want);
}

describe('Crossref by DOI', () => {
	const table = rows({
		big: { head: '{"message":{"DOI":"10.1234/known","title":["', tail: '"]}}' },
		wrongTypes: {
			json: { message: { DOI: 7, title: [42], author: 'Ada', 'container-title': 5, 'published-print': 'x' } }
		},
		drip: '{"message":{"title":["slow"]}}'
	});
	it.each(table)('$name', async (row) => {
		crossref.script('/works/', { ...row.behaviour, times: 1 });
		await check(row, crossref, () => lookupCrossrefByDoi('10.1234/known', cfg), 'A Known Work');
	});
});

describe('Crossref search', () => {
	const table = rows({
		big: { head: '{"message":{"items":[', piece: '{"title":["t"],"score":1},', tail: '{}]}}' },
		wrongTypes: { json: { message: { items: ['x', { score: '99', title: [1], DOI: [] }] } } },
		drip: '{"message":{"items":[]}}'
	});
	it.each(table)('$name', async (row) => {
		crossref.script('/works?', { ...row.behaviour, times: 1 });
		await check(
			row,
			crossref,
			() => searchCrossrefBibliographic('A Known Work of some length', null, cfg),
			'A Known Work'
		);
	});
});

describe('arXiv', () => {
	const table = rows({
		big: { head: '<feed><entry><title>', tail: '</title></entry></feed>' },
		wrongTypes: {
			type: 'application/atom+xml',
			text: '<feed><entry><published>soon</published><author>no name</author></entry></feed>'
		},
		drip: '<feed><entry><title>slow</title></entry></feed>',
		type: 'application/atom+xml'
	});
	it.each(table)('$name', async (row) => {
		arxiv.script('/api/query', { ...row.behaviour, times: 1 });
		// An Atom answer is not JSON: one that is not a feed is no record, as an unknown id is.
		await check(row, arxiv, () => lookupArxivById('1706.03762', cfg), 'Attention', {
			logs: row.name === '200 with 50 MB'
		});
	});
});
