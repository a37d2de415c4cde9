// @vitest-environment jsdom
// The concept library page against the real host: header, view choice, rows and cards, editing, deck
// moves and deleting, each followed by the reload the page asks for.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, within } from '@testing-library/svelte';
import { stdioHostPath } from '../support/host';
import { calls, failCalls, resetCalls } from '../support/core-mock';
import { openDb, USER, type Db } from './fixture';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));
const nav = vi.hoisted(() => ({ invalidateAll: vi.fn(() => Promise.resolve()) }));
vi.mock('$app/navigation', () => nav);

const { default: FlashcardsPage } = await import('$lib/study/FlashcardsPage.svelte');
const { loadFirstFlashcards } = await import('$lib/study/flashcards');

let db: Db;
const text = (el: Element | null | undefined) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
const stored = (id: string) =>
	db.one<string | null>(`select state from concept_status where concept_id = ? and user_id = ?`, [id, USER]);

async function show() {
	// As the route gives it: the first screen and the count.
	const view = render(FlashcardsPage, { props: await loadFirstFlashcards() });
	nav.invalidateAll.mockImplementation(async () => {
		await view.rerender(await loadFirstFlashcards());
	});
	const heading = () => text(view.container.querySelector('h1'));
	const terms = () => [...view.container.querySelectorAll('.row-head .term, .card-term')].map((t) => t.textContent);
	const row = (term: string) =>
		[...view.container.querySelectorAll<HTMLElement>('.row')].find(
			(r) => r.querySelector('.term')?.textContent === term
		)!;
	const head = (term: string) => row(term).querySelector('.row-head') as HTMLElement;
	const choose = async (control: string, label: string) => {
		await fireEvent.click(view.getByRole('button', { name: control }));
		await fireEvent.click(within(view.getByRole('listbox')).getByRole('option', { name: label }));
	};
	const toCards = () =>
		fireEvent.click(within(view.getByRole('group', { name: 'Flashcards view' })).getByTitle('Card view'));
	return { ...view, heading, terms, row, head, choose, toCards };
}

describe.skipIf(!stdioHostPath())('FlashcardsPage', () => {
	beforeAll(async () => {
		db = await openDb();
	});
	afterAll(async () => db?.close());
	beforeEach(async () => {
		failCalls(null);
		localStorage.clear();
		await db.reset();
		await db.paper('p', { title: 'Attention paper', short: 'Attention' });
		await db.paper('q', { title: 'Quantum notes' });
		const now = Math.floor(Date.now() / 1000);
		await db.concept('alpha', 'p', { term: 'Alpha', order: 0, createdAt: now - 60 });
		await db.concept('beta', 'p', { term: 'Beta', order: 1, createdAt: now - 120 });
		await db.concept('gamma', 'q', { term: 'Gamma', order: 0, createdAt: now - 86_400 * 10 });
		await db.status('alpha', 'flashcarded', { reps: 1, dueAt: now + 100 });
		await db.status('beta', 'known');
		resetCalls();
		nav.invalidateAll.mockClear();
	});
	afterEach(() => {
		cleanup();
		vi.restoreAllMocks();
	});

	it('heads with the count, newest first, in rows with the state pills, and names the window', async () => {
		const v = await show();
		expect(text(v.container.querySelector('.kicker'))).toBe('Library');
		expect(v.heading()).toBe('3 concepts');
		expect(v.terms()).toEqual(['Alpha', 'Beta', 'Gamma']);
		expect([...v.container.querySelectorAll('.row-head')].map((h) => [...h.children].map((c) => text(c)))).toEqual([
			['Alpha', 'short alpha', 'Attention', 'In deck'],
			['Beta', 'short beta', 'Attention', 'Known'],
			['Gamma', 'short gamma', 'Quantum notes', 'Untouched']
		]);
		await Promise.resolve();
		expect(document.title).toBe('Flashcards · Lumora');
		const search = v.getByRole('searchbox', { name: 'Search flashcards' });
		expect([
			search.getAttribute('placeholder'),
			search.getAttribute('autocomplete'),
			search.getAttribute('spellcheck')
		]).toEqual(['Search…', 'off', 'false']);
		expect(
			[...v.container.querySelectorAll('.controls [aria-haspopup="listbox"]')].map((b) => b.getAttribute('aria-label'))
		).toEqual(['Filter by paper', 'Filter by status', 'Filter by time added', 'Sort']);
	});

	it.each([
		['cards', 'cards'],
		['rows', 'rows'],
		['tiles', 'rows']
	])('a stored view %j shows %s and is written back', async (storedView, shown) => {
		localStorage.setItem('lumora:flashcards-view', storedView);
		const v = await show();
		await vi.waitFor(() => expect(localStorage.getItem('lumora:flashcards-view')).toBe(shown));
		expect(!!v.container.querySelector(shown === 'cards' ? '.cards' : '.rows')).toBe(true);
		await fireEvent.click(v.getByTitle(shown === 'cards' ? 'Row view' : 'Card view'));
		await vi.waitFor(() =>
			expect(localStorage.getItem('lumora:flashcards-view')).toBe(shown === 'cards' ? 'rows' : 'cards')
		);
	});

	it('filters by paper, state and search, says so when nothing matches, and uses the singular for one', async () => {
		const v = await show();
		await v.choose('Filter by paper', 'Quantum notes');
		expect(v.terms()).toEqual(['Gamma']);
		expect(v.heading()).toBe('1 concept');
		await v.choose('Filter by paper', 'All papers');
		await v.choose('Filter by status', 'Known');
		expect(v.terms()).toEqual(['Beta']);
		await v.choose('Filter by status', 'All states');
		await v.choose('Filter by time added', 'Added this week');
		expect(v.terms()).toEqual(['Alpha', 'Beta']);
		await fireEvent.input(v.getByRole('searchbox'), { target: { value: '  GAMMA ' } });
		expect(v.terms()).toEqual([]);
		expect(text(v.container.querySelector('.none'))).toBe('No concepts match the current filters.');
		expect(v.heading()).toBe('0 concepts');
	});

	it('a row opens and closes, shows its long text and the actions for its state', async () => {
		const v = await show();
		await fireEvent.click(v.head('Beta'));
		expect(v.head('Beta').getAttribute('aria-expanded')).toBe('true');
		expect(text(v.row('Beta').querySelector('.long'))).toBe('long beta');
		expect([...v.row('Beta').querySelectorAll('.actions button')].map((b) => text(b))).toEqual([
			'Edit',
			'Add to deck',
			'Delete'
		]);
		await fireEvent.click(v.head('Alpha'));
		expect(v.head('Beta').getAttribute('aria-expanded')).toBe('false');
		expect([...v.row('Alpha').querySelectorAll('.actions button')].map((b) => text(b))).toEqual([
			'Edit',
			'Remove from deck',
			'Mark as known',
			'Delete'
		]);
		await fireEvent.click(v.head('Alpha'));
		expect(v.container.querySelector('.row.selected')).toBeNull();
	});

	it('edits a concept in its row: the form holds its texts, Save stores them and the list reloads', async () => {
		const v = await show();
		await fireEvent.click(v.head('Gamma'));
		await fireEvent.click(within(v.row('Gamma')).getByRole('button', { name: 'Edit' }));
		const form = v.row('Gamma').querySelector('form')!;
		const term = within(form).getByLabelText('Term') as HTMLInputElement;
		expect([term.value, term.maxLength, term.required]).toEqual(['Gamma', 200, true]);
		expect((within(form).getByLabelText('Long definition') as HTMLTextAreaElement).rows).toBe(5);
		await fireEvent.input(term, { target: { value: '  Gamma ray ' } });
		await fireEvent.change(within(form).getByLabelText('Importance'), { target: { value: 'context' } });
		await fireEvent.submit(form);
		await vi.waitFor(() => expect(v.terms()).toContain('Gamma ray'));
		expect(await db.rows(`select term, importance, slug from concept where id = 'gamma'`)).toEqual([
			['Gamma ray', 'context', 'gamma']
		]);
		expect(v.row('Gamma ray').querySelector('form')).toBeNull();
		expect(v.head('Gamma ray').getAttribute('aria-expanded')).toBe('true');
	});

	it('a failed save shows its message and keeps the edit; Cancel drops it and keeps the row open', async () => {
		const v = await show();
		await fireEvent.click(v.head('Gamma'));
		await fireEvent.click(within(v.row('Gamma')).getByRole('button', { name: 'Edit' }));
		const form = () => v.row('Gamma').querySelector('form')!;
		await fireEvent.input(within(form()).getByLabelText('Short definition'), { target: { value: 'changed' } });
		failCalls((c) => (c.cmd === 'db_execute' ? 'execute: disk I/O error' : null));
		await fireEvent.submit(form());
		// The statement and its parameters stay in the log.
		const log = vi.spyOn(console, 'error').mockImplementation(() => {});
		await vi.waitFor(() =>
			expect(text(form().querySelector('.error'))).toBe('The library could not be read or saved. Please try again.')
		);
		expect(log).toHaveBeenCalledWith(
			'database error',
			expect.objectContaining({ message: expect.stringMatching(/^Failed query: update "concept"/) })
		);
		expect((within(form()).getByLabelText('Short definition') as HTMLInputElement).value).toBe('changed');
		expect(within(form()).getByRole('button', { name: 'Save' }).hasAttribute('disabled')).toBe(false);
		await fireEvent.click(within(form()).getByRole('button', { name: 'Cancel' }));
		expect(v.row('Gamma').querySelector('form')).toBeNull();
		expect(v.head('Gamma').getAttribute('aria-expanded')).toBe('true');
	});

	it.each([
		['rows form', 'Term', 'Term cannot be empty'],
		['rows form', 'Short definition', 'Short definition cannot be empty'],
		['rows form', 'Long definition', 'Long definition cannot be empty'],
		['"Edit concept" dialog', 'Term', 'Term cannot be empty'],
		['"Edit concept" dialog', 'Long definition', 'Long definition cannot be empty']
	])('the %s refuses a %s of white space with its message and keeps the edit', async (where, field, message) => {
		const v = await show();
		let form: () => HTMLFormElement;
		if (where === 'rows form') {
			await fireEvent.click(v.head('Gamma'));
			await fireEvent.click(within(v.row('Gamma')).getByRole('button', { name: 'Edit' }));
			form = () => v.row('Gamma').querySelector('form')!;
		} else {
			await v.toCards();
			await fireEvent.click([...v.container.querySelectorAll('.card')][2]);
			form = () => v.getByRole('dialog', { name: 'Edit concept' }).querySelector('form')!;
		}
		await fireEvent.input(within(form()).getByLabelText(field), { target: { value: ' \t  ' } });
		await fireEvent.submit(form());
		await vi.waitFor(() => expect(text(form().querySelector('.error'))).toBe(message));
		expect(await db.rows(`select term, short, long from concept where id = 'gamma'`)).toEqual([
			['Gamma', 'short gamma', 'long gamma']
		]);
	});

	it('deck moves and "Mark as known" are written first and shown after the reload', async () => {
		const v = await show();
		await fireEvent.click(v.head('Alpha'));
		await fireEvent.click(within(v.row('Alpha')).getByRole('button', { name: 'Remove from deck' }));
		await vi.waitFor(() => expect(text(v.row('Alpha').querySelector('.pill'))).toBe('Untouched'));
		expect(await stored('alpha')).toBe('untouched');
		// Its schedule stays stored.
		expect(await db.one(`select reps from concept_status where concept_id = 'alpha'`)).toBe(1);
		await fireEvent.click(within(v.row('Alpha')).getByRole('button', { name: 'Mark as known' }));
		await vi.waitFor(() => expect(text(v.row('Alpha').querySelector('.pill'))).toBe('Known'));
		expect(within(v.row('Alpha')).queryByRole('button', { name: 'Mark as known' })).toBeNull();
	});

	it('a failed state change is only logged', async () => {
		const log = vi.spyOn(console, 'error').mockImplementation(() => {});
		const v = await show();
		await fireEvent.click(v.head('Gamma'));
		failCalls((c) => (c.cmd === 'db_execute' ? 'execute: disk I/O error' : null));
		await fireEvent.click(within(v.row('Gamma')).getByRole('button', { name: 'Add to deck' }));
		await vi.waitFor(() => expect(log).toHaveBeenCalledWith('status change failed', expect.any(Error)));
		expect(text(v.row('Gamma').querySelector('.pill'))).toBe('Untouched');
	});

	it('deletes after the confirmation, does nothing when declined, and alerts a failure', async () => {
		const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
		const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
		const v = await show();
		await fireEvent.click(v.head('Beta'));
		await fireEvent.click(within(v.row('Beta')).getByRole('button', { name: 'Delete' }));
		expect(confirm).toHaveBeenCalledWith('Delete "Beta"? This can\'t be undone.');
		expect(await db.one(`select count(*) from concept where id = 'beta'`)).toBe(1);
		confirm.mockReturnValue(true);
		failCalls((c) => (c.cmd === 'db_execute' ? 'execute: disk I/O error' : null));
		await fireEvent.click(within(v.row('Beta')).getByRole('button', { name: 'Delete' }));
		vi.spyOn(console, 'error').mockImplementation(() => {});
		await vi.waitFor(() =>
			expect(alert).toHaveBeenCalledWith('The library could not be read or saved. Please try again.')
		);
		failCalls(null);
		await fireEvent.click(within(v.row('Beta')).getByRole('button', { name: 'Delete' }));
		await vi.waitFor(() => expect(v.terms()).toEqual(['Alpha', 'Gamma']));
		expect(await db.one(`select count(*) from concept_status where concept_id = 'beta'`)).toBe(0);
	});

	it('cards show state, paper and mastery; a click opens the edit dialog, which Escape leaves open', async () => {
		const v = await show();
		await v.toCards();
		const cards = [...v.container.querySelectorAll('.card')];
		expect(
			cards.map((c) => [
				text(c.querySelector('.pill')),
				text(c.querySelector('.card-paper')),
				text(c.querySelector('.mastery-line'))
			])
		).toEqual([
			['In deck', 'Attention', 'Mastery35%'],
			['Known', 'Attention', 'Mastery100%'],
			['Untouched', 'Quantum notes', 'Mastery0%']
		]);
		await fireEvent.click(cards[0]);
		const dialog = v.getByRole('dialog', { name: 'Edit concept' });
		expect(text(dialog.querySelector('.dialog-head'))).toBe('Attention In deck');
		expect((within(dialog).getByLabelText('Long definition') as HTMLTextAreaElement).rows).toBe(6);
		expect([...dialog.querySelectorAll('.buttons button')].map((b) => text(b))).toEqual([
			'Delete',
			'Remove from deck',
			'Cancel',
			'Save'
		]);
		await fireEvent.keyDown(window, { key: 'Escape' });
		expect(v.queryByRole('dialog')).not.toBeNull();
		await fireEvent.click(dialog);
		expect(v.queryByRole('dialog')).not.toBeNull();
		await fireEvent.click(v.container.querySelector('.backdrop')!);
		expect(v.queryByRole('dialog')).toBeNull();
	});

	it('an edit begun in the rows view shows, pending, in the cards view dialog, and saves from there', async () => {
		const v = await show();
		await fireEvent.click(v.head('Beta'));
		await fireEvent.click(within(v.row('Beta')).getByRole('button', { name: 'Edit' }));
		await fireEvent.input(within(v.row('Beta')).getByLabelText('Term'), { target: { value: 'Beta pending' } });
		// Another row selected keeps the edit in memory.
		await fireEvent.click(v.head('Alpha'));
		await v.toCards();
		const dialog = v.getByRole('dialog', { name: 'Edit concept' });
		expect((within(dialog).getByLabelText('Term') as HTMLInputElement).value).toBe('Beta pending');
		await fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
		await vi.waitFor(() => expect(v.queryByRole('dialog')).toBeNull());
		expect(await db.one(`select term from concept where id = 'beta'`)).toBe('Beta pending');
	});

	it('a large library shows its first screen and count from the first read, then works over every row', async () => {
		const base = Math.floor(Date.now() / 1000) - 86_400 * 60;
		await db.paper('big', { title: 'Big survey' });
		for (let i = 0; i < 80; i++) {
			await db.concept(`big${i}`, 'big', { term: `Big ${i}`, order: i, createdAt: base + (i % 40) });
		}
		const queries = () => calls.filter((c) => c.cmd === 'db_query').length;
		const v = await show();
		// 83 concepts; the first screen is read alone: 60 rows, newest first, ties in load order.
		expect(v.heading()).toBe('83 concepts');
		expect(v.terms()).toHaveLength(60);
		expect(v.terms().slice(0, 5)).toEqual(['Alpha', 'Beta', 'Gamma', 'Big 39', 'Big 79']);
		const afterFirst = queries();
		await vi.waitFor(() => expect(queries()).toBeGreaterThan(afterFirst));
		// The whole list: the paper filter and the oldest-first order reach rows the first read left out.
		await v.choose('Filter by paper', 'Big survey');
		await vi.waitFor(() => expect(v.heading()).toBe('80 concepts'));
		await v.choose('Sort', 'Oldest first');
		expect(v.terms().slice(0, 3)).toEqual(['Big 0', 'Big 40', 'Big 1']);
		// A change shows once the whole list is read again.
		await fireEvent.click(v.head('Big 0'));
		await fireEvent.click(within(v.row('Big 0')).getByRole('button', { name: 'Edit' }));
		await fireEvent.input(within(v.row('Big 0')).getByLabelText('Term'), { target: { value: 'Big zero' } });
		await fireEvent.submit(v.row('Big 0').querySelector('form')!);
		await vi.waitFor(() => expect(v.terms()[0]).toBe('Big zero'));
		expect(v.heading()).toBe('80 concepts');
	});

	it('a long list draws its first rows and more as the end comes near; a new filter starts again', async () => {
		const observers: { cb: IntersectionObserverCallback; el?: Element; live: boolean }[] = [];
		vi.stubGlobal(
			'IntersectionObserver',
			class {
				o: (typeof observers)[number];
				constructor(cb: IntersectionObserverCallback) {
					this.o = { cb, live: true };
					observers.push(this.o);
				}
				observe(el: Element) {
					this.o.el = el;
				}
				disconnect() {
					this.o.live = false;
				}
			}
		);
		try {
			const values = Array.from(
				{ length: 320 },
				(_, i) => `('many-${i}', 'q', 'many-${i}', 'Many ${i}', 's', 'l', 'core', ${i}, 1000)`
			);
			await db.exec(
				`insert into concept (id, paper_id, slug, term, short, long, importance, order_idx, created_at) values ${values.join(',')}`
			);
			const v = await show();
			const rows = () => v.container.querySelectorAll('.row').length;
			const near = async () => {
				const live = observers.filter((o) => o.live && o.el?.isConnected).at(-1)!;
				live.cb([{ isIntersecting: true, target: live.el! } as IntersectionObserverEntry], {} as IntersectionObserver);
				await Promise.resolve();
			};
			expect(v.heading()).toBe('323 concepts');
			expect(rows()).toBe(60);
			// More can be drawn once the whole list is read.
			await vi.waitFor(() => expect(v.container.querySelector('.more')).not.toBeNull());
			for (const n of [120, 180, 240, 300, 323]) {
				await near();
				await vi.waitFor(() => expect(rows()).toBe(n));
			}
			expect(v.container.querySelector('.more')).toBeNull();
			await v.choose('Filter by status', 'Untouched');
			expect(rows()).toBe(60);
		} finally {
			vi.unstubAllGlobals();
		}
	});
});
