// The numbers a citation names: single numbers, lists, ranges over any dash, and what is refused.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { expandCitationKeys } from '$lib/reader/citations/keys';

afterEach(() => vi.restoreAllMocks());

describe('expandCitationKeys', () => {
	it.each([
		{ raw: '12', want: ['12'] },
		{ raw: '1, 4', want: ['1', '4'] },
		{ raw: '3–5', want: ['3', '4', '5'] },
		{ raw: '3 - 5', want: ['3', '4', '5'] },
		{ raw: '2,7-9', want: ['2', '7', '8', '9'] },
		{ raw: '1\u22123', want: ['1', '2', '3'] },
		{ raw: '1\u20433', want: ['1', '2', '3'] },
		{ raw: '1\u20153', want: ['1', '2', '3'] },
		{ raw: '1\u20163', want: [] },
		{ raw: '007', want: ['007'] },
		{ raw: '08-10', want: ['8', '9', '10'] },
		{ raw: '1-50', want: Array.from({ length: 50 }, (_, i) => String(i + 1)) },
		{ raw: '1-60', want: [] },
		{ raw: '5-3', want: [] },
		{ raw: '0-3', want: [] },
		{ raw: '4-4', want: ['4'] },
		{ raw: '1-2-3', want: [] },
		{ raw: '12a', want: [] },
		{ raw: 'Smith 2020', want: [] },
		{ raw: '1,,4', want: ['1', '4'] },
		{ raw: '1-60, 7', want: ['7'] },
		{ raw: '', want: [] }
	])('$raw → $want', ({ raw, want }) => {
		vi.spyOn(console, 'info').mockImplementation(() => {});
		expect(expandCitationKeys(raw)).toEqual(want);
	});

	it.each([
		{ raw: '3–5', line: '[citations] range raw="3–5" exotic chars: U+2013' },
		{ raw: '1\u22123, 5a', line: '[citations] range raw="1−3, 5a" exotic chars: U+2212,U+0061' },
		{ raw: '2–3–4', line: '[citations] range raw="2–3–4" exotic chars: U+2013' }
	])('names the odd characters of $raw', ({ raw, line }) => {
		const info = vi.spyOn(console, 'info').mockImplementation(() => {});
		expandCitationKeys(raw);
		expect(info).toHaveBeenCalledWith(line);
	});

	it('says nothing about plain digits, commas, spaces and hyphens', () => {
		const info = vi.spyOn(console, 'info').mockImplementation(() => {});
		expandCitationKeys(' 1, 2 -4 ');
		expect(info).not.toHaveBeenCalled();
	});
});
