// Importing PDFs in the real window: the sidebar's upload button with a queued dialog answer, files
// dropped on the window, metadata from the Crossref and arXiv stand-ins on the test build's fixed ports,
// refused files, a Crossref that never answers, and the text and cover extraction inside the web view.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, readdirSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeProfile, pageInvoke, waitFor } from '../harness.mjs';
import { startCrossref } from '../../fakes/crossref.mjs';
import { startArxiv } from '../../fakes/arxiv.mjs';
import { writeFixtures } from '../../../scripts/fixtures/generate.mjs';
import * as fx from '../../../scripts/fixtures/pdfs.mjs';

const CROSSREF_PORT = 47804;
const ARXIV_PORT = 47805;

let app;
let dirs;
let queue;
let files;
let crossref;
let arxiv;

const doiWork = {
	DOI: fx.DOI,
	title: [fx.DOI_TITLE],
	author: [
		{ given: 'Lena', family: 'Brandt' },
		{ given: 'Oskar', family: 'Lindqvist' }
	],
	'container-title': ['Journal of Fixture Studies'],
	'published-print': { 'date-parts': [[2024, 2]] }
};
const onlyWork = {
	DOI: '10.5555/only',
	title: [fx.ONLY_TITLE],
	author: [{ given: 'Petra', family: 'Vance' }],
	'container-title': ['Quiet Letters'],
	'published-online': { 'date-parts': [[2023]] },
	score: 72
};

const papersDir = () => join(dirs.appData, 'papers');
const coversDir = () => join(dirs.appData, 'covers');
const listing = (d) => (existsSync(d) ? readdirSync(d).sort() : []);
const queueAnswer = (answer) => appendFileSync(queue, `${JSON.stringify(answer)}\n`);

async function query(sql, params = []) {
	const r = await pageInvoke(app.browser, 'db_query', { sql, params });
	assert.equal(r.ok, true, r.message);
	return r.value;
}

const importedRows = () =>
	query(
		'select id, title, short_title, authors, venue, year, doi, folder_id, pdf_url from paper where is_sample = 0 order by created_at, rowid'
	);

// Every import event the page sees, in order.
async function recordEvents() {
	await app.browser.execute(() => {
		window.__importEvents = [];
		if (window.__importRecorder) return;
		window.__importRecorder = true;
		for (const type of [
			'lumora:upload-progress',
			'lumora:covers-updated',
			'lumora:file-drag-over',
			'lumora:file-drag-leave'
		]) {
			window.addEventListener(type, (e) => window.__importEvents.push({ type, detail: e.detail ?? null }));
		}
	});
}
const events = () => app.browser.execute(() => window.__importEvents);
const progress = async () => (await events()).filter((e) => e.type === 'lumora:upload-progress').map((e) => e.detail);
const waitForDone = (timeout = 30000) =>
	waitFor(async () => (await progress()).find((d) => d.phase === 'done'), { timeout, what: 'the end of the batch' });

// A drop from the file manager, as the page receives it: File objects made from the given bytes.
async function dropFiles(list) {
	const payload = list.map(({ name, bytes, size }) => ({
		name,
		base64: bytes ? Buffer.from(bytes).toString('base64') : null,
		size: size ?? null
	}));
	await app.browser.execute((payload) => {
		const dt = new DataTransfer();
		for (const f of payload) {
			let bytes;
			if (f.base64 !== null) {
				const bin = atob(f.base64);
				bytes = new Uint8Array(bin.length);
				for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
			} else {
				// Made in the page: a large file need not cross the driver.
				bytes = new Uint8Array(f.size);
				bytes.set([37, 80, 68, 70, 45, 49, 46, 52, 10]);
			}
			dt.items.add(new File([bytes], f.name, { type: f.name.endsWith('.pdf') ? 'application/pdf' : 'text/plain' }));
		}
		const target = document.querySelector('main.content') ?? document.body;
		target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
		target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
	}, payload);
}

before(async () => {
	dirs = makeProfile('import-window');
	const docs = join(dirs.home, 'Documents');
	mkdirSync(docs, { recursive: true });
	files = await writeFixtures(docs, { large: true });
	queue = join(dirs.root, 'dialog-queue.jsonl');
	writeFileSync(queue, '');
	crossref = await startCrossref({
		port: CROSSREF_PORT,
		works: [doiWork],
		search: (params) => (String(params.get('query.bibliographic')).includes('Quiet Fixtures') ? [onlyWork] : [])
	});
	arxiv = await startArxiv({ port: ARXIV_PORT });
	app = await launchApp({ name: 'import-window', dirs, env: { LUMORA_TEST_DIALOG_QUEUE: queue } });
	await app.browser.setTimeout({ script: 120000 });
	await waitFor(
		() =>
			app.browser
				.execute(() => location.pathname === '/app/home' && !!document.querySelector('button.plus'))
				.catch(() => false),
		{ timeout: 20000, what: 'the home frame' }
	);
});
after(async () => {
	await app?.stop();
	await crossref?.close();
	await arxiv?.close();
});
beforeEach(async () => {
	crossref.reset();
	arxiv.reset();
	await recordEvents();
});

test('the upload button imports the two chosen files with metadata from Crossref, then shows the library', async () => {
	queueAnswer([files['doi-paper.pdf'], files['title-and-authors.pdf']]);
	await (await app.browser.$('button.plus')).click();
	await waitForDone();
	assert.deepEqual(await progress(), [
		{ phase: 'start', total: 2, names: ['doi-paper.pdf', 'title-and-authors.pdf'] },
		{ phase: 'item', index: 0, total: 2, name: 'doi-paper.pdf' },
		{ phase: 'item', index: 1, total: 2, name: 'title-and-authors.pdf' },
		{ phase: 'done', total: 2, ok: 2 }
	]);
	const rows = await importedRows();
	assert.equal(rows.length, 2);
	const [doiRow, onlyRow] = rows;
	assert.deepEqual(doiRow.slice(1, 8), [
		fx.DOI_TITLE,
		fx.DOI_TITLE,
		'Lena Brandt and Oskar Lindqvist',
		'Journal of Fixture Studies',
		2024,
		fx.DOI,
		null
	]);
	assert.deepEqual(onlyRow.slice(1, 8), [
		fx.ONLY_TITLE,
		fx.ONLY_TITLE,
		'Petra Vance',
		'Quiet Letters',
		2023,
		'10.5555/only',
		null
	]);
	assert.equal(doiRow[8], `papers/${doiRow[0]}.pdf`);
	assert.deepEqual(
		crossref.log.map((l) => l.path),
		[`/works/${encodeURIComponent(fx.DOI)}`, '/works', '/works']
	);
	// The DOI paper's figure made its cover; the other has too little text up top for one.
	assert.ok(listing(coversDir()).includes(`${doiRow[0]}.png`));
	await waitFor(() => app.browser.execute(() => location.pathname === '/app/library'), { what: 'the library page' });
	await waitFor(
		() => app.browser.execute(() => document.querySelector('a.nav-item[href="/app/library"] .badge')?.textContent),
		{
			what: 'the badge'
		}
	);
	assert.equal(
		await app.browser.execute(() => document.querySelector('a.nav-item[href="/app/library"] .badge')?.textContent),
		'3'
	);
});

test('dropping two PDFs and a text file imports the two, with covers, in order', async () => {
	// The test before ends on the library page, whose cover back-fill announces the sample's cover on its
	// own: leave it, let that finish, and only then start the log.
	await (await app.browser.$('a.nav-item[href="/app/home"]')).click();
	await waitFor(() => app.browser.execute(() => location.pathname === '/app/home'), { what: 'the home page' });
	const [[sampleId]] = await query('select id from paper where is_sample = 1');
	await waitFor(() => listing(coversDir()).includes(`${sampleId}.png`), { what: "the sample's cover" });
	await new Promise((r) => setTimeout(r, 300));
	await recordEvents();
	const before = listing(coversDir()).length;
	await dropFiles([
		{ name: 'doi-paper.pdf', bytes: readFileSync(files['doi-paper.pdf']) },
		{ name: 'notes.txt', bytes: readFileSync(files['notes.txt']) },
		{ name: 'Stamped-Preprint.PDF', bytes: readFileSync(files['stamped-preprint.pdf']) }
	]);
	await waitForDone();
	await waitFor(async () => (await events()).filter((e) => e.type === 'lumora:covers-updated').length === 2, {
		what: 'two covers'
	});
	const seen = await events();
	assert.deepEqual(
		seen.map((e) => (e.type === 'lumora:upload-progress' ? e.detail : e.type)),
		[
			'lumora:file-drag-over',
			'lumora:file-drag-leave',
			{ phase: 'start', total: 2, names: ['doi-paper.pdf', 'Stamped-Preprint.PDF'] },
			{ phase: 'item', index: 0, total: 2, name: 'doi-paper.pdf' },
			'lumora:covers-updated',
			{ phase: 'item', index: 1, total: 2, name: 'Stamped-Preprint.PDF' },
			'lumora:covers-updated',
			{ phase: 'done', total: 2, ok: 2 }
		]
	);
	const rows = (await importedRows()).slice(-2);
	assert.equal(rows[1][1], 'Stamped Preprints Need No Outside Look-up At All');
	assert.equal(rows[1][6], `arXiv:${fx.ARXIV_ID}`);
	assert.equal(arxiv.log.length, 0, 'the stamp needs no look-up');
	assert.equal(listing(coversDir()).length, before + 2);
	for (const row of rows) assert.ok(listing(coversDir()).includes(`${row[0]}.png`), row[1]);
});

test('a corrupt PDF and a 26 MiB file are refused and leave no new file in papers/', async () => {
	const before = listing(papersDir());
	queueAnswer([files['corrupt.pdf'], files['oversized.pdf']]);
	await (await app.browser.$('button.plus')).click();
	const done = await waitForDone();
	assert.equal(done.ok, 0);
	assert.deepEqual(
		done.failures.map((f) => f.name),
		['corrupt.pdf', 'oversized.pdf']
	);
	assert.match(done.failures[0].reason, /^extractPdfText: /);
	assert.equal(done.failures[1].reason, 'file too large (max 25 MB)');
	assert.deepEqual(listing(papersDir()), before);

	await recordEvents();
	await dropFiles([
		{ name: 'big.pdf', size: 26 * 1024 * 1024 },
		{ name: 'corrupt.pdf', bytes: readFileSync(files['corrupt.pdf']) }
	]);
	const dropped = await waitForDone();
	assert.equal(dropped.ok, 0);
	assert.deepEqual(listing(papersDir()), before);
});

test('a Crossref that never answers still lets the import finish', async () => {
	crossref.script('/works', { never: true });
	const before = (await importedRows()).length;
	await dropFiles([{ name: 'slow-service.pdf', bytes: readFileSync(files['doi-paper.pdf']) }]);
	const done = await waitForDone(40000);
	assert.equal(done.ok, 1);
	const rows = await importedRows();
	assert.equal(rows.length, before + 1);
	// No outside record: the text's DOI and venue, and the file name as the title.
	assert.deepEqual(rows.at(-1).slice(1, 7), [
		'slow-service',
		'slow-service',
		null,
		'Phys. Rev. Fixtures',
		2024,
		fx.DOI
	]);
	assert.ok(crossref.log.length >= 1);
});

// ---------------------------------------------------------------- extraction in the web view

// Runs fn(module, ...args) in the page with the import code of this build.
async function inPage(fn, ...args) {
	const r = await app.browser.executeAsync(
		(source, args, done) => {
			const f = new Function(`return (${source})`)();
			window
				.__lumoraImportTest()
				.then((m) => f(m, ...args))
				.then(
					(value) => done({ ok: true, value }),
					(e) => done({ ok: false, message: String(e?.stack ?? e) })
				);
		},
		fn.toString(),
		args
	);
	assert.equal(r.ok, true, r.message);
	return r.value;
}

const b64 = (path) => readFileSync(path).toString('base64');

// In-page helpers, as source text put in front of each function that needs them.
const decode = (s) => {
	const bin = atob(s);
	const out = new Uint8Array(bin.length);
	for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
	return out;
};

test('text of two empty pages is one blank line, CID-keyed text comes out, the bytes handed over stay usable', async () => {
	const value = await inPage(
		async (m, blank, doi, cid, decodeSrc) => {
			const decode = new Function(`return (${decodeSrc})`)();
			const bytes = decode(doi);
			const length = bytes.byteLength;
			const text = await m.extractPdfText(bytes);
			return {
				blank: await m.extractPdfText(decode(blank)),
				cid: await m.extractPdfText(decode(cid)),
				kept: bytes.byteLength === length,
				hasTitle: text.includes('Covers and Records')
			};
		},
		b64(files['two-blank-pages.pdf']),
		b64(files['doi-paper.pdf']),
		b64(files['cid-text.pdf']),
		decode.toString()
	);
	assert.deepEqual(value, { blank: '\n\n', cid: fx.CID_TEXT, kept: true, hasTitle: true });
});

// Cover size and the colour at a point of it, read back from the PNG.
const coverProbe = async (m, data, decodeSrc, x, yFrac) => {
	const decode = new Function(`return (${decodeSrc})`)();
	const cover = await m.extractPdfCover(decode(data));
	if (!cover) return null;
	const bitmap = await createImageBitmap(new Blob([cover.bytes], { type: 'image/png' }));
	const canvas = document.createElement('canvas');
	canvas.width = bitmap.width;
	canvas.height = bitmap.height;
	const ctx = canvas.getContext('2d');
	ctx.drawImage(bitmap, 0, 0);
	const [r, g, b] = ctx.getImageData(x, Math.floor(bitmap.height * yFrac), 1, 1).data;
	const colour =
		r > 150 && g < 100 && b < 100
			? 'red'
			: b > 150 && r < 100
				? 'blue'
				: g > 120 && r < 100 && b < 120
					? 'green'
					: 'other';
	return { kind: cover.kind, width: bitmap.width, height: bitmap.height, colour };
};

test('a banner on page 1 is passed over, the same image on page 2 makes the cover', async () => {
	const probe = await inPage(coverProbe, b64(files['banner.pdf']), decode.toString(), 280, 0.5);
	// The 500 × 60 strip with its 12-unit margin: 524 × 84 units at 560 pixels wide.
	assert.deepEqual(probe, { kind: 'figure', width: 560, height: 90, colour: 'blue' });
});

test('the upper-half rule: 299 characters skip page 1, 300 render it, as the top half of a Letter page', async () => {
	// The colour block sits between 302 and 362 units from the top: about 83 % down the cover.
	const skipped = await inPage(coverProbe, b64(files['upper-299.pdf']), decode.toString(), 280, 0.83);
	const rendered = await inPage(coverProbe, b64(files['upper-300.pdf']), decode.toString(), 280, 0.83);
	assert.deepEqual(skipped, { kind: 'page', width: 560, height: 363, colour: 'blue' });
	assert.deepEqual(rendered, { kind: 'page', width: 560, height: 363, colour: 'red' });
});

test('a figure on page 1 is cropped; an image-only page gives no cover; a corrupt file gives none either', async () => {
	assert.deepEqual(await inPage(coverProbe, b64(files['doi-paper.pdf']), decode.toString(), 280, 0.5), {
		kind: 'figure',
		width: 560,
		height: 375,
		colour: 'green'
	});
	assert.equal(await inPage(coverProbe, b64(files['image-only.pdf']), decode.toString(), 0, 0), null);
	assert.equal(await inPage(coverProbe, b64(files['corrupt.pdf']), decode.toString(), 0, 0), null);
});

// Width and height of a PNG, from its header.
const pngSize = (bytes) => ({ width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) });

test('an import stores the cover the cover extractor makes alone: same size, same picture', async () => {
	for (const [name, want] of [
		['doi-paper.pdf', { width: 560, height: 375 }],
		['upper-300.pdf', { width: 560, height: 363 }]
	]) {
		const { paperId, alone } = await inPage(
			async (m, data, decodeSrc, name) => {
				const decode = new Function(`return (${decodeSrc})`)();
				const { paperId } = await m.uploadBytes(decode(data), name);
				const cover = await m.extractPdfCover(decode(data));
				return { paperId, alone: Array.from(cover.bytes) };
			},
			b64(files[name]),
			decode.toString(),
			name
		);
		const stored = readFileSync(join(coversDir(), `${paperId}.png`));
		assert.deepEqual(pngSize(stored), want, name);
		assert.ok(stored.equals(Buffer.from(alone)), `${name}: the stored cover is the picture made alone`);
	}
});

test('60 papers without covers are back-filled as 50, then 10; the sample gets its cover from the built-in file', async () => {
	const value = await inPage(
		async (m, data, decodeSrc) => {
			const decode = new Function(`return (${decodeSrc})`)();
			const bytes = decode(data);
			localStorage.setItem(m.COVER_EXTRACTOR_VERSION_KEY, m.coverExtractorVersion);
			localStorage.removeItem(m.COVER_BACKFILL_FAILED_KEY);
			const papers = Array.from({ length: 60 }, () => ({ id: crypto.randomUUID(), pdfUrl: 'fixture' }));
			const loader = async () => bytes;
			const first = await m.backfillCovers(papers, loader);
			const second = await m.backfillCovers(papers, loader);
			const sample = await m.extractPdfCover(await m.loadPdfBytes('/papers/attention-is-all-you-need.pdf'));
			return {
				first,
				second,
				ids: papers.map((p) => p.id),
				sample: sample && { kind: sample.kind, size: sample.bytes.length }
			};
		},
		b64(files['doi-paper.pdf']),
		decode.toString()
	);
	assert.deepEqual(value.first, { tried: 50, ok: 50 });
	assert.deepEqual(value.second, { tried: 10, ok: 10 });
	for (const id of value.ids) assert.ok(existsSync(join(coversDir(), `${id}.png`)), id);
	assert.equal(value.sample?.kind, 'page');
	assert.ok(value.sample.size > 1000);
});
