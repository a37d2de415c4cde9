// Studying the seeded sample paper in the real window: the home dashboard, triage, a library review and
// a review of one paper, each checked against the database.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, pageInvoke, waitFor, APP_ORIGIN } from '../harness.mjs';
import { shot } from '../study-support.mjs';

let app;
let paperId;
const text = (sel) =>
	app.browser.execute((sel) => document.querySelector(sel)?.textContent.replace(/\s+/g, ' ').trim() ?? null, sel);
const query = async (sql, params = []) => {
	const r = await pageInvoke(app.browser, 'db_query', { sql, params });
	assert.equal(r.ok, true, r.message);
	return r.value;
};
const stateOf = async (term) =>
	(
		await query(
			`select s.state from concept c left join concept_status s on s.concept_id = c.id and s.user_id = 'local-default' where c.term = ?`,
			[term]
		)
	)[0]?.[0] ?? null;

async function go(path, ready) {
	await app.browser.url(APP_ORIGIN + path);
	await waitFor(() => app.browser.execute(ready).catch(() => false), { timeout: 15000, what: path });
	// Keys go to the page, not to whatever the navigation left focused.
	await app.browser.execute(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
}

async function click(selector) {
	await (await app.browser.$(selector)).click();
}

before(async () => {
	app = await launchApp({ name: 'study-review' });
	await waitFor(() => app.browser.execute(() => !!document.querySelector('.home .tiles')).catch(() => false), {
		timeout: 20000,
		what: 'the home dashboard'
	});
	paperId = (await query(`select id from paper where is_sample = 1`))[0][0];
});
after(async () => {
	await app?.stop();
});

test("the home dashboard shows the seeded sample's due cards and its deck", async () => {
	assert.equal(await app.browser.execute(() => document.title), 'Home · Lumora');
	assert.match(await text('.lede'), /^You have 4 cards due today/);
	const tiles = await app.browser.execute(() =>
		[...document.querySelectorAll('.tile')].map((t) => t.textContent.replace(/\s+/g, ' ').trim())
	);
	assert.ok(tiles.includes('Due today 4 cards Across 1 deck'), tiles.join(' | '));
	assert.ok(tiles.includes('Concepts mastered 5 +5 this week'), tiles.join(' | '));
	const queue = await app.browser.execute(() =>
		[...document.querySelectorAll('.queue-row')].map((r) => [
			r.getAttribute('href'),
			r.textContent.replace(/\s+/g, ' ').trim()
		])
	);
	assert.deepEqual(queue, [[`/app/papers/${paperId}/study`, 'Attention Is All You Need 4 due 42% mastered']]);
	assert.equal(await text('.queue .pill'), '4 cards due');
	assert.equal(await text('.continue .paper-title'), 'Attention Is All You Need');
	await shot(app, 'study-home.png');
});

test('triage moves a card to Known at once, and the database says so', async () => {
	await go(`/app/papers/${paperId}/concepts`, () => document.querySelectorAll('.triage .card').length === 12);
	assert.equal(await text('.triage h1'), '12 concepts. 5 known. 4 queued.');
	await click('button=To study');
	const before = await app.browser.execute(() =>
		[...document.querySelectorAll('.card .term')].map((t) => t.textContent)
	);
	assert.deepEqual(before, ['Transformer', 'Encoder-decoder attention', 'Masked self-attention']);
	await click('button[aria-label="Open explanation for Transformer"] ~ .actions button:first-child');
	await waitFor(() => app.browser.execute(() => document.querySelectorAll('.card').length === 2), {
		what: 'the card to leave'
	});
	assert.equal(await text('.triage h1'), '12 concepts. 6 known. 4 queued.');
	await waitFor(async () => (await stateOf('Transformer')) === 'known', { what: 'the stored state' });
	// The explanation of an untouched concept marks it "unknown".
	await click('button[aria-label="Open explanation for Masked self-attention"]');
	assert.equal(await text('#concept-modal-title'), 'Masked self-attention');
	await waitFor(async () => (await stateOf('Masked self-attention')) === 'unknown', { what: 'the opened concept' });
	await new Promise((r) => setTimeout(r, 400));
	await shot(app, 'study-triage-dialog.png');
	await app.browser.keys('Escape');
	await waitFor(() => app.browser.execute(() => !document.querySelector('[role="dialog"]')), {
		what: 'the dialog to close'
	});
});

test("the library review's counter moves on after a grade, and the due count follows", async () => {
	await go('/app/study', () => !!document.querySelector('.review .counter'));
	assert.equal(await text('.counter'), '1 / 4 due · 4 in deck');
	assert.equal(await text('.from'), 'from Attention Is All You Need');
	await app.browser.keys(' ');
	await waitFor(() => app.browser.execute(() => !!document.querySelector('.card.flipped')), {
		what: 'the card to turn'
	});
	await app.browser.keys('3');
	assert.equal(await text('.counter'), '2 / 4 due · 4 in deck');
	await waitFor(async () => (await text('a.nav-item[href="/app/study"] .badge')) === '3', {
		what: 'the sidebar due count'
	});
	const reviewed = await query(`select count(*) from concept_status where reps = 1 and due_at is not null`);
	assert.equal(reviewed[0][0], 1);
});

test('a review of three cards with Space and the grade keys stores Good, Hard and Easy in that order', async () => {
	await go(`/app/papers/${paperId}/study`, () => !!document.querySelector('.review .counter'));
	assert.equal(await text('.counter'), '1 / 3 due · 4 in deck');
	const graded = [];
	for (const [key, n] of [
		['3', 1],
		['2', 2],
		['4', 3]
	]) {
		assert.equal(await text('.counter'), `${n} / 3 due · 4 in deck`);
		graded.push(await text('.front .term'));
		await app.browser.keys(' ');
		await waitFor(() => app.browser.execute(() => !!document.querySelector('.card.flipped')), {
			what: 'the card to turn'
		});
		if (n === 2) {
			await new Promise((r) => setTimeout(r, 600));
			await shot(app, 'study-review-card.png');
		}
		await app.browser.keys(key);
	}
	assert.equal(await text('.review h1'), 'Done for now.');
	assert.equal(await text('.review p'), 'You reviewed 3 cards. See you next time.');
	const rows = await waitFor(
		async () => {
			const r = await query(
				`select c.term, s.reps, s.ease_factor, s.interval_days, s.updated_at from concept c join concept_status s on s.concept_id = c.id
			 where c.term in (?, ?, ?) and s.reps = 1 order by s.updated_at, s.rowid`,
				graded
			);
			return r.length === 3 ? r : null;
		},
		{ what: 'three stored reviews' }
	);
	const byTerm = Object.fromEntries(rows.map(([term, reps, ease, interval]) => [term, [reps, ease, interval]]));
	assert.deepEqual(
		graded.map((t) => byTerm[t]),
		[
			[1, 2.5, 1],
			[1, 2.4, 1],
			[1, 2.6, 1]
		]
	);
	await shot(app, 'study-review-done.png');
});

test('after the last grade the due counts follow; Shift and a digit grades; Study again starts a new session', async () => {
	const dueBadge = () => text('a.nav-item[href="/app/study"] .badge');
	// The previous review left nothing due: the frame says so without another page load.
	await waitFor(async () => (await dueBadge()) === null && (await text('.study-cta')) === null, {
		what: 'the due counts to clear'
	});
	const makeDue = (n) =>
		pageInvoke(app.browser, 'db_execute', {
			sql: `update concept_status set due_at = unixepoch() - 60 where rowid in
				(select rowid from concept_status where due_at is not null order by rowid limit ?)`,
			params: [n]
		});
	await makeDue(2);
	await go('/app/study', () => !!document.querySelector('.review .counter'));
	assert.equal(await text('.counter'), '1 / 2 due · 4 in deck');
	await app.browser.keys(' ');
	await waitFor(() => app.browser.execute(() => !!document.querySelector('.card.flipped')), {
		what: 'the card to turn'
	});
	await app.browser.keys(['Shift', '3']);
	assert.equal(await text('.counter'), '2 / 2 due · 4 in deck');
	await app.browser.keys(' ');
	await waitFor(() => app.browser.execute(() => !!document.querySelector('.card.flipped')), {
		what: 'the card to turn'
	});
	await app.browser.keys('4');
	assert.equal(await text('.review h1'), 'Done for now.');
	await waitFor(async () => (await dueBadge()) === null && (await text('.study-cta')) === null, {
		what: 'the due counts to clear after the library review'
	});
	await makeDue(1);
	await click('a.nav-item[href="/app/study"]');
	await waitFor(async () => (await text('.counter')) === '1 / 1 due · 4 in deck', { what: 'a new session' });
	await new Promise((r) => setTimeout(r, 600));
	await shot(app, 'study-review-again.png');
});
