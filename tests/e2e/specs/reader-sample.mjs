// The reader in the real window on the stand-in sample paper: find, zoom, highlights with comments, sticky
// notes, panels, tabs, an unknown paper, and what survives a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeProfile, pageInvoke, repoRoot, waitFor, APP_ORIGIN } from '../harness.mjs';
import {
	insertPaper,
	middleOfView,
	openReader,
	pointOfView,
	placePdf,
	readerPath,
	sampleId,
	selectText,
	settle,
	showPage,
	waitForHome,
	waitForReader,
	chord,
	storedTabs,
	CTRL,
	SHIFT,
	TAB
} from '../reader-support.mjs';

const dirs = makeProfile('reader-sample');
const samplePdf = readFileSync(join(repoRoot, 'ui/static/papers/attention-is-all-you-need.pdf'));
// Two more papers for the tabs: copies of the sample's file under their own ids.
const second = placePdf(dirs, samplePdf);
const third = placePdf(dirs, samplePdf);
let app;
let id;
const b = () => app.browser;
const q = async (sql, params = []) => {
	const r = await pageInvoke(b(), 'db_query', { sql, params });
	assert.equal(r.ok, true, r.message);
	return r.value;
};

before(async () => {
	app = await launchApp({ name: 'reader-sample-1', dirs });
	await waitForHome(app);
	id = await sampleId(b());
	await insertPaper(b(), { id: second, title: 'Second Copy', venue: 'Test', year: 2020 });
	await insertPaper(b(), { id: third, title: 'Third Copy', venue: 'Test', year: 2021 });
	await openReader(app, id, { pages: 15 });
});
after(async () => {
	await app?.stop();
});

test('the sample opens at its first pages, its text selectable, and the header filled in', async () => {
	const state = await b().execute(() => ({
		first: document.querySelector('.pdf-page-wrap')?.dataset.page,
		numbers: [...document.querySelectorAll('.pdf-page-num')].map((n) => n.textContent).slice(0, 2),
		kicker: document.querySelector('.reader-header .kicker').textContent,
		counter: document.querySelector('.reader-header .counter').textContent,
		zoom: document.querySelector('[aria-label="Reset zoom"]').textContent,
		tabs: [...document.querySelectorAll('[role="tab"]')].map((t) => t.getAttribute('title'))
	}));
	assert.deepEqual(state, {
		first: '1',
		numbers: ['1', '2'],
		kicker: 'NeurIPS · 2017',
		counter: 'Page 1 / 15',
		zoom: '100%',
		tabs: ['Attention Is All You Need']
	});
});

test('find counts, wraps and goes back to where the view was', async () => {
	await b().execute(() => document.querySelector('.pdf-viewport').scrollTo({ top: 300 }));
	await settle(300);
	await b().keys(['Control', 'f']);
	await b().keys(['Control']);
	const field = await b().$('input[aria-label="Find in PDF"]');
	await field.waitForExist({ timeout: 5000 });
	await field.setValue('attention');
	const count = await waitFor(() => b().execute(() => document.querySelector('.find-bar .count')?.textContent), {
		what: 'a count'
	});
	const [, total] = /^1 \/ (\d+)$/.exec(count) ?? [];
	assert.ok(Number(total) > 5, count);
	for (let i = 0; i < Number(total); i++) await b().keys('Enter');
	assert.equal(await b().execute(() => document.querySelector('.find-bar .count').textContent), `1 / ${total}`);
	await b().keys(['Shift', 'Enter']);
	await b().keys(['Shift']);
	assert.equal(await b().execute(() => document.querySelector('.find-bar .count').textContent), `${total} / ${total}`);
	await field.setValue('zzqx');
	assert.equal(await b().execute(() => document.querySelector('.find-bar .count').textContent), 'no results');
	await b().keys('Escape');
	await settle(200);
	assert.deepEqual(
		await b().execute(() => ({
			bar: !!document.querySelector('.find-bar'),
			top: document.querySelector('.pdf-viewport').scrollTop
		})),
		{ bar: false, top: 300 }
	);
});

test('zoom keeps the point at the middle of the view', async () => {
	await b().execute(() => document.querySelector('.pdf-viewport').scrollTo({ top: 4200 }));
	await settle(300);
	const before = await middleOfView(b());
	await b().keys(['Control', '=']);
	await b().keys(['Control']);
	await waitFor(() => b().execute(() => document.querySelector('[aria-label="Reset zoom"]').textContent === '115%'), {
		what: '115 %'
	});
	await waitFor(
		() => b().execute(() => document.querySelector('.pdf-page-wrap').getBoundingClientRect().width > 0),
		{}
	);
	await settle(1500);
	const afterZoom = await middleOfView(b());
	assert.equal(afterZoom.page, before.page);
	assert.ok(Math.abs(afterZoom.frac - before.frac) < 0.02, `${JSON.stringify(before)} → ${JSON.stringify(afterZoom)}`);
	await (await b().$('[aria-label="Reset zoom"]')).click();
	await settle(1500);
	const back = await middleOfView(b());
	assert.equal(back.page, before.page);
});

test('a highlight with a comment: Escape saves the comment', async () => {
	// The Concepts panel starts beside Tools, over the middle of the page's text: put it away.
	await b().execute(() =>
		[...document.querySelectorAll('[aria-label="Side panels"] button[aria-pressed="true"]')]
			.find((x) => x.textContent.trim() === 'Concepts')
			?.click()
	);
	await selectText(b(), 1, 'parallelizable');
	const popover = await b().$('[role="toolbar"][aria-label="Selection actions"]');
	await popover.waitForExist({ timeout: 5000 });
	// The toolbar is still scaling in; a script click does not wait for it.
	await b().execute(() =>
		[...document.querySelectorAll('[role="toolbar"] button')].find((x) => x.textContent.includes('Highlight')).click()
	);
	await waitFor(async () => (await q(`select count(*) from annotation where kind = 'highlight'`))[0][0] === 1, {
		what: 'the highlight row'
	});
	const hl = await b().$('button.hl');
	await hl.waitForExist({ timeout: 5000 });
	await hl.click();
	const box = await b().$('[role="dialog"][aria-label="Highlight comment"] textarea');
	await box.waitForExist({ timeout: 5000 });
	await box.setValue('central idea');
	await b().keys('Escape');
	await waitFor(
		async () => (await q(`select body from annotation where kind = 'highlight'`))[0][0] === 'central idea',
		{ what: 'the comment' }
	);
	assert.equal(
		await b().execute(() => !!document.querySelector('.hl.has-note') && !!document.querySelector('.hl-badge')),
		true
	);
});

test('a sticky note: Escape discards its text, leaving the editor saves it', async () => {
	await (await b().$('button=Sticky note')).click();
	const pageBox = await b().execute(() => {
		const r = document.querySelector('.pdf-page-wrap[data-page="1"]').getBoundingClientRect();
		return { x: Math.round(r.left + r.width * 0.75), y: Math.round(r.top + Math.min(r.height, 600) * 0.5) };
	});
	await b().performActions([
		{
			type: 'pointer',
			id: 'mouse',
			parameters: { pointerType: 'mouse' },
			actions: [
				{ type: 'pointerMove', x: pageBox.x, y: pageBox.y, duration: 0 },
				{ type: 'pointerDown', button: 0 },
				{ type: 'pointerUp', button: 0 }
			]
		}
	]);
	await b().releaseActions();
	const editor = await b().$('.note.editing textarea');
	await editor.waitForExist({ timeout: 5000 });
	assert.equal(await b().execute(() => document.activeElement?.tagName), 'TEXTAREA');
	await editor.setValue('draft to throw away');
	await b().keys('Escape');
	await waitFor(
		() => b().execute(() => document.querySelector('.note .empty')?.textContent === 'Empty note — click to edit'),
		{ what: 'the empty note' }
	);
	assert.equal((await q(`select body from annotation where kind = 'note'`))[0][0], '');
	await (await b().$('button.note')).click();
	const again = await b().$('.note.editing textarea');
	await again.setValue('check the scaling');
	await b().execute(() => document.activeElement.blur());
	await waitFor(
		async () => (await q(`select body from annotation where kind = 'note'`))[0][0] === 'check the scaling',
		{ what: 'the note text' }
	);
	// With a note, the Notes panel is offered, docked on the right.
	await waitFor(
		() =>
			b().execute(() =>
				document.querySelector('aside.rail.right [aria-label="Notes"]')?.textContent.includes('check the scaling')
			),
		{
			what: 'the notes list'
		}
	);
});

test('a floating panel stored off-screen comes back into the pane', async () => {
	await b().execute(() =>
		localStorage.setItem(
			'lumora:panel:tools',
			JSON.stringify({ placement: 'floating', lastOpenPlacement: 'floating', x: 9000, y: 7000, w: 300, h: 360 })
		)
	);
	await openReader(app, id);
	const fit = await waitFor(
		() =>
			b().execute(() => {
				const pane = document.querySelector('.pane').getBoundingClientRect();
				const p = document.querySelector('.pane section.panel.floating');
				if (!p) return null;
				const r = p.getBoundingClientRect();
				return { left: r.left - pane.left, top: r.top - pane.top, W: pane.width, H: pane.height };
			}),
		{ what: 'the floating panel' }
	);
	assert.ok(fit.left >= 0 && fit.left <= fit.W - 80, JSON.stringify(fit));
	assert.ok(fit.top >= 0 && fit.top <= fit.H - 40, JSON.stringify(fit));
	await b().execute(() =>
		document.querySelector('.pane section.panel.floating').style.setProperty('transition', 'none')
	);
	// Put it somewhere sensible for the picture.
	await b().execute(() =>
		localStorage.setItem(
			'lumora:panel:tools',
			JSON.stringify({ placement: 'floating', lastOpenPlacement: 'floating', x: 24, y: 24, w: 260, h: 200 })
		)
	);
	await openReader(app, id);
	await b().execute(() => document.querySelector('.pdf-viewport').scrollTo({ top: 0 }));
	await settle(1000);
	await app.screenshot('reader-highlight-note-panel.png');
});

test('tabs: three papers, Ctrl+Tab wraps, Ctrl+W on the last tab goes to the library', async () => {
	await openReader(app, second);
	await openReader(app, third);
	const titles = await b().execute(() =>
		[...document.querySelectorAll('[role="tab"]')].map((t) => t.getAttribute('title'))
	);
	assert.deepEqual(titles, ['Attention Is All You Need', 'Second Copy', 'Third Copy']);
	const name = (x) => ({ [id]: 'sample', [second]: 'second', [third]: 'third' })[x] ?? x;
	const step = async (label, keys, want) => {
		await chord(b(), ...keys);
		await waitForReader(app, want).catch(async (err) => {
			const t = await storedTabs(b());
			throw new Error(
				`${label}: wanted ${name(want)}; tabs ${t.ids.map(name)} active ${name(t.active)}; ${err.message}`
			);
		});
		assert.equal((await storedTabs(b())).active, want);
	};
	await step('Ctrl+Tab on the last tab', [[CTRL], TAB], id);
	await step('Ctrl+Shift+Tab on the first tab', [[CTRL, SHIFT], TAB], third);
	await step('Ctrl+W on the last tab', [[CTRL], 'w'], second);
	await step('Ctrl+W again', [[CTRL], 'w'], id);
	await chord(b(), [CTRL], 'w');
	await waitFor(() => b().execute(() => location.pathname === '/app/library'), { what: 'the library' });
	assert.deepEqual(await storedTabs(b()), { ids: [], active: null });
});

test('an unknown paper shows the unavailable card and leaves no tab', async () => {
	await b().url(APP_ORIGIN + readerPath('00000000-0000-4000-8000-000000000000'));
	const card = await b().$("h2=This paper isn't available");
	await card.waitForExist({ timeout: 10000 });
	assert.equal(await b().execute(() => !!document.querySelector('.pdf-viewport')), false);
	const tabs = await b().execute(() =>
		JSON.parse(localStorage.getItem('lumora:paper-tabs') ?? '{"tabs":[]}').tabs.map((t) => t.id)
	);
	assert.equal(tabs.includes('00000000-0000-4000-8000-000000000000'), false);
});

test('after a restart the sample opens where it was left, with its highlight, comment and note', async () => {
	await openReader(app, id);
	await b().execute(() => document.querySelector('.pdf-viewport').scrollTo({ top: 9000 }));
	await settle(800);
	const left = await pointOfView(b(), 0);
	await app.stop();
	app = await launchApp({ name: 'reader-sample-2', dirs });
	await waitForHome(app);
	await openReader(app, id);
	await settle(1500);
	const back = await pointOfView(b(), 0);
	assert.equal(back.page, left.page);
	assert.ok(Math.abs(back.frac - left.frac) < 0.05, `${JSON.stringify(left)} → ${JSON.stringify(back)}`);
	// Marks are drawn on the pages in view: page 1's come with it.
	await showPage(b(), 1);
	await waitFor(() => b().execute(() => document.querySelector('button.hl') && document.querySelector('button.note')), {
		what: 'the annotations'
	});
	const marks = await b().execute(() => ({
		note: document.querySelector('button.note').textContent.trim(),
		comment: document.querySelector('button.hl').getAttribute('title')
	}));
	assert.deepEqual(marks, { note: 'check the scaling', comment: 'central idea' });
});
