import { describe, expect, it } from 'vitest';
import { DiscoverSearch } from '$lib/discover/page.svelte';
import type { CrossrefSearchPage, DiscoverResult } from '$lib/discover/search';
import { authorsLine, citesText, linkLabel, metaParts, roleClass, roleLabel, someAuthors } from '$lib/discover/format';

const result = (id: string, title = id): DiscoverResult => ({
	paperId: id,
	title,
	authors: [],
	year: null,
	venue: null,
	abstract: null,
	citationCount: null,
	url: `https://x.test/${id}`,
	urlKind: 'details'
});

/** A search that records its calls; each page of query q starts at the given offset and moves 13 on. */
function recorder(fail?: (q: string, offset: number) => unknown) {
	const calls: [string, number, number][] = [];
	const fn = async (q: string, size: number, offset: number): Promise<CrossrefSearchPage> => {
		calls.push([q, size, offset]);
		const err = fail?.(q, offset);
		if (err !== undefined) throw err;
		return { papers: [result(`${q}@${offset}`)], nextOffset: offset + 13, hasMore: offset < 26 };
	};
	return { calls, fn };
}

describe('searching and paging', () => {
	it('pages forward and back with the offsets each page reported', async () => {
		const r = recorder();
		const s = new DiscoverSearch(r.fn);
		s.query = '  deep nets ';
		await s.submit();
		expect(await s.next()).toBe(true);
		expect(await s.next()).toBe(true);
		expect(s.hasMore).toBe(false);
		expect(await s.next()).toBe(false);
		expect(await s.previous()).toBe(true);
		expect(r.calls).toEqual([
			['deep nets', 10, 0],
			['deep nets', 10, 13],
			['deep nets', 10, 26],
			['deep nets', 10, 13]
		]);
		expect([s.page, s.lastQuery, s.results[0].paperId]).toEqual([1, 'deep nets', 'deep nets@13']);
	});

	it('the same query on the first page sends nothing; from page 2 it loads page 0 anew', async () => {
		const r = recorder();
		const s = new DiscoverSearch(r.fn);
		s.query = 'q';
		await s.submit();
		s.query = ' q ';
		await s.submit();
		expect(r.calls).toHaveLength(1);
		await s.next();
		await s.submit();
		expect(r.calls.map((c) => c[2])).toEqual([0, 13, 0]);
		expect(s.page).toBe(0);
	});

	it('a blank query clears results, error and pager without a request', async () => {
		const r = recorder();
		const s = new DiscoverSearch(r.fn);
		s.query = 'q';
		await s.submit();
		await s.next();
		s.query = '   ';
		await s.submit();
		expect(r.calls).toHaveLength(2);
		expect([s.results, s.lastQuery, s.error, s.page, s.hasMore, s.pageOffsets]).toEqual([
			[],
			null,
			null,
			0,
			false,
			[0]
		]);
	});

	it.each([
		[
			'a message',
			new Error('CrossRef is rate-limiting right now. Try again in a few seconds.'),
			'CrossRef is rate-limiting right now. Try again in a few seconds.'
		],
		['no message', new Error(''), 'Search failed.'],
		['a thrown text', 'offline', 'offline']
	])('a failure with %s shows it and clears the results', async (_n, err, shown) => {
		const s = new DiscoverSearch(recorder((_q, offset) => (offset > 0 ? err : undefined)).fn);
		s.query = 'q';
		await s.submit();
		await s.next();
		expect([s.error, s.results, s.hasMore, s.loading]).toEqual([shown, [], false, false]);
	});

	it.each([
		['a failed next page', 'q', 1, ['q@0', 'q@13', 'q@0']],
		['a failed first page', 'q', 0, ['q@0', 'q@0']]
	])('after %s, searching the same query again runs it', async (_n, q, failOn, tried) => {
		let failing = true;
		const r = recorder((_q, offset) => (failing && offset === failOn * 13 ? new Error('Rate limited.') : undefined));
		const s = new DiscoverSearch(r.fn);
		s.query = q;
		await s.submit();
		if (failOn > 0) await s.next();
		expect(s.error).toBe('Rate limited.');
		failing = false;
		await s.submit();
		expect(r.calls.map(([cq, , offset]) => `${cq}@${offset}`)).toEqual(tried);
		expect([s.error, s.page, s.results.length]).toEqual([null, 0, 1]);
	});

	it('an answer to an older search never replaces a newer one', async () => {
		const gates: Record<string, () => void> = {};
		const s = new DiscoverSearch(
			(q) =>
				new Promise((res) => {
					gates[q] = () => res({ papers: [result(q)], nextOffset: 10, hasMore: false });
				})
		);
		s.query = 'first';
		const one = s.submit();
		s.query = 'second';
		const two = s.submit();
		gates.second();
		await two;
		gates.first();
		await one;
		expect([s.lastQuery, s.results[0].paperId, s.loading]).toEqual(['second', 'second', false]);
	});
});

describe('the selection', () => {
	it('keeps the order of selection across searches and makes seeds from it', async () => {
		const s = new DiscoverSearch(recorder().fn);
		const a = { ...result('10.1234/a', 'A') };
		const b = { ...result('https://elsewhere.test/b', 'B') };
		const c = { ...result('10.5678/c', 'C') };
		s.toggle(a);
		s.toggle(b);
		s.toggle(c);
		s.toggle(b);
		s.query = 'another';
		await s.submit();
		s.toggle(b);
		expect([...s.selection.keys()]).toEqual(['10.1234/a', '10.5678/c', 'https://elsewhere.test/b']);
		expect(s.seeds()).toEqual([
			{ doi: '10.1234/a', title: 'A' },
			{ doi: '10.5678/c', title: 'C' },
			{ doi: null, title: 'B' }
		]);
		s.clearSelection();
		expect(s.selection.size).toBe(0);
	});
});

describe('texts', () => {
	const names = (n: number) => Array.from({ length: n }, (_, i) => `N${i + 1}`);
	it.each([
		[0, ''],
		[1, 'N1'],
		[4, 'N1, N2, N3, N4'],
		[5, 'N1, N2, N3 … (+2 more)'],
		[7, 'N1, N2, N3 … (+4 more)']
	])('authorsLine with %i names', (n, line) => {
		expect(authorsLine({ authors: names(n) })).toBe(line);
	});

	it('someAuthors cuts with an ellipsis only when there are more', () => {
		expect(someAuthors(names(6), 6)).toBe('N1, N2, N3, N4, N5, N6');
		expect(someAuthors(names(7), 6)).toBe('N1, N2, N3, N4, N5, N6 …');
	});

	it('link labels, counts and meta lines', () => {
		expect([linkLabel('pdf'), linkLabel('doi'), linkLabel('details')]).toEqual(['Open PDF', 'Open DOI', 'Details']);
		expect([citesText(1), citesText(0), citesText(12345)]).toEqual([
			'1 cite',
			'0 cites',
			`${(12345).toLocaleString()} cites`
		]);
		expect(metaParts({ venue: 'Nature', year: 2020, citationCount: 1 })).toEqual(['Nature', '2020', '1 cite']);
		expect(metaParts({ venue: null, year: null, citationCount: null })).toEqual([]);
	});

	it('role labels and classes', () => {
		expect([roleLabel('seed'), roleLabel('ancestor'), roleLabel('descendant')]).toEqual([
			'Seed',
			'Referenced by seeds',
			'Cites seeds'
		]);
		expect(roleClass('ancestor')).toBe('role-ancestor');
		expect(roleClass('x" onclick="y' as never)).toBe('');
	});
});
