// Folding and the locator's rules, on plain strings.
import { describe, expect, it } from 'vitest';
import { foldChar, matchSnippet, normaliseSnippet, occurrences, snippetCandidates } from '$lib/reader/find/fold';

describe('folding', () => {
	it.each([
		['\u00ad', ''],
		['\uFB00', 'ff'],
		['\uFB01', 'fi'],
		['\uFB02', 'fl'],
		['\uFB03', 'ffi'],
		['\uFB04', 'ffl'],
		['\u2010', '-'],
		['\u2013', '-'],
		['\u2015', '-'],
		['\u2212', '-'],
		['\u2018', "'"],
		['\u201B', "'"],
		['\u201C', '"'],
		['\u201F', '"'],
		['\u00a0', ' '],
		['\u2009', ' '],
		['\u200b', ' '],
		['\u3000', ' '],
		['\ufeff', ' '],
		['\t', ' '],
		['Q', 'q'],
		['Ä', 'ä']
	])('%j folds to %j', (ch, out) => expect(foldChar(ch)).toBe(out));

	it.each([
		['  The  “Trans\u00adformer”\u2014a\tmodel ', 'the "transformer"-a model'],
		['\u2028Line\u2029break', 'line break'],
		['   ', '']
	])('snippet %j normalises to %j', (raw, out) => expect(normaliseSnippet(raw)).toBe(out));
});

describe('matching one page', () => {
	const page =
		'we propose a new simple network architecture, the transformer, based solely on attention mechanisms, ' +
		'dispensing with recurrence and convolutions entirely. experiments on two machine translation tasks show ' +
		'these models to be superior in quality while being more parallelizable.';

	it.each([
		{ name: 'exact', snippet: 'based solely on attention mechanisms', found: 'based solely on attention mechanisms' },
		{ name: 'three words not on the page: nothing looser is tried', snippet: 'based solely upon', found: null },
		{
			name: "ten words missing the page's middle: anchored by five and five",
			snippet: 'we propose a new simple the transformer, based solely on',
			found: 'we propose a new simple network architecture, the transformer, based solely on'
		},
		{
			name: 'anchored head and tail',
			snippet: 'we propose a new simple XX YY ZZ the transformer, based solely on attention',
			found: 'we propose a new simple network architecture, the transformer, based solely on attention'
		},
		{
			name: 'prefix of at least 40 %',
			snippet: 'dispensing with recurrence and convolutions qqqqqqqqqqqqqqqqqqq rrrrr',
			found: 'dispensing with recurrence and convolutions'
		},
		{
			name: 'suffix',
			snippet: 'zzzzzzzzzzzz wwwwwwwwwwww to be superior in quality while being more parallelizable.',
			found: ' to be superior in quality while being more parallelizable.'.trimStart()
		}
	])('$name', ({ snippet, found }) => {
		const s = normaliseSnippet(snippet);
		const m = matchSnippet(s, page);
		expect(m ? page.slice(m[0], m[1]) : null).toBe(found);
	});

	it('a tail too far after its head is no anchored match: only the prefix is', () => {
		const far = 'alpha beta gamma delta ' + 'x'.repeat(400) + ' omega psi chi phi';
		expect(matchSnippet('alpha beta gamma delta kappa omega psi chi phi', far)).toEqual([
			0,
			'alpha beta gamma delta'.length
		]);
		const near = 'alpha beta gamma delta ' + 'x'.repeat(30) + ' omega psi chi phi';
		const m = matchSnippet('alpha beta gamma delta kappa omega psi chi phi', near);
		expect(m).toEqual([0, near.length]);
	});
});

describe('ranking across pages', () => {
	const candidates = (s: string, pages: string[]) =>
		[...snippetCandidates(normaliseSnippet(s), pages)].map((c) => c.index);

	it('an exact match on a later page beats a fuzzy one on an earlier page', () => {
		const pages = [
			'the encoder maps an input sequence of symbols to a sequence of continuous values',
			'filler text here',
			'the encoder maps an input sequence of symbol representations to a sequence of continuous representations'
		];
		const snippet =
			'the encoder maps an input sequence of symbol representations to a sequence of continuous representations';
		expect(candidates(snippet, pages)[0]).toBe(2);
	});

	it('a longer prefix on a later page beats a shorter one on an earlier page', () => {
		const pages = ['attention function maps a query and', 'attention function maps a query and a set of key pairs'];
		expect(candidates('attention function maps a query and a set of value pairs here', pages)[0]).toBe(1);
	});

	it('no page, no candidate; an empty snippet gives none', () => {
		expect(candidates('nothing like this at all', ['abc', 'def'])).toEqual([]);
		expect([...snippetCandidates('', ['abc'])]).toEqual([]);
	});
});

describe('occurrences', () => {
	it.each([
		[
			'thethe',
			'the',
			[
				[0, 3],
				[3, 6]
			]
		],
		[
			'aaaa',
			'aa',
			[
				[0, 2],
				[2, 4]
			]
		],
		['abc', 'x', []],
		['abc', '', []]
	])('%j in %j', (t, q, out) => expect(occurrences(t, q)).toEqual(out));
});
