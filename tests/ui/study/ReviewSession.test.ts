// @vitest-environment jsdom
// Review sessions in both scopes against the real host: screens and texts, the fixed queue, the counter,
// turning the card, grades by key and by button, keys left to focused controls and to modifiers.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { stdioHostPath } from '../support/host';
import { failCalls, resetCalls } from '../support/core-mock';
import { openDb, USER, type Db } from './fixture';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));
type AfterNavigate = (nav: { type: string; from: { url: URL } | null; to: { url: URL } | null }) => void;
const nav = vi.hoisted(() => ({
	invalidateAll: vi.fn(() => Promise.resolve()),
	afterNavigate: vi.fn((cb: AfterNavigate) => void (nav.after = cb)),
	after: null as AfterNavigate | null
}));
vi.mock('$app/navigation', () => nav);

const { default: ReviewSession } = await import('$lib/study/ReviewSession.svelte');
const { loadLibraryReview, loadPaperReview } = await import('$lib/study/review');

let db: Db;
const text = (el: Element | null) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
const key = (k: string, init: KeyboardEventInit = {}, target: Element = document.body) =>
	fireEvent.keyDown(target, { key: k, ...init });
const schedule = (id: string) =>
	db.rows<number[]>(
		`select reps, ease_factor, interval_days from concept_status where concept_id = ? and user_id = ?`,
		[id, USER]
	);

async function show(scope: 'paper' | 'library', paperId = 'p') {
	const data = scope === 'paper' ? await loadPaperReview(paperId) : await loadLibraryReview();
	const view = render(ReviewSession, { props: { scope, ...data } });
	return { ...view, data };
}

describe.skipIf(!stdioHostPath())('ReviewSession', () => {
	beforeAll(async () => {
		db = await openDb();
	});
	afterAll(async () => db?.close());
	beforeEach(async () => {
		failCalls(null);
		await db.reset();
		await db.paper('p', { title: 'Paper P full', short: 'P' });
		await db.paper('q', { title: 'Paper Q full' });
		nav.invalidateAll.mockReset();
		nav.invalidateAll.mockImplementation(() => Promise.resolve());
		nav.after = null;
		resetCalls();
	});
	afterEach(() => {
		cleanup();
		vi.restoreAllMocks();
	});

	async function deck(cards: [string, string, number | null][]) {
		for (const [id, paperId, dueIn] of cards) {
			await db.concept(id, paperId, { term: `Term ${id}` });
			await db.status(id, 'flashcarded', { dueAt: dueIn === null ? null : Math.floor(Date.now() / 1000) + dueIn });
		}
	}

	it.each([
		['paper', 'No flashcards yet.', 'Open Concepts and tap "Add to deck" on terms you want to learn.', null],
		[
			'library',
			'No flashcards yet.',
			'Open a paper, browse Concepts, and tap "Add to deck" on terms you want to learn.',
			'Open library'
		]
	] as const)('an empty deck in the %s scope', async (scope, heading, body, link) => {
		const { container } = await show(scope);
		expect(text(container.querySelector('h1'))).toBe(heading);
		expect(text(container.querySelector('p'))).toBe(body);
		expect(container.querySelector('a')?.textContent ?? null).toBe(link);
	});

	it.each([
		[
			'paper',
			1,
			'Nothing due right now.',
			'1 card in your deck for this paper, none due today. Come back tomorrow.',
			null
		],
		[
			'library',
			1,
			'Nothing due today.',
			'1 card across your library, none due. Come back tomorrow.',
			'Back to library'
		],
		[
			'library',
			2,
			'Nothing due today.',
			'2 cards across your library, none due. Come back tomorrow.',
			'Back to library'
		]
	] as const)('nothing due in the %s scope with %i in the deck', async (scope, n, heading, body, link) => {
		await deck(
			[
				['a', 'p', 3600],
				['b', 'q', 7200]
			].slice(0, n) as [string, string, number][]
		);
		const { container } = await show(scope);
		expect(text(container.querySelector('h1'))).toBe(heading);
		expect(text(container.querySelector('p'))).toBe(body);
		expect(container.querySelector('a')?.textContent ?? null).toBe(link);
		// Space is still taken there, and changes nothing.
		const ev = new KeyboardEvent('keydown', { key: ' ', cancelable: true, bubbles: true });
		document.body.dispatchEvent(ev);
		expect(ev.defaultPrevented).toBe(true);
	});

	it('three cards graded Good, Hard and Easy by key get those grades in order, then the done screen', async () => {
		await deck([
			['a', 'p', -7200],
			['b', 'p', -3600],
			['c', 'p', null]
		]);
		const { container } = await show('paper');
		const counter = () => text(container.querySelector('.counter'));
		expect(counter()).toBe('1 / 3 due · 3 in deck');
		for (const [id, k, n] of [
			['a', '3', 1],
			['b', '2', 2],
			['c', '4', 3]
		] as const) {
			expect(text(container.querySelector('.term'))).toBe(`Term ${id}`);
			expect(counter()).toBe(`${n} / 3 due · 3 in deck`);
			await key('1'); // the front shows: digits do nothing
			expect(counter()).toBe(`${n} / 3 due · 3 in deck`);
			await key(' ');
			expect(container.querySelector('.card')?.getAttribute('aria-label')).toBe(
				'Card showing definition. Press space to hide.'
			);
			await key(k);
		}
		expect(text(container.querySelector('h1'))).toBe('Done for now.');
		expect(text(container.querySelector('p'))).toBe('You reviewed 3 cards. See you next time.');
		await vi.waitFor(async () => {
			expect((await schedule('a'))[0]).toEqual([1, 2.5, 1]);
			expect((await schedule('b'))[0]).toEqual([1, 2.4, 1]);
			expect((await schedule('c'))[0]).toEqual([1, 2.6, 1]);
		});
		// Each grade reloads the app's data, so the frame's due counts follow.
		await vi.waitFor(() => expect(nav.invalidateAll).toHaveBeenCalledTimes(3));
		// Once done, no key is taken.
		const ev = new KeyboardEvent('keydown', { key: ' ', cancelable: true, bubbles: true });
		document.body.dispatchEvent(ev);
		expect(ev.defaultPrevented).toBe(false);
	});

	it('one card: a full bar, the card turns both ways, buttons grade, and the done text is singular', async () => {
		await deck([['a', 'q', null]]);
		const { container, getByRole } = await show('library');
		expect(text(container.querySelector('.counter'))).toBe('1 / 1 due · 1 in deck');
		expect((container.querySelector('.bar') as HTMLElement).style.width).toBe('100%');
		const card = container.querySelector('.card')!;
		expect(card.getAttribute('aria-label')).toBe('Card showing term. Press space to reveal definition.');
		await key(' ');
		await key(' ');
		expect(card.getAttribute('aria-label')).toBe('Card showing term. Press space to reveal definition.');
		await fireEvent.click(getByRole('button', { name: 'Reveal (space)' }));
		const grades = [...container.querySelectorAll('.rating button')];
		expect(
			grades.map((b) => [b.querySelector('.key')?.textContent, b.textContent, b.getAttribute('aria-keyshortcuts')])
		).toEqual([
			['1', '1Forgot', '1'],
			['2', '2Hard', '2'],
			['3', '3Good', '3'],
			['4', '4Easy', '4']
		]);
		await fireEvent.click(getByRole('button', { name: 'Forgot' }));
		expect(text(container.querySelector('p'))).toBe('You reviewed 1 card. See you tomorrow.');
		await vi.waitFor(() => expect(nav.invalidateAll).toHaveBeenCalledTimes(1));
		expect((await schedule('a'))[0]).toEqual([0, 2.5, 1]);
	});

	it("the library scope names each card's paper: its short title, else its title", async () => {
		await deck([
			['a', 'p', -60],
			['b', 'q', null]
		]);
		const { container } = await show('library');
		const from = () => container.querySelector('.from a');
		expect(text(container.querySelector('.from'))).toBe('from P');
		expect(from()?.getAttribute('href')).toBe('/app/papers/p/reader');
		await key('Enter');
		await key('3');
		expect(text(from())).toBe('Paper Q full');
		expect(from()?.getAttribute('href')).toBe('/app/papers/q/reader');
	});

	it('the paper scope shows no paper line', async () => {
		await deck([['a', 'p', null]]);
		const { container } = await show('paper');
		expect(container.querySelector('.from')).toBeNull();
	});

	it('the queue stays as loaded while the deck count follows the data', async () => {
		await deck([
			['a', 'p', null],
			['b', 'p', null]
		]);
		const data = await loadPaperReview('p');
		const { container, rerender } = render(ReviewSession, { props: { scope: 'paper', ...data } });
		await rerender({ scope: 'paper', dueCards: [], deckTotal: 5 });
		expect(text(container.querySelector('.counter'))).toBe('1 / 2 due · 5 in deck');
	});

	it.each([
		['Space with Ctrl', ' ', { ctrlKey: true }, false],
		['Enter with Alt', 'Enter', { altKey: true }, false],
		['Space with Meta', ' ', { metaKey: true }, false],
		['Space with Shift', ' ', { shiftKey: true }, true],
		['Enter with Shift', 'Enter', { shiftKey: true }, true]
	])('%s: the card turns: %s', async (_what, k, mods, turns) => {
		await deck([['a', 'p', null]]);
		const { container } = await show('paper');
		await key(k, mods);
		expect(container.querySelector('.card')?.classList.contains('flipped')).toBe(turns);
	});

	it.each([
		['a digit', { key: '3' }, 2],
		['a digit typed with Shift (AZERTY)', { key: '3', code: 'Digit3', shiftKey: true }, 2],
		['the digit row without Shift on AZERTY', { key: '"', code: 'Digit3' }, 2],
		['a keypad digit', { key: '4', code: 'Numpad4' }, 3],
		['a digit with Ctrl', { key: '3', ctrlKey: true }, null],
		['a digit with Alt', { key: '3', altKey: true }, null],
		['a digit with Meta', { key: '3', metaKey: true }, null],
		['a digit outside the grades', { key: '5', code: 'Digit5' }, null],
		['a letter', { key: 'a', code: 'KeyA' }, null]
	] as const)('%s on the turned card', async (_what, init, grade) => {
		await deck([
			['a', 'p', null],
			['b', 'p', null]
		]);
		const { container } = await show('paper');
		await key(' ');
		await fireEvent.keyDown(document.body, init);
		expect(text(container.querySelector('.counter'))).toBe(`${grade === null ? 1 : 2} / 2 due · 2 in deck`);
		if (grade !== null) {
			const ease = { 2: 2.5, 3: 2.6 }[grade];
			await vi.waitFor(async () => expect((await schedule('a'))[0]).toEqual([1, ease, 1]));
		}
	});

	it('Space and Enter on a focused control are left to it; digits in a field are typing', async () => {
		await deck([
			['a', 'p', null],
			['b', 'p', null]
		]);
		const { container, getByRole } = await show('paper');
		const input = document.createElement('input');
		document.body.append(input);
		try {
			const reveal = getByRole('button', { name: 'Reveal (space)' });
			const ev = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true, bubbles: true });
			reveal.dispatchEvent(ev);
			expect(ev.defaultPrevented).toBe(false);
			expect(container.querySelector('.card')?.classList.contains('flipped')).toBe(false);
			await key(' ', {}, input);
			expect(container.querySelector('.card')?.classList.contains('flipped')).toBe(false);
			await key(' ');
			await key('3', {}, input);
			expect(text(container.querySelector('.counter'))).toBe('1 / 2 due · 2 in deck');
			// A digit on a focused grade button still grades.
			await key('3', {}, getByRole('button', { name: 'Hard' }));
			expect(text(container.querySelector('.counter'))).toBe('2 / 2 due · 2 in deck');
		} finally {
			input.remove();
		}
	});

	it('a failed write is logged and not counted as reviewed; the session has moved on', async () => {
		const log = vi.spyOn(console, 'error').mockImplementation(() => {});
		await deck([
			['a', 'p', null],
			['b', 'p', null]
		]);
		const { container } = await show('paper');
		failCalls((c) =>
			c.cmd === 'db_execute' && (c.args.params as unknown[]).includes('a') ? 'execute: disk I/O error' : null
		);
		await key(' ');
		await key('3');
		await key(' ');
		await key('3');
		await vi.waitFor(() => expect(text(container.querySelector('p'))).toBe('You reviewed 1 card. See you next time.'));
		expect(log).toHaveBeenCalledWith('srs review failed', expect.anything());
		expect(await schedule('a')).toEqual([[0, 2.5, 0]]);
	});

	it.each(['paper', 'library'] as const)(
		'choosing the %s study route again after the done screen starts a new session',
		async (scope) => {
			await deck([
				['a', 'p', null],
				['b', 'p', 3600]
			]);
			const path = scope === 'paper' ? '/app/papers/p/study' : '/app/study';
			const { container, rerender } = await show(scope);
			// A reload gives the page what its load reads now.
			nav.invalidateAll.mockImplementation(async () => {
				const data = scope === 'paper' ? await loadPaperReview('p') : await loadLibraryReview();
				await rerender({ scope, ...data });
			});
			await key(' ');
			await key('1');
			expect(text(container.querySelector('h1'))).toBe('Done for now.');
			await vi.waitFor(() => expect(nav.invalidateAll).toHaveBeenCalledTimes(1));
			// "b" falls due meanwhile; "a" was graded and is due only tomorrow.
			await db.exec(`update concept_status set due_at = ? where concept_id = 'b'`, [
				Math.floor(Date.now() / 1000) - 60
			]);
			const url = new URL('lumora://localhost' + path);
			nav.after!({ type: 'link', from: { url }, to: { url } });
			await vi.waitFor(() => expect(text(container.querySelector('.counter'))).toBe('1 / 1 due · 2 in deck'));
			expect(text(container.querySelector('.term'))).toBe('Term b');
			await key(' ');
			await key('3');
			expect(text(container.querySelector('p'))).toBe(
				`You reviewed 1 card. ${scope === 'paper' ? 'See you next time.' : 'See you tomorrow.'}`
			);
		}
	);

	it('a graded card does not come back in the session, even when due again', async () => {
		await deck([['a', 'p', null]]);
		const { container } = await show('paper');
		await key(' ');
		await key('1');
		expect(text(container.querySelector('h1'))).toBe('Done for now.');
	});
});
