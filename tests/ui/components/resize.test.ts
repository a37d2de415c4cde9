import { describe, expect, it } from 'vitest';
import { dragValue, keyValue, percentile, profileSummary } from '$lib/components/resize';

describe('drag maths', () => {
	it.each([
		{ start: 240, dx: 100, side: 'right', min: 180, max: 480, want: 340 },
		{ start: 240, dx: 400, side: 'right', min: 180, max: 480, want: 480 },
		{ start: 240, dx: -200, side: 'right', min: 180, max: 480, want: 180 },
		{ start: 290, dx: -50, side: 'left', min: 220, max: 600, want: 340 },
		{ start: 290, dx: 100, side: 'left', min: 220, max: 600, want: 220 }
	] as const)('$side from $start by $dx gives $want', ({ start, dx, side, min, max, want }) => {
		expect(dragValue(start, dx, side, min, max)).toBe(want);
	});
});

describe('keys', () => {
	it.each([
		{ key: 'ArrowLeft', shift: false, value: 290, side: 'left', want: 298 },
		{ key: 'ArrowLeft', shift: true, value: 290, side: 'left', want: 322 },
		{ key: 'ArrowRight', shift: false, value: 220, side: 'left', want: 220 },
		{ key: 'ArrowRight', shift: false, value: 240, side: 'right', want: 248 },
		{ key: 'ArrowLeft', shift: true, value: 240, side: 'right', want: 208 },
		{ key: 'Home', shift: false, value: 400, side: 'right', want: 240 },
		{ key: 'Enter', shift: false, value: 400, side: 'right', want: null }
	] as const)('$key (shift $shift) on $side at $value gives $want', ({ key, shift, value, side, want }) => {
		const [min, max] = side === 'left' ? [220, 600] : [180, 480];
		expect(keyValue(key, shift, value, side, min, max, 240)).toBe(want);
	});

	it('Home without a default is not handled', () => {
		expect(keyValue('Home', false, 300, 'right', 180, 480)).toBeNull();
	});
});

describe('drag timing log', () => {
	it('picks the element at min(n-1, floor(n*q))', () => {
		expect(percentile([1, 2, 3, 4], 0.5)).toBe(3);
		expect(percentile([1, 2, 3, 4], 0.95)).toBe(4);
		expect(percentile([], 0.5)).toBe(0);
	});

	it('formats the end line', () => {
		expect(profileSummary('Resize sidebar', [16, 17, 15], [0.5, 1.25, 0.75])).toBe(
			'[resize] ◼ end (Resize sidebar): frames=3  gap p50=16.0ms p95=17.0ms max=17.0ms  flush p50=0.75ms p95=1.25ms max=1.25ms'
		);
	});
});
