// The digitizer's mapping, its output texts and the cards' number formats.
import { describe, expect, it } from 'vitest';
import {
	bodyText,
	csvFileName,
	dataPoints,
	displaySize,
	formatValue,
	initialCalibration,
	loupe,
	mapPoint,
	parseBody,
	pointId,
	recompute,
	relativeTime,
	toCsv,
	toJson,
	type Calibration
} from '$lib/reader/digitizer/digitize';

const ALL = { x1: true, x2: true, y1: true, y2: true };

function cal(over: Partial<Record<keyof Calibration, Partial<Calibration['x1']>>> = {}): Calibration {
	const c = initialCalibration();
	c.x1 = { px: 100, py: 420, value: 0 };
	c.x2 = { px: 300, py: 420, value: 10 };
	c.y1 = { px: 80, py: 400, value: 0 };
	c.y2 = { px: 80, py: 100, value: 3 };
	for (const [k, v] of Object.entries(over)) Object.assign(c[k as keyof Calibration], v);
	return c;
}

describe('display scale', () => {
	it.each([
		[1500, 900, 720, 432],
		[400, 300, 400, 300],
		[720, 101, 720, 101]
	])('%i × %i is shown %i × %i', (w, h, dw, dh) => {
		expect(displaySize(w, h)).toEqual({ dw, dh });
	});
});

describe('calibration mapping', () => {
	it('maps linearly on each axis', () => {
		expect(mapPoint(cal(), ALL, 200, 250)).toEqual({ x: 5, y: 1.5 });
	});

	it.each([
		{ name: 'a point not placed', c: cal(), placed: { ...ALL, y2: false } },
		{ name: 'x1 and x2 in one column', c: cal({ x2: { px: 100 } }), placed: ALL },
		{ name: 'y1 and y2 in one row', c: cal({ y2: { py: 400 } }), placed: ALL },
		{ name: 'an empty value field', c: cal({ x2: { value: Number.NaN } }), placed: ALL },
		{ name: 'an infinite value', c: cal({ y1: { value: Number.POSITIVE_INFINITY } }), placed: ALL },
		{ name: 'a value overflowing to infinity', c: cal({ x2: { value: 1e308 }, x1: { value: -1e308 } }), placed: ALL }
	])('gives no mapping with $name', ({ c, placed }) => {
		expect(mapPoint(c, placed, 200, 250)).toBeNull();
	});

	it('moves every point when a value changes; while nothing maps the points stay without values', () => {
		const positions = [
			{ id: 'a', px: 200, py: 250 },
			{ id: 'b', px: 300, py: 100 }
		];
		const xs = (c: Calibration) => recompute(c, ALL, positions).map((p) => p.value?.x ?? null);
		expect(xs(cal())).toEqual([5, 10]);
		expect(xs(cal({ x2: { value: 20 } }))).toEqual([10, 20]);
		const unmapped = recompute(cal({ x2: { value: Number.NaN } }), ALL, positions);
		expect(unmapped).toEqual(positions.map((p) => ({ ...p, value: null })));
		expect(dataPoints(unmapped)).toBeNull();
		expect(dataPoints(recompute(cal(), ALL, positions))).toEqual([
			{ id: 'a', x: 5, y: 1.5 },
			{ id: 'b', x: 10, y: 3 }
		]);
		expect(dataPoints([])).toEqual([]);
	});

	it('names points by their number and a base-36 random part', () => {
		expect(pointId(2, () => 0.5)).toBe(`p3-${(500000).toString(36)}`);
		expect(pointId(0, () => 0.9999999)).toMatch(/^p1-[0-9a-z]+$/);
	});
});

describe('output texts', () => {
	it('writes CSV with the header and no final line break', () => {
		expect(
			toCsv([
				{ x: 1, y: 2 },
				{ x: 0.5, y: 0.25 }
			])
		).toBe('x,y\n1,2\n0.5,0.25');
		expect(toCsv([])).toBe('x,y');
		expect(
			toCsv([
				{ x: 1e-7, y: 1e21 },
				{ x: 0.000001, y: 123456789012345680000 }
			])
		).toBe('x,y\n1e-7,1e+21\n0.000001,123456789012345680000');
	});

	it('writes JSON with the page indented by two spaces', () => {
		expect(toJson(3, [{ id: 'p1-a', x: 1, y: 2 }])).toBe(
			'{\n  "page": 3,\n  "points": [\n    {\n      "id": "p1-a",\n      "x": 1,\n      "y": 2\n    }\n  ]\n}'
		);
	});

	it('stores a compact body in key order and reads it back', () => {
		const text = bodyText(cal(), [{ id: 'p1-a', x: 5, y: 1.5 }]);
		expect(text).toBe(
			'{"calibration":{"x1":{"px":100,"py":420,"value":0},"x2":{"px":300,"py":420,"value":10},"y1":{"px":80,"py":400,"value":0},"y2":{"px":80,"py":100,"value":3}},"points":[{"id":"p1-a","x":5,"y":1.5}]}'
		);
		expect(parseBody(text)).toEqual({ calibration: cal(), points: [{ id: 'p1-a', x: 5, y: 1.5 }] });
	});

	it.each(['', 'not json', 'null', '[1]', '{"points":"x"}'])(
		'reads the unreadable body %j as an empty digitization',
		(t) => {
			expect(parseBody(t).points).toEqual([]);
		}
	);
});

describe('number formats', () => {
	it.each([
		[1234567, '1.235e+6'],
		[0.0005, '5.000e-4'],
		[0, '0.0000'],
		[150, '150.00'],
		[3.14159, '3.1416'],
		[-2500000, '-2.500e+6'],
		[99.99999, '100.0000'],
		[Number.NaN, '—'],
		[Number.NEGATIVE_INFINITY, '—']
	])('%d is shown as %s', (v, text) => {
		expect(formatValue(v)).toBe(text);
	});
});

describe('file name and relative time', () => {
	const now = Date.UTC(2025, 2, 20, 12, 0);
	it.each([
		{ createdAt: Date.UTC(2025, 2, 9, 23, 30), name: 'digitization-p3-2025-03-09.csv' },
		{ createdAt: 0, name: 'digitization-p3-2025-03-20.csv' },
		{ createdAt: Number.NaN, name: 'digitization-p3-2025-03-20.csv' }
	])('page 3 created at $createdAt gives $name', ({ createdAt, name }) => {
		expect(csvFileName(3, createdAt, now)).toBe(name);
	});

	it.each([
		[0, ''],
		[Number.NaN, ''],
		[now + 60_000, ''],
		[now - 30_000, 'Just now'],
		[now - 5 * 60_000, '5m ago'],
		[now - 3 * 3_600_000, '3h ago'],
		[now - 30 * 3_600_000, 'Yesterday'],
		[now - 3 * 86_400_000, '3d ago']
	])('created at %d reads %j', (t, text) => {
		expect(relativeTime(t, now)).toBe(text);
	});

	it('gives a date, never 1970, for older entries', () => {
		const text = relativeTime(now - 30 * 86_400_000, now, 'en-GB');
		expect(text).toBe(new Date(now - 30 * 86_400_000).toLocaleDateString('en-GB'));
		expect(text).not.toMatch(/1970/);
	});
});

describe('the loupe', () => {
	it.each([
		{ at: [100, 100], left: 116, top: 116 },
		{ at: [700, 100], left: 554, top: 116 },
		{ at: [100, 390], left: 116, top: 244 },
		{ at: [60, 60], box: [150, 150], left: 0, top: 0 }
	])('for a pointer at $at stands at $left, $top', ({ at, box = [720, 400], left, top }) => {
		const l = loupe(at[0], at[1], box[0], box[1]);
		expect([l.left, l.top]).toEqual([left, top]);
		expect([l.bgWidth, l.bgHeight, l.bgX, l.bgY]).toEqual([4 * box[0], 4 * box[1], -4 * at[0] + 65, -4 * at[1] + 65]);
	});
});
