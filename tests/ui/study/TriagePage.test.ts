// @vitest-environment jsdom
// The triage page against the real host: heading, filters, card buttons, the dialog, and the placeholder.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, within } from '@testing-library/svelte';
import { stdioHostPath } from '../support/host';
import { failCalls, resetCalls } from '../support/core-mock';
import { openDb, USER, type Db } from './fixture';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));
const nav = vi.hoisted(() => ({ invalidateAll: vi.fn(() => Promise.resolve()) }));
vi.mock('$app/navigation', () => nav);

const { default: TriagePage } = await import('$lib/study/TriagePage.svelte');
const { loadPaperLayout } = await import('$lib/frame/loads');

let db: Db;
const text = (el: Element | null | undefined) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
const stored = (id: string) =>
	db.one<string | null>(`select state from concept_status where concept_id = ? and user_id = ?`, [id, USER]);

async function show(paperId = 'p') {
	const data = await loadPaperLayout(paperId);
	const view = render(TriagePage, { props: data });
	const terms = () => [...view.container.querySelectorAll('.card .term')].map((t) => t.textContent);
	const card = (term: string) => view.getByRole('button', { name: `Open explanation for ${term}` }).closest('article')!;
	const filter = (label: string) =>
		fireEvent.click(within(view.getByRole('group')).getByRole('button', { name: label }));
	const heading = () => text(view.container.querySelector('h1'));
	return { ...view, terms, card, filter, heading };
}

describe.skipIf(!stdioHostPath())('TriagePage', () => {
	beforeAll(async () => {
		db = await openDb();
	});
	afterAll(async () => db?.close());
	beforeEach(async () => {
		failCalls(null);
		await db.reset();
		await db.paper('p', { title: 'A long title', short: 'Short' });
		const states: [string, string | null, number][] = [
			['Alpha', null, 3],
			['Beta', 'unknown', 0],
			['Gamma', 'known', 1],
			['Delta', 'know-after-all', 2],
			['Epsilon', 'flashcarded', 5]
		];
		// Inserted out of order: the grid follows the order index.
		for (const [i, [term, state, occurrences]] of [...states.entries()].reverse()) {
			await db.concept(term, 'p', { term, order: i, occurrences });
			if (state) await db.status(term, state);
		}
		resetCalls();
	});
	afterEach(() => {
		cleanup();
		vi.restoreAllMocks();
	});

	it('heads with the short title and the counts, and lists every concept in order', async () => {
		const v = await show();
		expect(text(v.container.querySelector('.kicker'))).toBe('Triage · Short');
		expect(v.heading()).toBe('5 concepts. 2 known. 1 queued.');
		expect(v.terms()).toEqual(['Alpha', 'Beta', 'Gamma', 'Delta', 'Epsilon']);
		expect(text(v.card('Alpha').querySelector('.count'))).toBe('3×');
		expect(text(v.card('Beta').querySelector('.count'))).toBe('0×');
	});

	it.each([
		['All', ['Alpha', 'Beta', 'Gamma', 'Delta', 'Epsilon']],
		['To study', ['Alpha', 'Beta']],
		['In deck', ['Epsilon']],
		['Known', ['Gamma', 'Delta']]
	])('the filter "%s" shows %j', async (label, terms) => {
		const v = await show();
		await v.filter(label);
		expect(v.terms()).toEqual(terms);
		expect(within(v.getByRole('group')).getByRole('button', { name: label }).getAttribute('aria-pressed')).toBe('true');
	});

	it.each([
		['Alpha', ['Knew this', 'Add to deck']],
		['Beta', ['Knew this', 'Add to deck']],
		['Epsilon', ['Knew this', 'In deck']],
		['Gamma', ['Reset']],
		['Delta', ['Reset']]
	])('the card %s has the buttons %j', async (term, labels) => {
		const v = await show();
		expect([...v.card(term).querySelectorAll('.actions button')].map((b) => text(b))).toEqual(labels);
	});

	it('under "To study", "Knew this" takes the card away at once; it shows under "Known" and is stored', async () => {
		const v = await show();
		await v.filter('To study');
		await fireEvent.click(within(v.card('Alpha')).getByRole('button', { name: 'Knew this' }));
		expect(v.terms()).toEqual(['Beta']);
		expect(v.heading()).toBe('5 concepts. 3 known. 1 queued.');
		await v.filter('Known');
		expect(v.terms()).toEqual(['Alpha', 'Gamma', 'Delta']);
		await vi.waitFor(async () => expect(await stored('Alpha')).toBe('known'));
		// The action did not open the dialog.
		expect(v.queryByRole('dialog')).toBeNull();
	});

	it('"Reset" brings back both buttons and the card counts as to study again', async () => {
		const v = await show();
		await fireEvent.click(within(v.card('Gamma')).getByRole('button', { name: 'Mark as not yet known' }));
		expect([...v.card('Gamma').querySelectorAll('.actions button')].map((b) => text(b))).toEqual([
			'Knew this',
			'Add to deck'
		]);
		await v.filter('To study');
		expect(v.terms()).toEqual(['Alpha', 'Beta', 'Gamma']);
		await vi.waitFor(async () => expect(await stored('Gamma')).toBe('untouched'));
	});

	it('"In deck" on a card in the deck writes it again', async () => {
		await db.exec(`update concept_status set updated_at = 100 where concept_id = 'Epsilon'`);
		const v = await show();
		await fireEvent.click(within(v.card('Epsilon')).getByRole('button', { name: 'In deck' }));
		await vi.waitFor(async () =>
			expect(await db.one(`select updated_at from concept_status where concept_id = 'Epsilon'`)).toBeGreaterThan(100)
		);
	});

	it('opening an untouched card marks it "unknown" and shows the dialog; its decisions set the state and close', async () => {
		const v = await show();
		await fireEvent.click(v.getByRole('button', { name: 'Open explanation for Alpha' }));
		const dialog = v.getByRole('dialog');
		expect(text(dialog.querySelector('h2'))).toBe('Alpha');
		expect(within(dialog).getByRole('button', { name: 'Add to deck' })).toBeTruthy();
		expect(v.card('Alpha').dataset.state).toBe('unknown');
		await vi.waitFor(async () => expect(await stored('Alpha')).toBe('unknown'));
		await fireEvent.click(within(dialog).getByRole('button', { name: 'Add to deck' }));
		expect(v.queryByRole('dialog')).toBeNull();
		expect(v.card('Alpha').dataset.state).toBe('flashcarded');
		await vi.waitFor(async () => expect(await stored('Alpha')).toBe('flashcarded'));

		await fireEvent.click(v.getByRole('button', { name: 'Open explanation for Epsilon' }));
		expect(within(v.getByRole('dialog')).getByRole('button', { name: 'In your deck' })).toBeTruthy();
		await fireEvent.click(within(v.getByRole('dialog')).getByRole('button', { name: 'Knew this already' }));
		expect(v.card('Epsilon').dataset.state).toBe('know-after-all');
		await vi.waitFor(async () => expect(await stored('Epsilon')).toBe('know-after-all'));
	});

	it('opening a known card changes nothing, and closing only closes', async () => {
		const v = await show();
		await fireEvent.click(v.getByRole('button', { name: 'Open explanation for Gamma' }));
		await fireEvent.click(within(v.getByRole('dialog')).getByRole('button', { name: 'Close' }));
		expect(v.queryByRole('dialog')).toBeNull();
		expect(v.card('Gamma').dataset.state).toBe('known');
		expect(await stored('Gamma')).toBe('known');
	});

	it('a failed change goes back on the card', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		failCalls((c) => (c.cmd === 'db_execute' ? 'execute: disk I/O error' : null));
		const v = await show();
		await fireEvent.click(within(v.card('Beta')).getByRole('button', { name: 'Knew this' }));
		expect(v.card('Beta').dataset.state).toBe('known');
		await vi.waitFor(() => expect(v.card('Beta').dataset.state).toBe('unknown'));
	});

	it('a paper without concepts, and an unknown paper', async () => {
		await db.paper('empty', { title: 'Empty paper' });
		let v = await show('empty');
		expect(text(v.container.querySelector('.kicker'))).toBe('Triage · Empty paper');
		expect(v.heading()).toBe('0 concepts. 0 known. 0 queued.');
		for (const label of ['To study', 'In deck', 'Known']) {
			await v.filter(label);
			expect(v.terms()).toEqual([]);
		}
		cleanup();
		v = await show('nope');
		expect(text(v.container.querySelector('.kicker'))).toBe('Triage · Unavailable');
		expect(v.terms()).toEqual([]);
	});
});
