// Timings of hot paths for the benchmarks: recorded as user-timing measures only while a benchmark has
// switched them on, so a long reading session collects nothing.
declare global {
	interface Window {
		__lumoraMeasure?: boolean;
	}
}

const on = () => typeof window !== 'undefined' && !!window.__lumoraMeasure;

/** Awaits `fn`; while measuring is on, records the time until it settles under `name`. */
export async function measuredAsync<T>(name: string, fn: () => Promise<T>): Promise<T> {
	if (!on()) return fn();
	const start = performance.now();
	try {
		return await fn();
	} finally {
		performance.measure(name, { start, end: performance.now() });
	}
}

/** Runs `fn`; while measuring is on, records its duration under `name`. */
export function measured<T>(name: string, fn: () => T): T {
	if (!on()) return fn();
	const start = performance.now();
	try {
		return fn();
	} finally {
		performance.measure(name, { start, end: performance.now() });
	}
}
