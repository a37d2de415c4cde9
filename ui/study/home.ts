// The home dashboard's figures: five reads with one `now`, then pure arithmetic over UTC days.
import { and, desc, eq, gte, inArray, sql } from 'drizzle-orm';
import { concept, conceptStatus, localDb, LOCAL_USER_ID, paper } from './deps';
import { isDue } from './due';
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

/** What the five reads give, before any arithmetic. */
export interface HomeRows {
	dueByPaper: { paperId: string; n: number }[];
	papers: PaperCounts[];
	masteredThisWeek: number;
	activity: number[];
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

export async function readHome(nowMs: number): Promise<HomeRows> {
	const w = windows(nowMs);
	const statusRows = () =>
		localDb
			.select({ updatedAt: conceptStatus.updatedAt })
			.from(conceptStatus)
			.innerJoin(concept, eq(concept.id, conceptStatus.conceptId))
			.innerJoin(paper, eq(paper.id, concept.paperId));

	const dueByPaper = await localDb
		.select({ paperId: concept.paperId, n: sql<number>`count(*)`.mapWith(Number) })
		.from(conceptStatus)
		.innerJoin(concept, eq(concept.id, conceptStatus.conceptId))
		.innerJoin(paper, eq(paper.id, concept.paperId))
		.where(and(own, isDue(nowMs)))
		.groupBy(concept.paperId);

	const paperRows = await localDb
		.select({
			id: paper.id,
			title: paper.title,
			shortTitle: paper.shortTitle,
			venue: paper.venue,
			year: paper.year,
			updatedAt: paper.updatedAt,
			total: sql<number>`count(distinct ${concept.id})`.mapWith(Number),
			known:
				sql<number>`coalesce(sum(case when ${conceptStatus.state} in ('known', 'know-after-all') then 1 else 0 end), 0)`.mapWith(
					Number
				),
			carded: sql<number>`coalesce(sum(case when ${conceptStatus.state} = 'flashcarded' then 1 else 0 end), 0)`.mapWith(
				Number
			)
		})
		.from(paper)
		.leftJoin(concept, eq(concept.paperId, paper.id))
		.leftJoin(conceptStatus, and(eq(conceptStatus.conceptId, concept.id), eq(conceptStatus.userId, LOCAL_USER_ID)))
		.where(eq(paper.userId, LOCAL_USER_ID))
		.groupBy(paper.id);

	const [mastered] = await localDb
		.select({ n: sql<number>`count(*)`.mapWith(Number) })
		.from(conceptStatus)
		.innerJoin(concept, eq(concept.id, conceptStatus.conceptId))
		.innerJoin(paper, eq(paper.id, concept.paperId))
		.where(and(own, inArray(conceptStatus.state, KNOWN), gte(conceptStatus.updatedAt, new Date(w.thisWeek))));

	const activity = await statusRows().where(and(own, gte(conceptStatus.updatedAt, new Date(w.activity))));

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
		dueByPaper,
		papers: paperRows.map((p) => ({ ...p, updatedAt: ms(p.updatedAt) })),
		masteredThisWeek: mastered?.n ?? 0,
		activity: activity.map((r) => ms(r.updatedAt)),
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
	for (const t of rows.activity) {
		const k = dayKey(t);
		perDay.set(k, (perDay.get(k) ?? 0) + 1);
		if (t >= w.thisWeek) reviewedLast7d += 1;
		else if (t >= w.prevWeek) reviewedPrev7d += 1;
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

	const dueOf = new Map(rows.dueByPaper.map((d) => [d.paperId, d.n]));
	const dueToday = rows.dueByPaper.reduce((sum, d) => sum + d.n, 0);

	const reading = rows.papers.filter((p) => p.total > 0).sort((a, b) => b.updatedAt - a.updatedAt);
	const first = reading[0];
	const second = reading[1];

	const deckQueue = rows.papers
		.map((p) => ({ p, due: dueOf.get(p.id) ?? 0 }))
		.filter((x) => x.due > 0)
		.sort((a, b) => b.due - a.due)
		.slice(0, 5)
		.map(({ p, due }) => ({
			paperId: p.id,
			title: label(p),
			due,
			total: p.total,
			mastered: paperMastery(p.known, p.total)
		}));

	return {
		streak,
		bestStreak,
		dueToday,
		dueDecks: rows.dueByPaper.length,
		masteredCount: rows.papers.reduce((sum, p) => sum + p.known, 0),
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
		deckQueue,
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
