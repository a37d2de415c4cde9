// Hostile PDFs picked with the sidebar's upload button in the real window: many pages (balanced and flat page
// trees), a content stream that inflates to a gigabyte, an image of hundreds of megabytes. Each import ends
// within 15 s, done or failed with its reason, with the app's memory under 1.5 GB and no stored file left
// without its row; the reader then shows the bomb's page within the same memory.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP_ORIGIN, launchApp, makeProfile, pageInvoke, processTree, waitFor } from '../harness.mjs';
import { startCrossref } from '../../fakes/crossref.mjs';
import { startArxiv } from '../../fakes/arxiv.mjs';
import { BOMB_TITLE, writeHostile } from '../../../scripts/fixtures/hostile-pdfs.mjs';

const BOUND_MS = 15000;
const MEMORY_MIB = 1536;

let app;
let dirs;
let queue;
let files;
let crossref;
let arxiv;

const queueAnswer = (answer) => appendFileSync(queue, `${JSON.stringify(answer)}\n`);
const papersDir = () => join(dirs.appData, 'papers');
const listing = (d) => (existsSync(d) ? readdirSync(d).sort() : []);

async function query(sql, params = []) {
	const r = await pageInvoke(app.browser, 'db_query', { sql, params });
	assert.equal(r.ok, true, r.message);
	return r.value;
}

/** Summed PSS of the app's processes (shell, web and network processes), in MiB. */
function appPss() {
	let kb = 0;
	for (const pid of processTree(app.driverPid)) {
		try {
			kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
		} catch {
			// gone meanwhile
		}
	}
	return kb / 1024;
}

/** Runs `work` while sampling the app's memory every 50 ms; answers its result and the peak. */
async function withPeak(work) {
	let peak = appPss();
	const timer = setInterval(() => (peak = Math.max(peak, appPss())), 50);
	try {
		return { result: await work(), peak: Math.max(peak, appPss()) };
	} finally {
		clearInterval(timer);
	}
}

async function recordProgress() {
	await app.browser.execute(() => {
		window.__boundEvents = [];
		if (window.__boundRecorder) return;
		window.__boundRecorder = true;
		window.addEventListener('lumora:upload-progress', (e) => window.__boundEvents.push(e.detail));
	});
}
const doneEvent = () => app.browser.execute(() => window.__boundEvents.find((d) => d.phase === 'done') ?? null);

before(async () => {
	dirs = makeProfile('import-bounds');
	const docs = join(dirs.home, 'Documents');
	mkdirSync(docs, { recursive: true });
	files = await writeHostile(docs);
	queue = join(dirs.root, 'dialog-queue.jsonl');
	writeFileSync(queue, '');
	crossref = await startCrossref({ port: 47804 });
	arxiv = await startArxiv({ port: 47805 });
	app = await launchApp({ name: 'import-bounds', dirs, env: { LUMORA_TEST_DIALOG_QUEUE: queue } });
	await app.browser.setTimeout({ script: 60000 });
	await waitFor(
		() =>
			app.browser
				.execute(() => location.pathname === '/app/home' && !!document.querySelector('button.plus'))
				.catch(() => false),
		{ timeout: 20000, what: 'the home frame' }
	);
	console.log(`app at rest: PSS ${appPss().toFixed(0)} MiB`);
});
after(async () => {
	await app?.stop();
	await crossref?.close();
	await arxiv?.close();
});
beforeEach(async () => {
	await recordProgress();
});

for (const name of ['pages-10000.pdf', 'pages-100000.pdf', 'flat-20000.pdf', 'content-bomb.pdf', 'image-bomb.pdf']) {
	test(`${name}: the import ends within the bound, memory stays bounded, no file is left without its row`, async () => {
		queueAnswer([files[name]]);
		const started = Date.now();
		const { result: done, peak } = await withPeak(async () => {
			await (await app.browser.$('button.plus')).click();
			return waitFor(doneEvent, { timeout: BOUND_MS + 15000, interval: 50, what: `the end of ${name}` });
		});
		const took = Date.now() - started;
		console.log(`${name}: ${took} ms, peak PSS ${peak.toFixed(0)} MiB, ${JSON.stringify(done)}`);
		assert.ok(took < BOUND_MS, `${name} took ${took} ms`);
		assert.ok(peak < MEMORY_MIB, `${name}: ${peak.toFixed(0)} MiB`);
		// Done, or failed with a reason the toast can show.
		assert.equal(done.total, 1);
		if (done.ok === 0) assert.match(done.failures?.[0]?.reason ?? '', /\S/);
		else assert.equal(done.ok, 1);
		const keys = (await query('select pdf_url from paper where is_sample = 0')).map(([k]) =>
			k.replace(/^papers\//, '')
		);
		assert.deepEqual(listing(papersDir()), keys.sort());
	});
}

test('the imported bomb opens in the reader with its page shown, within the memory bound', async () => {
	const [[id]] = await query('select id from paper where title = ?', [BOMB_TITLE]);
	assert.ok(id, 'the bomb was imported under its own title');
	const { result: shown, peak } = await withPeak(async () => {
		await app.browser.url(`${APP_ORIGIN}/app/papers/${id}/reader`);
		return waitFor(
			() =>
				app.browser
					.execute(
						(title) =>
							!!document.querySelector('canvas') &&
							[...document.querySelectorAll('.textLayer')].some((l) => l.textContent.includes(title)),
						BOMB_TITLE
					)
					.catch(() => false),
			{ timeout: 30000, what: "the bomb's page in the reader" }
		);
	});
	console.log(`reader on the bomb: peak PSS ${peak.toFixed(0)} MiB`);
	assert.ok(shown);
	assert.ok(peak < MEMORY_MIB, `reader: ${peak.toFixed(0)} MiB`);
});

test('a library visit after the hostile imports stays within the memory bound', async () => {
	const { peak } = await withPeak(async () => {
		await app.browser.url(`${APP_ORIGIN}/app/library`);
		await waitFor(() => app.browser.execute(() => !!document.querySelector('main.content')).catch(() => false), {
			what: 'the library'
		});
		await new Promise((r) => setTimeout(r, 8000)); // the cover back-fill runs after the page mounts
		console.log(`library visit: PSS ${appPss().toFixed(0)} MiB after 8 s`);
	});
	console.log(`library visit: peak PSS ${peak.toFixed(0)} MiB`);
	assert.ok(peak < MEMORY_MIB, `library: ${peak.toFixed(0)} MiB`);
});
