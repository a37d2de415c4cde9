// The library page in the real window: folders made, renamed and deleted through the dialogs, papers
// moved by the picker and by dragging, the refused drop, two-click delete, and both views with covers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, pageInvoke, waitFor, APP_ORIGIN } from '../harness.mjs';

let app;
const settle = (ms = 600) => new Promise((r) => setTimeout(r, ms));

async function sql(text, params = []) {
	const r = await pageInvoke(app.browser, 'db_query', { sql: text, params });
	assert.equal(r.ok, true, r.message);
	return r.value;
}
async function run(text, params = []) {
	const r = await pageInvoke(app.browser, 'db_execute', { sql: text, params });
	assert.equal(r.ok, true, r.message);
}

const exec = (fn, ...args) => app.browser.execute(fn, ...args);
const until = (fn, what, ...args) => waitFor(() => exec(fn, ...args).catch(() => false), { what, timeout: 15000 });

/** What the page shows: breadcrumb steps and the items of the folder, by kind and name. */
const shown = () =>
	exec(() => ({
		path: [...document.querySelectorAll('nav[aria-label="Folder path"] > :not(.sep)')].map((e) => e.textContent.trim()),
		items: [
			...document.querySelectorAll('.folder-card .name, .folder-row .name, .paper-card .title, .paper-row .title')
		].map((e) => e.textContent.trim())
	}));

async function openLibrary(cwd = 'root') {
	await app.browser.url(APP_ORIGIN + '/app/home');
	await until(() => !!document.querySelector('aside.sidebar'), 'the frame');
	await exec((cwd) => localStorage.setItem('lumora:library-cwd', cwd), cwd);
	await app.browser.url(APP_ORIGIN + '/app/library');
	await until(() => !!document.querySelector('nav[aria-label="Folder path"]'), 'the library page');
}

const clickButton = (label, scope = 'body') =>
	exec(
		(label, scope) => {
			const root = document.querySelector(scope);
			const b = [...root.querySelectorAll('button')].find(
				(b) => b.textContent.trim() === label || b.getAttribute('aria-label') === label || b.title === label
			);
			if (!b) return false;
			b.click();
			return true;
		},
		label,
		scope
	);

async function typeInDialog(name) {
	const input = await app.browser.$('dialog[open] input[name="name"]');
	await input.waitForExist({ timeout: 5000 });
	// The field opens with its text selected: typing replaces it.
	const selected = await exec(() => {
		const i = document.querySelector('dialog[open] input[name="name"]');
		return document.activeElement === i && i.selectionStart === 0 && i.selectionEnd === i.value.length;
	});
	assert.equal(selected, true, 'the name field has the focus with its text selected');
	await app.browser.keys(name.split(''));
	await app.browser.keys('Enter');
	await until(() => !document.querySelector('dialog[open]'), 'the dialog to close');
}

/** Synthetic drag events with a real DataTransfer, as the page's own drag and drop sees them. */
const dragTo = (from, to) =>
	exec(
		(from, to) => {
			const src = document.querySelector(from);
			const dst = document.querySelector(to);
			const dt = new DataTransfer();
			const fire = (el, type) => {
				const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt });
				el.dispatchEvent(e);
				return e.defaultPrevented;
			};
			fire(src, 'dragstart');
			fire(dst, 'dragenter');
			const accepted = fire(dst, 'dragover');
			const highlighted = dst.classList.contains('drop-target') || dst.classList.contains('target');
			const dropped = fire(dst, 'drop');
			fire(src, 'dragend');
			return { accepted, highlighted, dropped, types: [...dt.types] };
		},
		from,
		to
	);

before(async () => {
	app = await launchApp({ name: 'library-page' });
	await until(
		() => location.pathname === '/app/home' && !!document.querySelector('aside.sidebar .nav-item'),
		'the home frame'
	);
});
after(async () => {
	await app?.stop();
});

test('the first visit shows Home in cards and the sample paper gets its cover from the built-in file', async () => {
	await openLibrary();
	assert.deepEqual(await shown(), { path: ['Home'], items: ['Attention Is All You Need'] });
	assert.deepEqual(
		await exec(() => [localStorage.getItem('lumora:library-cwd'), localStorage.getItem('lumora:library-view')]),
		['root', 'cards']
	);
	const size = await until(() => {
		const img = document.querySelector('.paper-card .cover img');
		return img && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.getAttribute('src')] : null;
	}, 'the sample cover');
	assert.equal(size[0], 560);
	assert.match(size[1], /^asset:\/\/localhost\/.*covers.*\.png\?v=/);
});

test('folders are made, renamed and deleted through the dialogs', async () => {
	await openLibrary();
	await clickButton('New folder');
	await typeInDialog('Reading');
	await until(
		() => [...document.querySelectorAll('.folder-card .name')].some((e) => e.textContent === 'Reading'),
		'the new folder'
	);
	await clickButton('New folder');
	await typeInDialog('  archive  ');
	// The dialog closes before the folder is written and the page reloaded.
	await until(
		() => [...document.querySelectorAll('.folder-card .name')].some((e) => e.textContent === 'archive'),
		'the second folder'
	);
	assert.deepEqual((await shown()).items, ['archive', 'Reading', 'Attention Is All You Need']);
	assert.deepEqual(await sql(`select name, parent_id from folder order by name`), [
		['Reading', null],
		['archive', null]
	]);

	// Rename from the context menu.
	await exec(() => {
		const card = [...document.querySelectorAll('.folder-card')].find(
			(c) => c.querySelector('.name').textContent === 'archive'
		);
		card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 400, clientY: 400 }));
	});
	assert.deepEqual(
		await exec(() =>
			[...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((b) => b.textContent.trim())
		),
		['Open', 'Rename', 'Move to…', 'Delete']
	);
	await settle(300);
	await app.screenshot('library-context-menu.png');
	await clickButton('Rename', '[role="menu"]');
	await settle(300);
	await app.screenshot('library-rename-dialog.png');
	await typeInDialog('Archive');
	await until(
		() => [...document.querySelectorAll('.folder-card .name')].some((e) => e.textContent === 'Archive'),
		'the renamed folder'
	);
	assert.deepEqual(await sql(`select name from folder order by name`), [['Archive'], ['Reading']]);

	// Delete from the card's button, with a sub-folder inside that moves up.
	const archive = (await sql(`select id from folder where name = 'Archive'`))[0][0];
	await run(`insert into folder (id, user_id, parent_id, name) values ('e2e-sub', 'local-default', ?, 'Inner')`, [
		archive
	]);
	await app.browser.refresh();
	await until(() => document.querySelectorAll('.folder-card').length === 2, 'the folders');
	await exec(
		(id) => document.querySelector(`.folder-card[data-folder-id="${id}"] [aria-label="Delete folder"]`).click(),
		archive
	);
	await until(() => document.querySelector('dialog[open] h2')?.textContent === 'Delete folder?', 'the delete dialog');
	assert.equal(
		await exec(() => document.querySelector('dialog[open] p').textContent.replace(/\s+/g, ' ').trim()),
		"Delete Archive? Papers and subfolders inside will be moved up one level (they won't be deleted)."
	);
	await settle(300);
	await app.screenshot('library-delete-dialog.png');
	await clickButton('Delete', 'dialog[open]');
	await until(
		() => ![...document.querySelectorAll('.folder-card .name')].some((e) => e.textContent === 'Archive'),
		'Archive gone'
	);
	assert.deepEqual(await sql(`select name, parent_id from folder order by name`), [
		['Inner', null],
		['Reading', null]
	]);
});

test('a paper moves by the picker, by a drag onto a card and by a drag onto the Home step', async () => {
	await openLibrary();
	const [[reading], [inner]] = await sql(`select id from folder order by name desc`);
	const [[sample]] = await sql(`select id from paper where is_sample = 1`);

	// The picker.
	await exec((id) => {
		document
			.querySelector(`[data-paper-id="${id}"]`)
			.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 700, clientY: 300 }));
	}, sample);
	await clickButton('Move to…', '[role="menu"]');
	await until(
		() => document.querySelector('dialog[open] h2')?.textContent === 'Move "Attention Is All You Need" to…',
		'the picker'
	);
	assert.deepEqual(
		await exec(() =>
			[...document.querySelectorAll('dialog[open] li button')].map((b) => [b.textContent.trim(), b.disabled])
		),
		[
			['Home', false],
			['Inner', false],
			['Reading', false]
		]
	);
	await settle(300);
	await app.screenshot('library-move-picker.png');
	await clickButton('Reading', 'dialog[open]');
	await until(() => !document.querySelector('.paper-card'), 'the paper leaves Home');
	assert.deepEqual(await sql(`select folder_id from paper where id = ?`, [sample]), [[reading]]);

	// Into Reading, then drag the paper onto the Home step.
	await exec((id) => document.querySelector(`.folder-card[data-folder-id="${id}"]`).click(), reading);
	await until(
		() => document.querySelector('nav[aria-label="Folder path"] .current')?.textContent.trim() === 'Reading',
		'Reading shown'
	);
	assert.equal(await exec(() => localStorage.getItem('lumora:library-cwd')), reading);
	const toHome = await dragTo(`[data-paper-id="${sample}"]`, 'nav[aria-label="Folder path"] button');
	assert.deepEqual(toHome, { accepted: true, highlighted: true, dropped: true, types: ['text/x-lumora-paper'] });
	await until(() => !document.querySelector('.paper-card'), 'the paper leaves Reading');
	assert.deepEqual(await sql(`select folder_id from paper where id = ?`, [sample]), [[null]]);

	// Back at Home, drag it onto the Inner card.
	await exec(() => document.querySelector('nav[aria-label="Folder path"] button').click());
	await until(() => !!document.querySelector('.paper-card'), 'Home with the paper');
	const toInner = await dragTo(`[data-paper-id="${sample}"]`, `.folder-card[data-folder-id="${inner}"]`);
	assert.equal(toInner.accepted && toInner.highlighted && toInner.dropped, true);
	await until(() => !document.querySelector('.paper-card'), 'the paper in Inner');
	assert.deepEqual(await sql(`select folder_id from paper where id = ?`, [sample]), [[inner]]);
	assert.match(
		await exec(() => document.querySelector(`.folder-card .titles`).textContent),
		/Attention Is All You Need/
	);
});

test('a folder dropped onto itself is refused and the database stays as it was; onto the Home step it moves', async () => {
	const [[reading], [inner]] = await sql(`select id from folder order by name desc`);
	await run(`update folder set parent_id = ? where id = ?`, [reading, inner]);
	await openLibrary(reading);
	await until(() => !!document.querySelector('.folder-card'), 'Inner shown in Reading');
	const before = await sql(`select id, parent_id, updated_at from folder order by id`);
	const card = `.folder-card[data-folder-id="${inner}"]`;
	assert.deepEqual(await dragTo(card, card), {
		accepted: false,
		highlighted: false,
		dropped: false,
		types: ['text/x-lumora-folder']
	});
	await settle(300);
	assert.deepEqual(await sql(`select id, parent_id, updated_at from folder order by id`), before);

	const home = await dragTo(card, 'nav[aria-label="Folder path"] button');
	assert.equal(home.accepted && home.highlighted && home.dropped, true);
	await until(() => !document.querySelector('.folder-card'), 'Inner leaves Reading');
	assert.deepEqual(await sql(`select parent_id from folder where id = ?`, [inner]), [[null]]);
});

test('two-click delete: the confirm text, its timeout, then the delete with the tab closed and the file gone', async () => {
	const pdf = Array.from(Buffer.from('%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n'));
	const stored = await pageInvoke(app.browser, 'paper_store', { bytes: pdf });
	assert.equal(stored.ok, true, stored.message);
	const [id, key] = stored.value;
	await run(
		`insert into paper (id, user_id, title, pdf_url, updated_at) values (?, 'local-default', 'Doomed Paper', ?, unixepoch() + 5)`,
		[id, key]
	);
	await openLibrary();
	await exec((id) => {
		localStorage.setItem(
			'lumora:paper-tabs',
			JSON.stringify({ tabs: [{ id, title: 'Doomed Paper', venue: null, year: null }], activeId: id })
		);
	}, id);
	await app.browser.refresh();
	await until((id) => !!document.querySelector(`[data-paper-id="${id}"]`), 'the paper card', id);
	const deleteText = () =>
		exec(
			(id) =>
				[...document.querySelectorAll(`[data-paper-id="${id}"] button`)]
					.find((b) => b.title.startsWith('Delete this'))
					?.textContent.trim(),
			id
		);
	const clickDelete = () =>
		exec(
			(id) =>
				[...document.querySelectorAll(`[data-paper-id="${id}"] button`)]
					.find((b) => b.title.startsWith('Delete this'))
					.click(),
			id
		);
	await clickDelete();
	assert.equal(await deleteText(), 'Click again to confirm');
	await settle(300);
	await app.screenshot('library-delete-armed.png');
	await settle(4000);
	assert.equal(await deleteText(), 'Delete');
	await clickDelete();
	await clickDelete();
	await until((id) => !document.querySelector(`[data-paper-id="${id}"]`), 'the paper gone', id);
	assert.deepEqual(await sql(`select count(*) from paper where id = ?`, [id]), [[0]]);
	assert.equal(existsSync(join(app.dirs.appData, key)), false);
	assert.deepEqual(await exec(() => JSON.parse(localStorage.getItem('lumora:paper-tabs'))), {
		tabs: [],
		activeId: null
	});
});

test('both views with covers', async () => {
	const [[inner]] = await sql(`select id from folder where name = 'Inner'`);
	// A few papers that share the sample's cover, spread over Home and Inner.
	const [[sample]] = await sql(`select id from paper where is_sample = 1`);
	const cover = await pageInvoke(app.browser, 'paper_cover_path', { paperId: sample });
	assert.equal(cover.ok, true);
	const titles = [
		'Sparse Attention at Scale',
		'Retrieval for Long Documents',
		'A Survey of Reading Tools',
		'Graphs of Citations'
	];
	for (const [i, title] of titles.entries()) {
		const pid = `00000000-0000-4000-8000-00000000010${i}`;
		await run(
			`insert into paper (id, user_id, folder_id, title, venue, year, pdf_url, updated_at) values (?, 'local-default', ?, ?, 'ICML', 2024, '/papers/attention-is-all-you-need.pdf', unixepoch() - ?)`,
			[pid, i < 2 ? null : inner, title, i * 3600]
		);
	}
	await run(`update paper set folder_id = null where id = ?`, [sample]);
	await openLibrary();
	// The new rows get covers from the back-fill on this visit.
	await until(() => {
		const imgs = [...document.querySelectorAll('.paper-card .cover img')];
		return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0);
	}, 'three paper covers');
	await until(() => document.querySelectorAll('.folder-card .fan img').length >= 2, 'the folder fan');
	await settle(800);
	await app.screenshot('library-cards.png');
	await clickButton('Row view');
	await until(() => document.querySelectorAll('.paper-row').length === 3, 'rows');
	assert.equal(await exec(() => localStorage.getItem('lumora:library-view')), 'rows');
	await settle(500);
	await app.screenshot('library-rows.png');
	await app.browser.refresh();
	await until(() => document.querySelectorAll('.paper-row').length === 3, 'rows after a reload');
	await clickButton('Card view');
});
