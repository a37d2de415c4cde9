// @vitest-environment jsdom
// The home dashboard's texts and links for the figures it is given, with an injected clock.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';

vi.mock('$lib/shell/core', () => ({ invoke: vi.fn() }));
const { default: HomeDashboard } = await import('$lib/study/HomeDashboard.svelte');
const { computeHome } = await import('$lib/study/home');
type Stats = import('$lib/study/home').HomeStats;

const NOW = Date.UTC(2025, 5, 15, 18, 30);
const text = (el: Element | null | undefined) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
const base = computeHome(
	{
		dueToday: 0,
		dueDecks: 0,
		queue: [],
		reading: [],
		masteredCount: 0,
		masteredThisWeek: 0,
		activity: [],
		learned: []
	},
	NOW
);
const show = (extra: Partial<Stats> = {}, clock = () => NOW) =>
	render(HomeDashboard, { props: { home: { ...base, ...extra }, clock } });
const tile = (c: HTMLElement, label: string) =>
	[...c.querySelectorAll('.tile')].find((t) => text(t.querySelector('.tile-label')) === label);

afterEach(() => cleanup());

describe('HomeDashboard', () => {
	it.each([
		[{ dueToday: 3, streak: 2 }, 'You have 3 cards due today and a 2-day streak going. Keep it alive.'],
		[{ dueToday: 1, streak: 0 }, 'You have 1 cards due today.'],
		[{ dueToday: 0, streak: 5 }, "You're on a 5-day streak. Nothing due today — nice work."],
		[{ dueToday: 0, streak: 0 }, 'Nothing due today. Open a paper to start learning.']
	])('with %j the header reads "%s"', (figures, sentence) => {
		const { container } = show(figures);
		expect(text(container.querySelector('.lede'))).toBe(sentence);
		const cta = container.querySelector('.cta')!;
		if (figures.dueToday > 0) {
			expect([cta.getAttribute('href'), text(cta)]).toEqual([
				'/app/study',
				`Start today's review ${figures.dueToday} due`
			]);
		} else expect([cta.getAttribute('href'), text(cta)]).toEqual(['/app/library', 'Browse library']);
	});

	it('greets by the local hour of the injected clock and names the window', async () => {
		const { container } = show({}, () => new Date(2025, 5, 15, 4, 59).getTime());
		expect(text(container.querySelector('h1'))).toBe('Good night');
		cleanup();
		const again = show({}, () => new Date(2025, 5, 15, 5, 0).getTime());
		expect(text(again.container.querySelector('h1'))).toBe('Good morning');
		expect(text(again.container.querySelector('.kicker'))).toBe(
			new Date(2025, 5, 15, 5, 0)
				.toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric' })
				.toUpperCase()
		);
		await Promise.resolve();
		expect(document.title).toBe('Home · Lumora');
	});

	it.each([
		[{ streak: 1, bestStreak: 1 }, 'Day streak', '1 days', 'Best streak · 1 day'],
		[{ streak: 2, bestStreak: 3 }, 'Day streak', '2 days', 'Best streak · 3 days'],
		[{ dueToday: 1, dueDecks: 1 }, 'Due today', '1 cards', 'Across 1 deck'],
		[{ dueToday: 4, dueDecks: 2 }, 'Due today', '4 cards', 'Across 2 decks'],
		[{ dueToday: 0, dueDecks: 0 }, 'Due today', '0 cards', 'No due decks'],
		[{ masteredCount: 7, masteredDeltaThisWeek: 2 }, 'Concepts mastered', '7', '+2 this week'],
		[{ masteredCount: 7, masteredDeltaThisWeek: 0 }, 'Concepts mastered', '7', '0 this week'],
		[{ reviewedLast7d: 2, reviewedPrev7d: 4 }, 'Reviewed · 7d', '2', '-50% vs last week'],
		[{ reviewedLast7d: 4, reviewedPrev7d: 0 }, 'Reviewed · 7d', '4', '+4 vs last week']
	])('with %j the tile %s shows %s and "%s"', (figures, label, value, line) => {
		const t = tile(show(figures).container, label);
		expect(text(t?.querySelector('.tile-value'))).toBe(value);
		expect(text(t?.querySelector('.tile-line'))).toBe(line);
	});

	it('with no paper to continue, "Upload one" leads to the library', () => {
		const { container } = show();
		const note = container.querySelector('.continue .note');
		expect(text(note)).toBe('No papers in your library yet. Upload one to get started.');
		expect(note?.querySelector('a')?.getAttribute('href')).toBe('/app/library');
	});

	it('continue reading, with the paper also being read', () => {
		const { container } = show({
			continueReading: { id: 'p1', title: 'Attention', venue: null, year: 2017, total: 12, known: 5, carded: 4 },
			alsoReading: { id: 'p2', title: 'Other', mastery: 40 }
		});
		const card = container.querySelector('.continue')!;
		expect(text(card.querySelector('.meta'))).toBe('— · 2017');
		expect(text(card.querySelector('.extracted'))).toBe('12 concepts extracted · 4 in your deck');
		expect(text(card.querySelector('.progress'))).toBe('42% 5 / 12 mastered');
		expect([...card.querySelectorAll('a')].map((a) => [text(a), a.getAttribute('href')])).toEqual([
			['Go to Reader →', '/app/papers/p1/reader'],
			['Resume reading', '/app/papers/p1/reader'],
			['Open 4 flashcards', '/app/study'],
			['Also reading Other 40%', '/app/papers/p2/reader']
		]);
	});

	it.each([
		[1, '1 card due'],
		[2, '2 cards due']
	])('the review queue with %i due', (due, pill) => {
		const { container } = show({
			dueToday: due,
			deckQueue: [
				{ paperId: 'a', title: 'A', due, total: 4, mastered: 0 },
				{ paperId: 'b', title: 'B', due: 1, total: 4, mastered: 50 }
			]
		});
		const q = container.querySelector('.queue')!;
		expect(text(q.querySelector('.pill'))).toBe(pill);
		expect([...q.querySelectorAll('.queue-row')].map((r) => [r.getAttribute('href'), text(r)])).toEqual([
			['/app/papers/a/study', `A ${due} due New deck`],
			['/app/papers/b/study', 'B 1 due 50% mastered']
		]);
		expect(q.querySelector('.btn.wide')?.getAttribute('href')).toBe('/app/study');
	});

	it('an empty queue, nothing learned, no activity badge', () => {
		const { container } = show();
		expect(container.querySelector('.queue .pill')).toBeNull();
		expect(text(container.querySelector('.queue .note'))).toBe('Nothing due. Come back later.');
		expect(text(container.querySelector('.learned .note'))).toBe(
			'Nothing learned yet. Open a paper and start marking concepts as known.'
		);
		expect(container.querySelector('.learned .head-link')?.getAttribute('href')).toBe('/app/flashcards');
		expect(container.querySelector('.change')).toBeNull();
	});

	it('activity: the count, the badge, bars at least 8 % high with today named, and 84 cells', () => {
		const bars = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'].map((day, i) => ({
			day,
			count: [0, 1, 0, 0, 0, 0, 4][i],
			today: i === 6
		}));
		const heatmap12w = Array.from({ length: 84 }, (_, i) => i % 5);
		const { container } = show({ reviewedLast7d: 2, reviewedPrev7d: 4, last7dBars: bars, heatmap12w });
		expect(text(container.querySelector('.act-count'))).toBe('2 cards reviewed this week');
		expect(text(container.querySelector('.change'))).toBe('▲ -50%');
		expect([...container.querySelectorAll('.bar')].map((b) => (b as HTMLElement).style.height)).toEqual([
			'8%',
			'25%',
			'8%',
			'8%',
			'8%',
			'8%',
			'100%'
		]);
		expect([...container.querySelectorAll('.bar-day')].map((d) => text(d))).toEqual([
			'Mon',
			'Tue',
			'Wed',
			'Thu',
			'Fri',
			'Sat',
			'Today'
		]);
		const cells = [...container.querySelectorAll('.heat .cell')];
		expect(cells).toHaveLength(84);
		expect(cells.slice(0, 5).map((c) => c.getAttribute('data-level'))).toEqual(['0', '1', '2', '3', '4']);
	});

	it('recently learned rows with their relative times', () => {
		const { container } = show({
			recentlyLearned: [
				{ id: 'a', term: 'Alpha', paperTitle: 'P', updatedAt: NOW - 90 * 60_000 },
				{ id: 'b', term: 'Beta', paperTitle: 'Q', updatedAt: NOW - 30 * 3_600_000 }
			]
		});
		expect([...container.querySelectorAll('.learned li')].map((li) => text(li))).toEqual([
			'Alpha P 1h ago',
			'Beta Q Yesterday'
		]);
	});
});
