// Timings of hot paths for the benchmarks: recorded as user-timing measures only while a benchmark has
// switched them on, so a long reading session collects nothing.
declare global {
	interface Window {
		__lumoraMeasure?: boolean;
	}
}

/** Runs `fn`; while measuring is on, records its duration under `name`. */
export function measured<T>(name: string, fn: () => T): T {
	if (typeof window === 'undefined' || !window.__lumoraMeasure) return fn();
	const start = performance.now();
	try {
		return fn();
	} finally {
		performance.measure(name, { start, end: performance.now() });
	}
}
