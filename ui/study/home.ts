// The home dashboard's figures: five reads with one `now`, each counted in SQL, then arithmetic over UTC days.
import { and, asc, desc, eq, gte, inArray, sql, type SQL } from 'drizzle-orm';
import { concept, conceptStatus, localDb, LOCAL_USER_ID, paper } from './deps';
import { isDue, ownStatus } from './due';
import { DAY_MS, paperMastery } from './schedule';

export interface PaperCounts {
	id: string;
	title: string;
	shortTitle: string | null;
	venue: string | null;
	year: number | null;
	updatedAt: number;
	total: number;
	known: number;
	carded: number;
}

export interface HomeStats {
	streak: number;
	bestStreak: number;
	dueToday: number;
	dueDecks: number;
	masteredCount: number;
	masteredDeltaThisWeek: number;
	reviewedLast7d: number;
	reviewedPrev7d: number;
	continueReading: {
		id: string;
		title: string;
		venue: string | null;
		year: number | null;
		total: number;
		known: number;
		carded: number;
	} | null;
	alsoReading: { id: string; title: string; mastery: number } | null;
	deckQueue: { paperId: string; title: string; due: number; total: number; mastered: number }[];
	last7dBars: { day: string; count: number; today: boolean }[];
	heatmap12w: number[];
	recentlyLearned: { id: string; term: string; paperTitle: string; updatedAt: number }[];
}

/** What the five reads give, before any arithmetic: every count is made in SQL, and only the rows shown. */
export interface HomeRows {
	dueToday: number;
	dueDecks: number;
	/** The five papers with the most due cards, ties by paper id (the load order). */
	queue: (PaperCounts & { due: number })[];
	/** The two papers with concepts last updated, ties by paper id. */
	reading: PaperCounts[];
	masteredCount: number;
	masteredThisWeek: number;
	/** Status changes of the activity window per UTC day (the day's start); days without any are left out. */
	activity: { day: number; count: number }[];
	learned: { id: string; term: string; updatedAt: number; shortTitle: string | null; title: string }[];
}

const KNOWN = ['known', 'know-after-all'];
const ACTIVITY_DAYS = 84;
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

export const dayKey = (ms: number): string => new Date(ms).toISOString().slice(0, 10);
export const startOfUtcDay = (ms: number): number => Math.floor(ms / DAY_MS) * DAY_MS;

export function windows(nowMs: number) {
	const today = startOfUtcDay(nowMs);
	return { today, thisWeek: today - 6 * DAY_MS, prevWeek: today - 13 * DAY_MS, activity: today - 83 * DAY_MS };
}

const own = and(eq(conceptStatus.userId, LOCAL_USER_ID), eq(paper.userId, LOCAL_USER_ID))!;
const ms = (d: Date | null | undefined): number => (d ? d.getTime() : 0);
const n = (q: SQL) => sql<number>`${q}`.mapWith(Number);

// A paper's concept counts, as subqueries on its row. The cross join keeps SQLite walking the paper's own
// concepts to their status rows, not every status row of the user for each paper.
const paperCounts = {
	id: paper.id,
	title: paper.title,
	shortTitle: paper.shortTitle,
	venue: paper.venue,
	year: paper.year,
	updatedAt: paper.updatedAt,
	total: n(sql`(select count(*) from ${concept} where ${concept.paperId} = ${paper.id})`),
	known: n(
		sql`(select count(*) from ${concept} cross join ${conceptStatus} on ${ownStatus} where ${concept.paperId} = ${paper.id} and ${inArray(conceptStatus.state, KNOWN)})`
	),
	carded: n(
		sql`(select count(*) from ${concept} cross join ${conceptStatus} on ${ownStatus} where ${concept.paperId} = ${paper.id} and ${conceptStatus.state} = 'flashcarded')`
	)
};
const counts = <T extends { updatedAt: Date }>(r: T) => ({ ...r, updatedAt: ms(r.updatedAt) });

export async function readHome(nowMs: number): Promise<HomeRows> {
	const w = windows(nowMs);
	const byPaper = localDb
		.select({ paperId: concept.paperId, due: sql<number>`count(*)`.as('due') })
		.from(conceptStatus)
		.innerJoin(concept, eq(concept.id, conceptStatus.conceptId))
		.innerJoin(paper, eq(paper.id, concept.paperId))
		.where(and(own, isDue(nowMs)))
		.groupBy(concept.paperId)
		.as('due_by_paper');
	const queueRows = await localDb
		.select({
			...paperCounts,
			due: n(sql`${byPaper.due}`),
			dueToday: n(sql`sum(${byPaper.due}) over ()`),
			dueDecks: n(sql`count(*) over ()`)
		})
		.from(byPaper)
		.innerJoin(paper, eq(paper.id, byPaper.paperId))
		.orderBy(desc(byPaper.due), asc(paper.id))
		.limit(5);

	const readingRows = await localDb
		.select(paperCounts)
		.from(paper)
		.where(
			and(
				eq(paper.userId, LOCAL_USER_ID),
				sql`exists (select 1 from ${concept} where ${concept.paperId} = ${paper.id})`
			)
		)
		.orderBy(desc(paper.updatedAt), asc(paper.id))
		.limit(2);

	const [mastered] = await localDb
		.select({
			all: sql<number>`count(*)`.mapWith(Number),
			thisWeek: n(sql`coalesce(sum(${gte(conceptStatus.updatedAt, new Date(w.thisWeek))}), 0)`)
		})
		.from(conceptStatus)
		.innerJoin(concept, eq(concept.id, conceptStatus.conceptId))
		.innerJoin(paper, eq(paper.id, concept.paperId))
		.where(and(own, inArray(conceptStatus.state, KNOWN)));

	// Whole seconds in the database: a UTC day is 86,400 of them.
	const day = sql<number>`(${conceptStatus.updatedAt} / 86400) * 86400`;
	const activity = await localDb
		.select({ day: n(day), count: sql<number>`count(*)`.mapWith(Number) })
		.from(conceptStatus)
		.innerJoin(concept, eq(concept.id, conceptStatus.conceptId))
		.innerJoin(paper, eq(paper.id, concept.paperId))
		.where(and(own, gte(conceptStatus.updatedAt, new Date(w.activity))))
		.groupBy(day);

	const learned = await localDb
		.select({
			id: concept.id,
			term: concept.term,
			updatedAt: conceptStatus.updatedAt,
			shortTitle: paper.shortTitle,
			title: paper.title
		})
		.from(conceptStatus)
		.innerJoin(concept, eq(concept.id, conceptStatus.conceptId))
		.innerJoin(paper, eq(paper.id, concept.paperId))
		.where(and(own, inArray(conceptStatus.state, KNOWN)))
		.orderBy(desc(conceptStatus.updatedAt))
		.limit(6);

	return {
		dueToday: queueRows[0]?.dueToday ?? 0,
		dueDecks: queueRows[0]?.dueDecks ?? 0,
		queue: queueRows.map(({ dueToday: _t, dueDecks: _d, ...r }) => counts(r)),
		reading: readingRows.map(counts),
		masteredCount: mastered?.all ?? 0,
		masteredThisWeek: mastered?.thisWeek ?? 0,
		activity: activity.map((r) => ({ day: r.day * 1000, count: r.count })),
		learned: learned.map((r) => ({ ...r, updatedAt: ms(r.updatedAt) }))
	};
}

export function heatLevel(count: number): number {
	if (count <= 0) return 0;
	if (count <= 2) return 1;
	if (count <= 5) return 2;
	if (count <= 10) return 3;
	return 4;
}

const label = (p: { shortTitle: string | null; title: string }) => p.shortTitle || p.title;

export function computeHome(rows: HomeRows, nowMs: number): HomeStats {
	const w = windows(nowMs);
	const perDay = new Map<string, number>();
	let reviewedLast7d = 0;
	let reviewedPrev7d = 0;
	for (const { day, count } of rows.activity) {
		const k = dayKey(day);
		perDay.set(k, (perDay.get(k) ?? 0) + count);
		if (day >= w.thisWeek) reviewedLast7d += count;
		else if (day >= w.prevWeek) reviewedPrev7d += count;
	}
	// The 84 days of the activity window, oldest first; the last is today.
	const days = Array.from({ length: ACTIVITY_DAYS }, (_, i) => {
		const start = w.activity + i * DAY_MS;
		return { start, count: perDay.get(dayKey(start)) ?? 0 };
	});

	let streak = 0;
	for (let i = days.length - 1; i >= 0 && days[i].count > 0; i--) streak += 1;
	let bestStreak = 0;
	let run = 0;
	for (const d of days) {
		run = d.count > 0 ? run + 1 : 0;
		bestStreak = Math.max(bestStreak, run);
	}
	bestStreak = Math.max(bestStreak, streak);

	const [first, second] = rows.reading;

	return {
		streak,
		bestStreak,
		dueToday: rows.dueToday,
		dueDecks: rows.dueDecks,
		masteredCount: rows.masteredCount,
		masteredDeltaThisWeek: rows.masteredThisWeek,
		reviewedLast7d,
		reviewedPrev7d,
		continueReading: first
			? {
					id: first.id,
					title: label(first),
					venue: first.venue,
					year: first.year,
					total: first.total,
					known: first.known,
					carded: first.carded
				}
			: null,
		alsoReading: second
			? { id: second.id, title: label(second), mastery: paperMastery(second.known, second.total) }
			: null,
		deckQueue: rows.queue.map((p) => ({
			paperId: p.id,
			title: label(p),
			due: p.due,
			total: p.total,
			mastered: paperMastery(p.known, p.total)
		})),
		last7dBars: days
			.slice(-7)
			.map((d, i) => ({ day: WEEKDAYS[new Date(d.start).getUTCDay()], count: d.count, today: i === 6 })),
		heatmap12w: days.map((d) => heatLevel(d.count)),
		recentlyLearned: rows.learned.map((r) => ({ id: r.id, term: r.term, paperTitle: label(r), updatedAt: r.updatedAt }))
	};
}

export async function loadHome(nowMs = Date.now()): Promise<{ home: HomeStats }> {
	return { home: computeHome(await readHome(nowMs), nowMs) };
}

/** Week-on-week change: "+4" from nothing, else a whole percent with halves up and its sign. */
export function changeText(last: number, prev: number): string {
	if (prev === 0) return last > 0 ? `+${last}` : '0';
	// Integer arithmetic, so exact halves round up.
	const pct = Math.floor((200 * (last - prev) + prev) / (2 * prev));
	return pct >= 0 ? `+${pct}%` : `${pct}%`;
}

export function relativeTime(thenMs: number, nowMs: number): string {
	const minutes = Math.floor((nowMs - thenMs) / 60_000);
	if (minutes < 1) return 'Just now';
	if (minutes < 60) return `${minutes}m ago`;
	const hours = Math.floor(minutes / 60);
	if (hours < 24) return `${hours}h ago`;
	const days = Math.floor(hours / 24);
	if (days === 1) return 'Yesterday';
	if (days < 7) return `${days}d ago`;
	const weeks = Math.floor(days / 7);
	if (weeks < 5) return `${weeks}w ago`;
	return new Date(thenMs).toLocaleDateString();
}

export function greeting(nowMs: number): string {
	const h = new Date(nowMs).getHours();
	if (h < 5) return 'Good night';
	if (h < 12) return 'Good morning';
	if (h < 17) return 'Good afternoon';
	if (h < 21) return 'Good evening';
	return 'Good night';
}

export function dateKicker(nowMs: number): string {
	return new Date(nowMs)
		.toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric' })
		.toUpperCase();
}
