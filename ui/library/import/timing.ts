// How long each step of the last import took, as user-timing measures named "import:<step>", read by the
// import benchmark's profile. Only the last import's measures are kept, so a long batch adds nothing up.
export const IMPORT_STEPS = [
	'total',
	'store',
	'open',
	'second',
	'text',
	'heuristics',
	'lookup',
	'insert',
	'keep',
	'cover',
	'cover-store'
] as const;

export type ImportStep = (typeof IMPORT_STEPS)[number];

const hasTiming = () => typeof performance !== 'undefined' && typeof performance.measure === 'function';

export function clearImportTimings(): void {
	if (!hasTiming()) return;
	for (const step of IMPORT_STEPS) performance.clearMeasures(`import:${step}`);
}

/** Records the step as lasting from `start` (a performance.now() value) until now. */
export function recordStep(step: ImportStep, start: number): void {
	if (!hasTiming()) return;
	try {
		performance.measure(`import:${step}`, { start, end: performance.now() });
	} catch {
		// a web view without measure options: no profile, nothing else changes
	}
}

/** The work, with its duration recorded under the step whether it succeeds or fails. */
export function timed<T>(step: ImportStep, work: Promise<T>): Promise<T> {
	const start = performance.now();
	return work.finally(() => recordStep(step, start));
}
