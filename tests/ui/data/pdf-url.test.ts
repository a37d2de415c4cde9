import { describe, expect, it } from 'vitest';
import { isBuiltinAssetPath } from '$lib/data/pdf-url';

describe('built-in asset paths', () => {
	it.each([
		['/papers/attention-is-all-you-need.pdf', true],
		['papers/1234.pdf', false],
		['//evil.example/x.pdf', false],
		['/\\evil.example/x.pdf', false],
		['/', false],
		['', false],
		[null, false]
	])('%s → %s', (value, want) => {
		expect(isBuiltinAssetPath(value)).toBe(want);
	});
});
