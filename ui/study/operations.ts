// Changes to concepts and to the local user's study state of them. Loaded on first use. Every step is one
// statement and the write is always the last one, so a failure leaves nothing half done.
import { and, eq, sql } from 'drizzle-orm';
import {
	concept,
	conceptStatus,
	localDb,
	LOCAL_USER_ID,
	paper,
	type ConceptImportance,
	type ConceptItem,
	type ConceptState
} from './deps';
import { EMPTY_FIELD, LONG_MAX, SHORT_MAX, TERM_MAX } from './limits';
import {
	DAY_MS,
	isConceptState,
	isGrade,
	isImportance,
	NEW_SCHEDULE,
	nextSchedule,
	type ScheduleState
} from './schedule';

const SLUG_BASE_MAX = 80;
const SLUG_LAST_SUFFIX = 49;

export interface NewConcept {
	paperId: string;
	term: string;
	short: string;
	long: string;
	importance?: ConceptImportance | null;
}

export interface ConceptEdit {
	id: string;
	term?: unknown;
	short?: unknown;
	long?: unknown;
	importance?: unknown;
}

export type AddedConcept = Omit<ConceptItem, 'state'>;

export interface ReviewResult extends ScheduleState {
	ok: true;
	dueAt: string;
}

/** Lower-case ASCII letters and digits; every other run of characters becomes one "-". */
export function slugify(text: string): string {
	return text
		.toLowerCase()
		.replace(/[^a-z0-9]+/g, '-')
		.replace(/^-+|-+$/g, '');
}

async function slugTaken(paperId: string, slug: string): Promise<boolean> {
	const rows = await localDb
		.select({ id: concept.id })
		.from(concept)
		.where(and(eq(concept.paperId, paperId), eq(concept.slug, slug)))
		.limit(1);
	return rows.length > 0;
}

async function conceptExists(id: string): Promise<boolean> {
	const rows = await localDb.select({ id: concept.id }).from(concept).where(eq(concept.id, id)).limit(1);
	return rows.length > 0;
}

/** The concept exists and sits on one of the local user's papers. */
async function ownsConcept(id: string): Promise<boolean> {
	const rows = await localDb
		.select({ id: paper.id })
		.from(concept)
		.innerJoin(paper, eq(paper.id, concept.paperId))
		.where(and(eq(concept.id, id), eq(paper.userId, LOCAL_USER_ID)))
		.limit(1);
	return rows.length > 0;
}

function filled(field: keyof typeof EMPTY_FIELD, text: string): string {
	const trimmed = text.trim();
	if (!trimmed) throw new Error(EMPTY_FIELD[field]);
	return trimmed;
}

export async function addConcept(input: NewConcept): Promise<AddedConcept> {
	const importance = input.importance ?? 'supporting';
	// Importance ends up in class names and markup: only the known values are stored.
	if (!isImportance(importance)) throw new Error('Invalid importance');
	// Limits apply to the text as given, before trimming.
	if (input.term.length > TERM_MAX || input.short.length > SHORT_MAX || input.long.length > LONG_MAX) {
		throw new Error('Field too long');
	}
	const term = filled('term', input.term);
	const short = filled('short', input.short);
	const long = filled('long', input.long);
	const owner = await localDb
		.select({ id: paper.id })
		.from(paper)
		.where(and(eq(paper.id, input.paperId), eq(paper.userId, LOCAL_USER_ID)))
		.limit(1);
	if (owner.length === 0) throw new Error('Paper not found');

	const base = (slugify(input.term) || 'concept').slice(0, SLUG_BASE_MAX);
	let slug = base;
	for (let n = 2; await slugTaken(input.paperId, slug); n++) {
		if (n > SLUG_LAST_SUFFIX) throw new Error('Could not allocate slug');
		slug = `${base}-${n}`;
	}

	const [{ last }] = await localDb
		.select({ last: sql<number | null>`max(${concept.orderIdx})` })
		.from(concept)
		.where(eq(concept.paperId, input.paperId));
	const orderIdx = last == null ? 0 : Number(last) + 1;

	const row = {
		id: crypto.randomUUID(),
		slug,
		term,
		short,
		long,
		importance,
		occurrences: 0
	};
	await localDb.insert(concept).values({ ...row, paperId: input.paperId, orderIdx });
	return row;
}

export async function editConcept(edit: ConceptEdit): Promise<{ ok: true }> {
	if (!(await ownsConcept(edit.id))) throw new Error('Concept not found');
	const set: Partial<Record<'term' | 'short' | 'long' | 'importance', string>> = {};
	if (typeof edit.term === 'string') {
		if (edit.term.length > TERM_MAX) throw new Error('Term too long');
		set.term = filled('term', edit.term);
	}
	if (typeof edit.short === 'string') {
		if (edit.short.length > SHORT_MAX) throw new Error('Short too long');
		set.short = filled('short', edit.short);
	}
	if (typeof edit.long === 'string') {
		if (edit.long.length > LONG_MAX) throw new Error('Long too long');
		set.long = filled('long', edit.long);
	}
	if (typeof edit.importance === 'string') {
		if (!isImportance(edit.importance)) throw new Error('Invalid importance');
		set.importance = edit.importance;
	}
	if (Object.keys(set).length === 0) throw new Error('No fields to update');
	await localDb.update(concept).set(set).where(eq(concept.id, edit.id));
	return { ok: true };
}

export async function deleteConcept(id: string): Promise<{ ok: true }> {
	if (!(await ownsConcept(id))) throw new Error('Concept not found');
	// Status rows go with it through the cascade.
	await localDb.delete(concept).where(eq(concept.id, id));
	return { ok: true };
}

export async function updateConceptStatus(conceptId: string, state: ConceptState): Promise<void> {
	// The state ends up in class names and markup: only the known values are stored.
	if (!isConceptState(state)) throw new Error('Invalid state');
	if (!(await conceptExists(conceptId))) throw new Error('Concept not found');
	// One statement for first and later changes, so two quick changes never race on the unique index.
	// The schedule is left alone: a concept put back in the deck keeps its old due time.
	await localDb
		.insert(conceptStatus)
		.values({ id: crypto.randomUUID(), userId: LOCAL_USER_ID, conceptId, state })
		.onConflictDoUpdate({
			target: [conceptStatus.userId, conceptStatus.conceptId],
			set: { state, updatedAt: new Date() }
		});
}

export async function srsReview(conceptId: string, grade: number): Promise<ReviewResult> {
	if (!isGrade(grade)) throw new Error('Bad rating');
	if (!(await conceptExists(conceptId))) throw new Error('Concept not found');
	const [old] = await localDb
		.select({
			easeFactor: conceptStatus.easeFactor,
			intervalDays: conceptStatus.intervalDays,
			reps: conceptStatus.reps
		})
		.from(conceptStatus)
		.where(and(eq(conceptStatus.userId, LOCAL_USER_ID), eq(conceptStatus.conceptId, conceptId)))
		.limit(1);
	const next = nextSchedule(old ?? NEW_SCHEDULE, grade);
	const now = Date.now();
	// From the moment of the review, not from the old due time.
	const due = new Date(now + next.intervalDays * DAY_MS);
	// A first review puts the concept in the deck; a later one keeps whatever state it has.
	await localDb
		.insert(conceptStatus)
		.values({ id: crypto.randomUUID(), userId: LOCAL_USER_ID, conceptId, state: 'flashcarded', ...next, dueAt: due })
		.onConflictDoUpdate({
			target: [conceptStatus.userId, conceptStatus.conceptId],
			set: { ...next, dueAt: due, updatedAt: new Date(now) }
		});
	return { ok: true, ...next, dueAt: due.toISOString() };
}
