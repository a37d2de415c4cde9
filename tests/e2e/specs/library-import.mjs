// Imports seen from the library in the real window: a three-file drop with the toast's titles and
// percentages, the drop overlay naming the folder, and covers that show as soon as they are made.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, pageInvoke, waitFor, APP_ORIGIN } from '../harness.mjs';
import { smallFixtures, solidPng } from '../../../scripts/fixtures/pdfs.mjs';

let app;
let fixtures;
let folderId;
const settle = (ms = 600) => new Promise((r) => setTimeout(r, ms));
const exec = (fn, ...args) => app.browser.execute(fn, ...args);
const until = (fn, what, ...args) => waitFor(() => exec(fn, ...args).catch(() => false), { what, timeout: 20000 });

async function sql(text, params = []) {
	const r = await pageInvoke(app.browser, 'db_query', { sql: text, params });
	assert.equal(r.ok, true, r.message);
	return r.value;
}

// Files handed to the page as base64, made into File objects there.
const asFiles = (names) => names.map((name) => ({ name, data: Buffer.from(fixtures[name]).toString('base64') }));

/** A drag carrying files, sent as the window would: over the page, then dropped. */
const dropFiles = (files) =>
	exec((files) => {
		const dt = new DataTransfer();
		for (const f of files) {
			const bytes = Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0));
			dt.items.add(new File([bytes], f.name, { type: 'application/pdf' }));
		}
		const fire = (type) =>
			document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
		fire('dragover');
		fire('drop');
	}, files);

before(async () => {
	fixtures = await smallFixtures();
	app = await launchApp({ name: 'library-import' });
	await until(
		() => location.pathname === '/app/home' && !!document.querySelector('aside.sidebar .nav-item'),
		'the home frame'
	);
	folderId = '5b1b0c3e-2f6a-4d7e-9a44-0d1c2b3a4f5e';
	const made = await pageInvoke(app.browser, 'db_execute', {
		sql: `insert into folder (id, user_id, name) values (?, 'local-default', 'Drops')`,
		params: [folderId]
	});
	assert.equal(made.ok, true, made.message);
	await exec((id) => localStorage.setItem('lumora:library-cwd', id), folderId);
	await app.browser.url(APP_ORIGIN + '/app/library');
	await until(
		() => document.querySelector('nav[aria-label="Folder path"] .current')?.textContent.trim() === 'Drops',
		'the Drops folder'
	);
});
after(async () => {
	await app?.stop();
});

test('files dragged over the window show the overlay with the folder name, which clears when the drags stop', async () => {
	await exec(() => {
		const dt = new DataTransfer();
		dt.items.add(new File(['%PDF-1.4'], 'x.pdf', { type: 'application/pdf' }));
		window.__dragTimer = setInterval(
			() =>
				document.body.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt })),
			100
		);
	});
	const overlay = await until(() => {
		const o = document.querySelector('.overlay');
		return (
			o && {
				title: o.querySelector('.title').textContent,
				hint: o.querySelector('.hint').textContent,
				pointer: getComputedStyle(o).pointerEvents
			}
		);
	}, 'the overlay');
	assert.deepEqual(overlay, { title: 'Drop to add to Drops', hint: 'PDF files only', pointer: 'none' });
	await settle(400);
	await app.screenshot('library-drop-overlay.png');
	assert.equal(await exec(() => !!document.querySelector('.overlay')), true, 'still shown while drag-overs come');
	await exec(() => clearInterval(window.__dragTimer));
	await until(() => !document.querySelector('.overlay'), 'the overlay to clear 300 ms after the last drag-over');
});

test('a three-file drop shows "Uploading 1 of 3" to "Uploaded 3 of 3" with 0, 33, 67 and 100 %', async () => {
	await exec(() => {
		window.__toast = ['hidden'];
		const record = () => {
			const box = document.querySelector('[role="status"]');
			const bar = box?.querySelector('.bar');
			const state = box
				? `${box.querySelector('.title').textContent} ${bar.classList.contains('sweep') ? 'sweep' : bar.style.width}`
				: 'hidden';
			if (window.__toast.at(-1) !== state) window.__toast.push(state);
		};
		new MutationObserver(record).observe(document.body, {
			subtree: true,
			childList: true,
			characterData: true,
			attributes: true
		});
	});
	await dropFiles(asFiles(['stamped-preprint.pdf', 'doi-paper.pdf', 'upper-300.pdf']));
	await until(() => window.__toast.includes('Uploaded 3 of 3 100%'), 'the end of the batch');
	await app.screenshot('library-toast-done.png');
	const t0 = Date.now();
	await until(() => window.__toast.at(-1) === 'hidden', 'the toast to go');
	assert.ok(Date.now() - t0 < 2500, 'hidden about 1.8 s after the end');
	assert.deepEqual(await exec(() => window.__toast), [
		'hidden',
		'Uploading 1 of 3 0%',
		'Uploading 2 of 3 33%',
		'Uploading 3 of 3 67%',
		'Uploaded 3 of 3 100%',
		'hidden'
	]);
	const rows = await sql(`select title, folder_id from paper where folder_id = ? order by title`, [folderId]);
	assert.equal(rows.length, 3);
	// The reload after the batch shows all three with their covers, without a page reload.
	const covers = await until(() => {
		const imgs = [...document.querySelectorAll('.paper-card .cover img')];
		return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0)
			? imgs.map((i) => i.naturalWidth)
			: null;
	}, 'three covers');
	assert.deepEqual(covers, [560, 560, 560]);
	await settle(500);
	await app.screenshot('library-imported-cards.png');
});

test('the toast mid-batch, with a file name and a partial bar', async () => {
	await exec(() => {
		const send = (detail) => window.dispatchEvent(new CustomEvent('lumora:upload-progress', { detail }));
		send({ phase: 'start', total: 3, names: ['first-paper.pdf', 'second.pdf', 'third.pdf'] });
		send({ phase: 'item', index: 1, total: 3, name: 'a-rather-long-file-name-of-the-second-paper-in-the-batch.pdf' });
	});
	await settle(500);
	await app.screenshot('library-toast-active.png');
	assert.equal(await exec(() => document.querySelector('[role="status"] .title').textContent), 'Uploading 2 of 3');
	await exec(() =>
		window.dispatchEvent(new CustomEvent('lumora:upload-progress', { detail: { phase: 'done', total: 3, ok: 3 } }))
	);
	await until(() => !document.querySelector('[role="status"]'), 'the toast to go');
});

test('a cover made for a paper on screen shows at once, and a cover made again replaces it', async () => {
	const id = '00000000-0000-4000-8000-0000000000c1';
	const made = await pageInvoke(app.browser, 'db_execute', {
		sql: `insert into paper (id, user_id, folder_id, title, updated_at) values (?, 'local-default', ?, 'Cover Later', unixepoch() + 60)`,
		params: [id, folderId]
	});
	assert.equal(made.ok, true);
	await app.browser.refresh();
	await until((id) => !!document.querySelector(`[data-paper-id="${id}"] .no-cover`), 'the card without a cover', id);

	const storeAndAnnounce = async (width, height, colour) => {
		const r = await pageInvoke(app.browser, 'paper_store_cover', {
			paperId: id,
			bytes: Array.from(solidPng(width, height, colour))
		});
		assert.equal(r.ok, true, r.message);
		await exec(() => window.dispatchEvent(new CustomEvent('lumora:covers-updated')));
		return until(
			(id, width) => {
				const img = document.querySelector(`[data-paper-id="${id}"] .cover img`);
				return img && img.complete && img.naturalWidth === width ? img.getAttribute('src') : null;
			},
			`the cover ${width} px wide`,
			id,
			width
		);
	};
	const first = await storeAndAnnounce(160, 90, [200, 60, 60]);
	const second = await storeAndAnnounce(320, 180, [60, 60, 200]);
	assert.equal(first.split('?')[0], second.split('?')[0]);
	assert.notEqual(first, second);
});
