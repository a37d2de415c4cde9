// What the user sees of a drop away from the library, in the real window: the upload toast on the home
// page and over the reader, a batch that lost files keeping its reasons until dismissed, and the library's
// drop overlay holding steady while a drag crosses the page's elements the way WebKit reports it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, waitFor, APP_ORIGIN } from '../harness.mjs';
import { sampleId, waitForHome, waitForReader, readerPath, settle } from '../reader-support.mjs';
import { smallFixtures } from '../../../scripts/fixtures/pdfs.mjs';

const NOT_A_PDF = 'not a PDF file (no %PDF- header)';

let app;
let fixtures;
const exec = (fn, ...args) => app.browser.execute(fn, ...args);
const until = (fn, what, ...args) => waitFor(() => exec(fn, ...args).catch(() => false), { what, timeout: 30000 });

const pdf = (name) => ({ name, data: Buffer.from(fixtures[name]).toString('base64') });
const notPdf = (name) => ({ name, data: Buffer.from('hello, not a document').toString('base64') });

/** Files dropped from the file manager onto the element under `selector`. */
const dropFiles = (files, selector) =>
	exec(
		(files, selector) => {
			const dt = new DataTransfer();
			for (const f of files) {
				const bytes = Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0));
				dt.items.add(new File([bytes], f.name, { type: 'application/pdf' }));
			}
			const target = document.querySelector(selector) ?? document.body;
			const fire = (type) =>
				target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
			fire('dragenter');
			fire('dragover');
			fire('drop');
		},
		files,
		selector
	);

/** The toast as the user sees it, or null. */
const toast = () =>
	exec(() => {
		const box = document.querySelector('[role="status"].toast');
		if (!box) return null;
		return {
			title: box.querySelector('.title').textContent,
			warn: box.classList.contains('warn'),
			check: !!box.querySelector('.badge svg'),
			failures: [...box.querySelectorAll('.failure')].map((e) => e.textContent),
			dismiss: !!box.querySelector('button[aria-label="Dismiss"]')
		};
	});

const waitForEnd = (title) =>
	until((title) => document.querySelector('[role="status"].toast .title')?.textContent === title, title, title);

before(async () => {
	fixtures = await smallFixtures();
	app = await launchApp({ name: 'import-feedback' });
	await app.browser.setTimeout({ script: 60000 });
	await waitForHome(app);
});
after(async () => {
	await app?.stop();
});

test('a PDF dropped on the home page is followed by the toast to its end, which then goes', async () => {
	await dropFiles([pdf('doi-paper.pdf')], 'main.content');
	await waitForEnd('Uploaded 1 of 1');
	assert.deepEqual(await toast(), {
		title: 'Uploaded 1 of 1',
		warn: false,
		check: true,
		failures: [],
		dismiss: false
	});
	await settle(300);
	await app.screenshot('import-feedback-home.png');
	await until(() => !document.querySelector('[role="status"].toast'), 'the toast to go');
	assert.equal(await exec(() => location.pathname), '/app/home');
});

test('a drop in the reader with one file refused ends in a warning that keeps the reason until dismissed', async () => {
	const id = await sampleId(app.browser);
	await app.browser.url(APP_ORIGIN + readerPath(id));
	await waitForReader(app, id);
	await dropFiles([pdf('stamped-preprint.pdf'), notPdf('notes.pdf')], '.pdf-viewport');
	await waitForEnd('Uploaded 1 of 2');
	// Long past the time a successful batch is shown.
	await settle(3000);
	assert.deepEqual(await toast(), {
		title: 'Uploaded 1 of 2',
		warn: true,
		check: false,
		failures: [`notes.pdf: ${NOT_A_PDF}`],
		dismiss: true
	});
	await app.screenshot('import-feedback-reader.png');
	await (await app.browser.$('[role="status"].toast button[aria-label="Dismiss"]')).click();
	await until(() => !document.querySelector('[role="status"].toast'), 'the toast to close');
	assert.equal(await exec(() => location.pathname), readerPath(id));
});

test('a batch whose every file failed never shows the success check', async () => {
	await dropFiles([notPdf('a.pdf'), notPdf('b.pdf')], 'main.content');
	await waitForEnd('Uploaded 0 of 2');
	await settle(2500);
	assert.deepEqual(await toast(), {
		title: 'Uploaded 0 of 2',
		warn: true,
		check: false,
		failures: [`a.pdf: ${NOT_A_PDF}`, `b.pdf: ${NOT_A_PDF}`],
		dismiss: true
	});
	await (await app.browser.$('[role="status"].toast button[aria-label="Dismiss"]')).click();
	await until(() => !document.querySelector('[role="status"].toast'), 'the toast to close');
});

test('the drop overlay stays up while a drag crosses cards and their insides, and goes when it leaves', async () => {
	await app.browser.url(APP_ORIGIN + '/app/library');
	await until(() => document.querySelectorAll('.paper-card').length >= 2, 'the library cards');
	const shown = await exec(
		() =>
			new Promise((done) => {
				const dt = new DataTransfer();
				dt.items.add(new File(['%PDF-1.4'], 'x.pdf', { type: 'application/pdf' }));
				const seen = [];
				const look = () => {
					const on = !!document.querySelector('.overlay');
					if (seen.at(-1) !== on) seen.push(on);
				};
				const observer = new MutationObserver(look);
				observer.observe(document.body, { subtree: true, childList: true });
				// The path of a pointer from the page's edge over two cards and their titles, as WebKit
				// reports it: the next element is entered before the last is left, and no leave names it.
				const [a, b] = document.querySelectorAll('.paper-card');
				const path = [
					document.querySelector('main.content'),
					a,
					a.querySelector('.title'),
					a,
					document.querySelector('.canvas'),
					b,
					b.querySelector('.title')
				];
				const fire = (type, el) =>
					el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
				let i = 0;
				const step = () => {
					if (i < path.length) {
						fire('dragenter', path[i]);
						if (i > 0) fire('dragleave', path[i - 1]);
						fire('dragover', path[i]);
						i += 1;
						setTimeout(step, 60);
						return;
					}
					// Out of the window.
					fire('dragleave', path.at(-1));
					setTimeout(() => {
						look();
						observer.disconnect();
						done(seen);
					}, 100);
				};
				step();
			})
	);
	assert.deepEqual(shown, [true, false], 'shown once, gone once');
});
