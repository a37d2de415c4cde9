// The digitizer's arithmetic: display scale, calibration mapping, output texts and number formats.

export interface CalPoint {
	px: number;
	py: number;
	value: number;
}

export type AxisKey = 'x1' | 'x2' | 'y1' | 'y2';
export type Phase = AxisKey | 'done';
export type Calibration = Record<AxisKey, CalPoint>;

export interface DataPoint {
	id: string;
	x: number;
	y: number;
}

export interface ImagePos {
	id: string;
	px: number;
	py: number;
}

export interface DigitizationBody {
	calibration: Calibration;
	points: DataPoint[];
}

export interface DigitizationEntry {
	id: string;
	page: number;
	createdAt: number;
	data: DigitizationBody;
}

export const AXES: AxisKey[] = ['x1', 'x2', 'y1', 'y2'];

export function initialCalibration(): Calibration {
	return {
		x1: { px: 0, py: 0, value: 0 },
		x2: { px: 0, py: 0, value: 1 },
		y1: { px: 0, py: 0, value: 0 },
		y2: { px: 0, py: 0, value: 1 }
	};
}

export function nextPhase(p: Phase): Phase {
	const i = AXES.indexOf(p as AxisKey);
	return i < 0 || i === AXES.length - 1 ? 'done' : AXES[i + 1];
}

export function displaySize(widthPx: number, heightPx: number): { dw: number; dh: number } {
	const dw = Math.min(720, widthPx);
	return { dw, dh: widthPx > 0 ? Math.round((dw / widthPx) * heightPx) : 0 };
}

/** Data coordinates of an image position, or null while the calibration cannot map. */
export function mapPoint(
	cal: Calibration,
	placed: Record<AxisKey, boolean>,
	px: number,
	py: number
): { x: number; y: number } | null {
	if (!AXES.every((k) => placed[k])) return null;
	const { x1, x2, y1, y2 } = cal;
	// A field left empty or holding text gives no number; such a calibration maps nothing.
	if (![x1, x2, y1, y2].every((p) => Number.isFinite(p.value) && Number.isFinite(p.px) && Number.isFinite(p.py)))
		return null;
	if (!Number.isFinite(px) || !Number.isFinite(py)) return null;
	const dxp = x2.px - x1.px;
	const dyp = y2.py - y1.py;
	if (dxp === 0 || dyp === 0) return null;
	const x = x1.value + ((px - x1.px) / dxp) * (x2.value - x1.value);
	const y = y1.value + ((py - y1.py) / dyp) * (y2.value - y1.value);
	if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
	return { x, y };
}

/** A picked point: its kept image position and its data coordinates, null while they cannot be mapped. */
export interface PickedPoint extends ImagePos {
	value: { x: number; y: number } | null;
}

/** The points again from their image positions; a calibration that cannot map leaves them without values. */
export function recompute(cal: Calibration, placed: Record<AxisKey, boolean>, positions: ImagePos[]): PickedPoint[] {
	return positions.map((pos) => ({ ...pos, value: mapPoint(cal, placed, pos.px, pos.py) }));
}

/** The data points to copy or save; null while any picked point has no value. */
export function dataPoints(picked: PickedPoint[]): DataPoint[] | null {
	const out: DataPoint[] = [];
	for (const p of picked) {
		if (!p.value) return null;
		out.push({ id: p.id, x: p.value.x, y: p.value.y });
	}
	return out;
}

export function pointId(count: number, random: () => number = Math.random): string {
	return `p${count + 1}-${Math.floor(random() * 1_000_000).toString(36)}`;
}

export function toCsv(points: { x: number; y: number }[]): string {
	return ['x,y', ...points.map((p) => `${String(p.x)},${String(p.y)}`)].join('\n');
}

export function toJson(page: number, points: DataPoint[]): string {
	return JSON.stringify({ page, points }, null, 2);
}

export function bodyText(cal: Calibration, points: DataPoint[]): string {
	const cp = (p: CalPoint) => ({ px: p.px, py: p.py, value: p.value });
	return JSON.stringify({
		calibration: { x1: cp(cal.x1), x2: cp(cal.x2), y1: cp(cal.y1), y2: cp(cal.y2) },
		points: points.map((p) => ({ id: p.id, x: p.x, y: p.y }))
	});
}

const num = (v: unknown): number => (typeof v === 'number' ? v : Number.NaN);

/** A stored body read back; anything unreadable gives an empty digitization. */
export function parseBody(text: string | null | undefined): DigitizationBody {
	const empty: DigitizationBody = { calibration: initialCalibration(), points: [] };
	if (!text) return empty;
	let raw: unknown;
	try {
		raw = JSON.parse(text);
	} catch {
		return empty;
	}
	if (!raw || typeof raw !== 'object') return empty;
	const r = raw as { calibration?: Record<string, unknown>; points?: unknown };
	const calibration = initialCalibration();
	for (const k of AXES) {
		const c = r.calibration?.[k] as Record<string, unknown> | undefined;
		if (c && typeof c === 'object') calibration[k] = { px: num(c.px), py: num(c.py), value: num(c.value) };
	}
	const points = Array.isArray(r.points)
		? r.points
				.filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
				.map((p, i) => ({ id: typeof p.id === 'string' ? p.id : `p${i + 1}`, x: num(p.x), y: num(p.y) }))
		: [];
	return { calibration, points };
}

/** The cards' number format. */
export function formatValue(v: number): string {
	if (!Number.isFinite(v)) return '—';
	const a = Math.abs(v);
	if (v !== 0 && (a >= 1_000_000 || a < 0.001)) return v.toExponential(3);
	return a >= 100 ? v.toFixed(2) : v.toFixed(4);
}

export function range(values: number[]): string {
	const finite = values.filter(Number.isFinite);
	if (finite.length === 0) return '—';
	return `${formatValue(Math.min(...finite))} → ${formatValue(Math.max(...finite))}`;
}

/** The download's default file name; the creation day in UTC, or today without a usable creation time. */
export function csvFileName(page: number, createdAt: number, now: number = Date.now()): string {
	const t = Number.isFinite(createdAt) && createdAt > 0 ? createdAt : now;
	return `digitization-p${page}-${new Date(t).toISOString().slice(0, 10)}.csv`;
}

export function relativeTime(createdAt: number, now: number = Date.now(), locale?: string): string {
	if (!Number.isFinite(createdAt) || createdAt <= 0 || createdAt > now) return '';
	const m = Math.floor((now - createdAt) / 60_000);
	if (m < 1) return 'Just now';
	if (m < 60) return `${m}m ago`;
	const h = Math.floor(m / 60);
	if (h < 24) return `${h}h ago`;
	const d = Math.floor(h / 24);
	if (d === 1) return 'Yesterday';
	if (d < 7) return `${d}d ago`;
	return new Date(createdAt).toLocaleDateString(locale);
}

/** The loupe's box and background for a pointer at (sx, sy) in display pixels. */
export function loupe(sx: number, sy: number, dw: number, dh: number) {
	const SIZE = 130;
	let left = sx + 16 + SIZE > dw ? sx - 146 : sx + 16;
	let top = sy + 16 + SIZE > dh ? sy - 146 : sy + 16;
	left = Math.max(0, Math.min(left, dw - SIZE));
	top = Math.max(0, Math.min(top, dh - SIZE));
	return {
		left,
		top,
		size: SIZE,
		bgWidth: 4 * dw,
		bgHeight: 4 * dh,
		bgX: -4 * sx + 65,
		bgY: -4 * sy + 65
	};
}

/** Short messages that last 1.5 s; a timer clears only its own message. */
export class Flash {
	text = '';
	private seq = 0;
	constructor(private readonly onChange: (text: string) => void) {}
	show(text: string): void {
		const id = ++this.seq;
		this.text = text;
		this.onChange(text);
		setTimeout(() => {
			if (id !== this.seq) return;
			this.text = '';
			this.onChange('');
		}, 1500);
	}
}
