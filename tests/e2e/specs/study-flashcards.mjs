// The concept library in the real window on the seeded sample: filters, search, an edit, deck moves, and
// deleting through the web view's own confirmation and alert dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, pageInvoke, waitFor, APP_ORIGIN } from '../harness.mjs';
import { shot } from '../study-support.mjs';

let app;
const text = (sel) =>
	app.browser.execute((sel) => document.querySelector(sel)?.textContent.replace(/\s+/g, ' ').trim() ?? null, sel);
const query = async (sql, params = []) => {
	const r = await pageInvoke(app.browser, 'db_query', { sql, params });
	assert.equal(r.ok, true, r.message);
	return r.value;
};
const exec = async (sql, params = []) => {
	const r = await pageInvoke(app.browser, 'db_execute', { sql, params });
	assert.equal(r.ok, true, r.message);
};
const heading = () => text('.flashcards h1');
const terms = () =>
	app.browser.execute(() => [...document.querySelectorAll('.row-head .term')].map((t) => t.textContent));
const rowSel = (term) => `//div[contains(@class, "row ")][.//span[contains(@class, "term") and text()="${term}"]]`;

async function choose(control, label) {
	await (await app.browser.$(`button[aria-label="${control}"]`)).click();
	await (await app.browser.$(`//div[@role="listbox"]//button[@role="option"][normalize-space()="${label}"]`)).click();
}

async function openRow(term) {
	await (await app.browser.$(`${rowSel(term)}//button[contains(@class, "row-head")]`)).click();
	await waitFor(() => app.browser.execute(() => !!document.querySelector('.row.selected')), {
		what: `the row ${term}`
	});
}

const rowButton = (term, label) => app.browser.$(`${rowSel(term)}//button[normalize-space()="${label}"]`);

before(async () => {
	app = await launchApp({ name: 'study-flashcards' });
	await waitFor(() => app.browser.execute(() => !!document.querySelector('.home .tiles')).catch(() => false), {
		timeout: 20000,
		what: 'the home dashboard'
	});
	await app.browser.url(APP_ORIGIN + '/app/flashcards');
	await waitFor(async () => (await heading()) === '12 concepts', { timeout: 15000, what: 'the flashcards page' });
});
after(async () => {
	await app?.stop();
});

test('lists the sample, filters by state and searches', async () => {
	assert.equal(await app.browser.execute(() => document.title), 'Flashcards · Lumora');
	await shot(app, 'study-flashcards-rows.png');
	await choose('Filter by status', 'Known');
	assert.equal(await heading(), '5 concepts');
	await choose('Filter by status', 'In deck');
	assert.equal(await heading(), '4 concepts');
	await choose('Filter by status', 'All states');
	await (await app.browser.$('input[aria-label="Search flashcards"]')).setValue('  ATTENTION ');
	const expected = (
		await query(
			`select term from concept where lower(term) like '%attention%' or lower(short) like '%attention%' or lower(long) like '%attention%'`
		)
	).length;
	await waitFor(async () => (await heading()) === `${expected} concepts`, { what: 'the search' });
	assert.ok(expected > 1 && expected < 12);
	// As a user empties it: WebDriver's own clear sends no input event.
	await (await app.browser.$('input[aria-label="Search flashcards"]')).click();
	await app.browser.keys(['Control', 'a']);
	await app.browser.keys(['Backspace']);
	await waitFor(async () => (await heading()) === '12 concepts', { what: 'the search to clear' });
	await choose('Filter by paper', 'Attention Is All You Need');
	assert.equal(await text('button[aria-label="Filter by paper"]'), 'Attention Is All You Need');
	assert.equal(await heading(), '12 concepts');
});

test('edits a concept in its row and the database has the new text', async () => {
	await openRow('Beam search');
	await (await rowButton('Beam search', 'Edit')).click();
	const short = await app.browser.$(`${rowSel('Beam search')}//input[@maxlength="500"]`);
	await short.clearValue();
	await short.setValue('Keeps the k best partial translations');
	await (await rowButton('Beam search', 'Save')).click();
	await waitFor(
		async () =>
			(await query(`select short from concept where term = 'Beam search'`))[0][0] ===
			'Keeps the k best partial translations',
		{ what: 'the stored edit' }
	);
	await waitFor(
		() =>
			app.browser.execute(
				() =>
					document.querySelector('.row.selected .row-head .short')?.textContent ===
					'Keeps the k best partial translations'
			),
		{ what: 'the reloaded row' }
	);
});

test('puts a concept in the deck and takes it out, shown after the reload', async () => {
	await openRow('Transformer');
	await (await rowButton('Transformer', 'Add to deck')).click();
	await waitFor(async () => (await text('.row.selected .pill')) === 'In deck', { what: 'the deck move' });
	await (await rowButton('Transformer', 'Remove from deck')).click();
	await waitFor(async () => (await text('.row.selected .pill')) === 'Untouched', { what: 'the move out' });
	const [[state]] = await query(
		`select s.state from concept c join concept_status s on s.concept_id = c.id where c.term = 'Transformer'`
	);
	assert.equal(state, 'untouched');
});

test("deletes through the window's confirmation, keeps the concept when declined, and alerts a failure", async () => {
	await openRow('BLEU');
	await (await rowButton('BLEU', 'Delete')).click();
	await waitFor(() => app.browser.getAlertText().catch(() => null), { what: 'the confirmation' });
	assert.equal(await app.browser.getAlertText(), 'Delete "BLEU"? This can\'t be undone.');
	await app.browser.dismissAlert();
	assert.deepEqual(await query(`select count(*) from concept where term = 'BLEU'`), [[1]]);

	await (await rowButton('BLEU', 'Delete')).click();
	await waitFor(() => app.browser.getAlertText().catch(() => null), { what: 'the confirmation again' });
	await app.browser.acceptAlert();
	await waitFor(async () => !(await terms()).includes('BLEU'), { what: 'the row to go' });
	assert.deepEqual(await query(`select count(*) from concept where term = 'BLEU'`), [[0]]);
	assert.equal(await heading(), '11 concepts');

	// Gone behind the page's back: the delete fails and says why.
	await openRow('Residual connection');
	await exec(`delete from concept where term = 'Residual connection'`);
	await (await rowButton('Residual connection', 'Delete')).click();
	await waitFor(() => app.browser.getAlertText().catch(() => null), { what: 'the confirmation' });
	await app.browser.acceptAlert();
	const alert = await waitFor(() => app.browser.getAlertText().catch(() => null), { what: 'the alert' });
	assert.equal(alert, 'Concept not found');
	await app.browser.acceptAlert();
});

test('the cards view is remembered, and a card opens the edit dialog', async () => {
	await (await app.browser.$('[aria-label="Flashcards view"] button[title="Card view"]')).click();
	await waitFor(() => app.browser.execute(() => document.querySelectorAll('.cards .card').length > 0), {
		what: 'the cards'
	});
	await app.browser.refresh();
	await waitFor(() => app.browser.execute(() => document.querySelectorAll('.cards .card').length > 0), {
		timeout: 15000,
		what: 'the cards after a reload'
	});
	assert.equal(await app.browser.execute(() => localStorage.getItem('lumora:flashcards-view')), 'cards');
	await new Promise((r) => setTimeout(r, 500));
	await shot(app, 'study-flashcards-cards.png');
	await (await app.browser.$('//button[contains(@class, "card")][.//span[text()="Self-attention"]]')).click();
	await waitFor(
		() => app.browser.execute(() => !!document.querySelector('[role="dialog"][aria-label="Edit concept"]')),
		{
			what: 'the edit dialog'
		}
	);
	assert.equal(await text('[role="dialog"] .dialog-head'), 'Attention Is All You Need In deck');
	await new Promise((r) => setTimeout(r, 300));
	await shot(app, 'study-flashcards-dialog.png');
	await (await app.browser.$('//div[@role="dialog"]//button[normalize-space()="Cancel"]')).click();
	await waitFor(() => app.browser.execute(() => !document.querySelector('[role="dialog"]')), {
		what: 'the dialog to close'
	});
});
