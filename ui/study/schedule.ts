// The scheduler's pure rules: grades, the next schedule after a grade, and a concept's mastery.
import type { ConceptImportance, ConceptState } from './deps';

/** 0 Forgot, 1 Hard, 2 Good, 3 Easy. */
export type ReviewGrade = 0 | 1 | 2 | 3;

export const GRADES: readonly { grade: ReviewGrade; label: string; key: string }[] = [
	{ grade: 0, label: 'Forgot', key: '1' },
	{ grade: 1, label: 'Hard', key: '2' },
	{ grade: 2, label: 'Good', key: '3' },
	{ grade: 3, label: 'Easy', key: '4' }
];

export const CONCEPT_STATES: readonly ConceptState[] = [
	'untouched',
	'unknown',
	'known',
	'know-after-all',
	'flashcarded'
];
export const IMPORTANCES: readonly ConceptImportance[] = ['core', 'supporting', 'context'];

export const isConceptState = (v: unknown): v is ConceptState => CONCEPT_STATES.includes(v as ConceptState);
export const isImportance = (v: unknown): v is ConceptImportance => IMPORTANCES.includes(v as ConceptImportance);
export const isGrade = (v: unknown): v is ReviewGrade =>
	Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 3;
export const isKnownState = (s: string): boolean => s === 'known' || s === 'know-after-all';

export interface ScheduleState {
	easeFactor: number;
	intervalDays: number;
	reps: number;
}

export const NEW_SCHEDULE: ScheduleState = { easeFactor: 2.5, intervalDays: 0, reps: 0 };
export const DAY_MS = 86_400_000;

const MIN_EASE = 1.3;
const MAX_EASE = 3.0;

export function nextSchedule(s: ScheduleState, grade: ReviewGrade): ScheduleState {
	if (grade === 0) return { easeFactor: s.easeFactor, intervalDays: 1, reps: 0 };
	const reps = s.reps + 1;
	// Not rounded: repeated additions keep their residue, as stored.
	const easeFactor = Math.max(MIN_EASE, Math.min(MAX_EASE, s.easeFactor + 0.1 * (grade - 2)));
	const intervalDays = reps === 1 ? 1 : reps === 2 ? 6 : Math.floor(s.intervalDays * easeFactor + 0.5);
	return { easeFactor, intervalDays, reps };
}

/** Percent of one concept learned, by its state and repetitions. */
export function conceptMastery(state: string | null | undefined, reps = 0): number {
	if (state === 'known' || state === 'know-after-all') return 100;
	if (state === 'flashcarded') return Math.min(80, 20 + 15 * reps);
	if (state === 'unknown') return 10;
	return 0;
}

/** known / total as a whole percent, halves up; 0 for no concepts. */
export function paperMastery(known: number, total: number): number {
	if (!total) return 0;
	// Integer arithmetic: 23 of 40 is exactly 57.5 and must give 58.
	return Math.floor((200 * known + total) / (2 * total));
}
