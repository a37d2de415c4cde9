// The concept library: its one load, and how the list shown is worked out from the controls.
import { and, asc, desc, eq, sql } from 'drizzle-orm';
import { concept, conceptStatus, localDb, LOCAL_USER_ID, paper, type ConceptState } from './deps';
import { ownStatus } from './due';
import { isKnownState } from './schedule';

export interface FlashcardItem {
	id: string;
	slug: string;
	term: string;
	short: string;
	long: string;
	importance: string;
	state: ConceptState;
	reps: number;
	createdAt: number;
	dueAt: number | null;
	paperId: string;
	paperTitle: string;
	paperShortTitle: string | null;
}

const fields = {
	id: concept.id,
	slug: concept.slug,
	term: concept.term,
	short: concept.short,
	long: concept.long,
	importance: concept.importance,
	createdAt: concept.createdAt,
	state: conceptStatus.state,
	reps: conceptStatus.reps,
	dueAt: conceptStatus.dueAt,
	paperId: paper.id,
	paperTitle: paper.title,
	paperShortTitle: paper.shortTitle
};
// The load order, which equal sort keys keep; ids settle equal titles and positions.
const LOAD_ORDER = [asc(paper.title), asc(concept.orderIdx), asc(paper.id), asc(concept.id)];

/** How many rows the list draws at once, and so what its first screen needs. */
export const FIRST_SCREEN = 60;

function library() {
	return localDb
		.select(fields)
		.from(concept)
		.innerJoin(paper, eq(paper.id, concept.paperId))
		.leftJoin(conceptStatus, ownStatus)
		.where(and(eq(paper.userId, LOCAL_USER_ID)));
}

type Row = Awaited<ReturnType<typeof library>>[number];
const item =
	(nowMs: number) =>
	(r: Row): FlashcardItem => ({
		...r,
		state: (r.state ?? 'untouched') as ConceptState,
		reps: r.reps ?? 0,
		createdAt: r.createdAt ? r.createdAt.getTime() : nowMs,
		dueAt: r.dueAt ? r.dueAt.getTime() : null
	});

export async function loadFlashcards(nowMs = Date.now()): Promise<{ flashcards: FlashcardItem[] }> {
	const rows = await library().orderBy(...LOAD_ORDER);
	return { flashcards: rows.map(item(nowMs)) };
}

export interface FirstFlashcards {
	/** The first rows of the default order ("Newest first"), as `visibleFlashcards` puts them. */
	flashcards: FlashcardItem[];
	/** Every concept of the library. */
	total: number;
}

/** What the page's first screen shows, read alone so a large library opens at once. */
export async function loadFirstFlashcards(nowMs = Date.now()): Promise<FirstFlashcards> {
	const [rows, counted] = await Promise.all([
		library()
			.orderBy(desc(concept.createdAt), ...LOAD_ORDER)
			.limit(FIRST_SCREEN),
		localDb
			.select({ n: sql<number>`count(*)`.mapWith(Number) })
			.from(concept)
			.innerJoin(paper, eq(paper.id, concept.paperId))
			.where(eq(paper.userId, LOCAL_USER_ID))
	]);
	return { flashcards: rows.map(item(nowMs)), total: counted[0]?.n ?? 0 };
}

export interface Option {
	value: string;
	label: string;
	short?: string;
}

export type StatusFilter = 'all' | 'in-deck' | 'known' | 'unknown' | 'untouched';
export type TimeFilter = 'all' | 'today' | 'week' | 'month';
export type SortOrder = 'newest' | 'oldest' | 'most-reviewed' | 'least-reviewed' | 'due-soonest' | 'due-latest';

export interface Controls {
	paper: string;
	status: StatusFilter;
	time: TimeFilter;
	search: string;
	sort: SortOrder;
}

export const DEFAULT_CONTROLS: Controls = { paper: 'all', status: 'all', time: 'all', search: '', sort: 'newest' };

export const STATUS_OPTIONS: Option[] = [
	{ value: 'all', label: 'All states' },
	{ value: 'in-deck', label: 'In deck' },
	{ value: 'known', label: 'Known' },
	{ value: 'unknown', label: 'Learning' },
	{ value: 'untouched', label: 'Untouched' }
];

export const TIME_OPTIONS: Option[] = [
	{ value: 'all', label: 'Any time' },
	{ value: 'today', label: 'Added today' },
	{ value: 'week', label: 'Added this week' },
	{ value: 'month', label: 'Added this month' }
];

export const SORT_OPTIONS: Option[] = [
	{ value: 'newest', label: 'Newest first' },
	{ value: 'oldest', label: 'Oldest first' },
	{ value: 'most-reviewed', label: 'Most reviewed' },
	{ value: 'least-reviewed', label: 'Least reviewed' },
	{ value: 'due-soonest', label: 'Due soonest' },
	{ value: 'due-latest', label: 'Due latest' }
];

const WINDOW_MS: Record<Exclude<TimeFilter, 'all'>, number> = {
	today: 86_400_000,
	week: 604_800_000,
	month: 2_592_000_000
};

const STATUS_KEEPS: Record<StatusFilter, (s: string) => boolean> = {
	all: () => true,
	'in-deck': (s) => s === 'flashcarded',
	known: isKnownState,
	unknown: (s) => s === 'unknown',
	untouched: (s) => s === 'untouched'
};

/** A label for a closed control: over 28 units it is cut to 27, trailing space dropped, and "…" added. */
export function shortLabel(label: string): string {
	return label.length > 28 ? label.slice(0, 27).trimEnd() + '…' : label;
}

export const paperLabel = (c: Pick<FlashcardItem, 'paperTitle' | 'paperShortTitle'>): string =>
	c.paperShortTitle || c.paperTitle;

export function paperOptions(items: FlashcardItem[]): Option[] {
	const seen = new Map<string, string>();
	for (const c of items) if (!seen.has(c.paperId)) seen.set(c.paperId, paperLabel(c));
	const papers = [...seen].map(([value, label]) => ({ value, label, short: shortLabel(label) }));
	const collator = new Intl.Collator();
	papers.sort((a, b) => collator.compare(a.label, b.label));
	return [{ value: 'all', label: 'All papers' }, ...papers];
}

// Stable sorts: equal keys keep the load order. Concepts without a due time go last in both due orders.
const byDue = (dir: 1 | -1) => (a: FlashcardItem, b: FlashcardItem) => {
	if (a.dueAt === null || b.dueAt === null) return (a.dueAt === null ? 1 : 0) - (b.dueAt === null ? 1 : 0);
	return dir * (a.dueAt - b.dueAt);
};
const SORTS: Record<SortOrder, (a: FlashcardItem, b: FlashcardItem) => number> = {
	newest: (a, b) => b.createdAt - a.createdAt,
	oldest: (a, b) => a.createdAt - b.createdAt,
	'most-reviewed': (a, b) => b.reps - a.reps,
	'least-reviewed': (a, b) => a.reps - b.reps,
	'due-soonest': byDue(1),
	'due-latest': byDue(-1)
};

export function visibleFlashcards(items: FlashcardItem[], c: Controls, nowMs = Date.now()): FlashcardItem[] {
	const keepState = STATUS_KEEPS[c.status] ?? STATUS_KEEPS.all;
	const since = c.time === 'all' ? null : nowMs - WINDOW_MS[c.time];
	const needle = c.search.trim().toLowerCase();
	const shown = items.filter(
		(x) =>
			(c.paper === 'all' || x.paperId === c.paper) &&
			keepState(x.state) &&
			(since === null || x.createdAt >= since) &&
			(!needle ||
				x.term.toLowerCase().includes(needle) ||
				x.short.toLowerCase().includes(needle) ||
				x.long.toLowerCase().includes(needle))
	);
	return shown.sort(SORTS[c.sort] ?? SORTS.newest);
}

export interface StateLook {
	label: string;
	colour: string;
}

export function stateLook(state: string): StateLook {
	if (state === 'flashcarded') return { label: 'In deck', colour: 'var(--accent)' };
	if (isKnownState(state)) return { label: 'Known', colour: 'var(--know)' };
	if (state === 'unknown') return { label: 'Learning', colour: 'oklch(58% .13 55)' };
	return { label: 'Untouched', colour: '#a89e88' };
}

export { FLASHCARDS_VIEW_KEY as VIEW_KEY } from './deps';
export type FlashcardsView = 'rows' | 'cards';
export const parseView = (v: string | null): FlashcardsView | null => (v === 'rows' || v === 'cards' ? v : null);

export interface PendingEdit {
	id: string;
	term: string;
	short: string;
	long: string;
	importance: string;
	saving: boolean;
	error: string;
}
