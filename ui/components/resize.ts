// Pure arithmetic behind ResizeHandle, kept apart so it can be checked without a DOM.

export type Side = 'left' | 'right';

export function clamp(value: number, min: number, max: number): number {
	return Math.min(max, Math.max(min, value));
}

/** Value while dragging: a handle on the right edge grows with the pointer, one on the left edge against it. */
export function dragValue(start: number, dx: number, side: Side, min: number, max: number): number {
	return clamp(side === 'right' ? start + dx : start - dx, min, max);
}

/** Offset of the ghost guide line from its start position for a given value change. */
export function ghostOffset(startValue: number, value: number, side: Side): number {
	const delta = value - startValue;
	return side === 'right' ? delta : -delta;
}

/**
 * New value for a key press, or null when the key is not handled.
 * Arrows step 8 px (32 with Shift) toward the growing direction; Home restores the default.
 */
export function keyValue(
	key: string,
	shift: boolean,
	current: number,
	side: Side,
	min: number,
	max: number,
	defaultValue?: number
): number | null {
	const step = shift ? 32 : 8;
	const grow = side === 'right' ? 'ArrowRight' : 'ArrowLeft';
	const shrink = side === 'right' ? 'ArrowLeft' : 'ArrowRight';
	if (key === grow) return clamp(current + step, min, max);
	if (key === shrink) return clamp(current - step, min, max);
	if (key === 'Home') return defaultValue === undefined ? null : clamp(defaultValue, min, max);
	return null;
}

/** Element at min(n − 1, floor(n × q)) of an ascending list. */
export function percentile(sorted: number[], q: number): number {
	if (sorted.length === 0) return 0;
	return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
}

export function profileSummary(label: string, gaps: number[], flushes: number[]): string {
	const g = [...gaps].sort((a, b) => a - b);
	const f = [...flushes].sort((a, b) => a - b);
	const max = (xs: number[]) => (xs.length ? xs[xs.length - 1] : 0);
	return (
		`[resize] ◼ end (${label}): frames=${flushes.length}` +
		`  gap p50=${percentile(g, 0.5).toFixed(1)}ms p95=${percentile(g, 0.95).toFixed(1)}ms max=${max(g).toFixed(1)}ms` +
		`  flush p50=${percentile(f, 0.5).toFixed(2)}ms p95=${percentile(f, 0.95).toFixed(2)}ms max=${max(f).toFixed(2)}ms`
	);
}
