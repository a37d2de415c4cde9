// Import in the real window: one paper through the whole pipeline (store, text, metadata against the
// Crossref and arXiv stand-ins, row, cover) for the 15-page sample stand-in and generated papers of 1, 15,
// 100 and 300 pages with a figure on every page, its text and cover steps alone, and batches dropped on the
// window. Beside it, in the same run, poppler's pdftotext and a 72-dpi pdftoppm of page 1 on the same
// files. For each file it also prints where an import's time goes (the steps it measures, with when each
// starts) and the parts of a page-1 cover made alone on a new and on a warm pdf.js worker. Prints figures;
// asserts nothing. LUMORA_BENCH_BATCHES="" leaves the batches out.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launchApp, makeProfile, repoRoot, stopPids, waitFor } from '../../tests/e2e/harness.mjs';
import { startCrossref } from '../../tests/fakes/crossref.mjs';
import { startArxiv } from '../../tests/fakes/arxiv.mjs';
import { figureDocument } from '../../scripts/fixtures/pdfs.mjs';
import { startXvfb, median } from '../support.mjs';

const RUNS = Number(process.env.LUMORA_BENCH_RUNS || 5);
const BATCHES = (process.env.LUMORA_BENCH_BATCHES ?? '5,10,20').split(',').filter(Boolean).map(Number);

const bin = resolve(process.env.LUMORA_BIN || '');
if (!process.env.LUMORA_BIN || !existsSync(bin)) {
	console.error(`no lumora executable at "${process.env.LUMORA_BIN || ''}" (built with -DLUMORA_AUTOMATION=ON)`);
	process.exit(2);
}

const ms = (x) => `${x.toFixed(0)} ms`;

// The import's steps as "name start+duration" in ms, medians over the runs, in the order they start.
function profile(runs) {
	const names = [...new Set(runs.flatMap((r) => Object.keys(r)))].filter((n) => n !== 'total');
	const rows = names.map((n) => {
		const seen = runs.filter((r) => r[n]);
		return [n, median(seen.map((r) => r[n][0])), median(seen.map((r) => r[n][1]))];
	});
	rows.sort((a, b) => a[1] - b[1]);
	return rows.map(([n, at, d]) => `${n} ${at.toFixed(0)}+${d.toFixed(0)}`).join(', ');
}
const list = (xs) => xs.map((x) => x.toFixed(0)).join(', ');

function timeCommand(cmd, args) {
	const t = process.hrtime.bigint();
	const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
	if (r.error || r.status !== 0) throw new Error(`${cmd} failed: ${r.error?.message ?? r.stderr}`);
	return Number(process.hrtime.bigint() - t) / 1e6;
}

// poppler on one file: all text, and the first page at 72 dpi.
function poppler(file, out) {
	const text = [];
	const page = [];
	for (let i = 0; i < RUNS; i++) {
		text.push(timeCommand('pdftotext', [file, join(out, 'text.txt')]));
		page.push(
			timeCommand('pdftoppm', ['-png', '-r', '72', '-f', '1', '-l', '1', '-singlefile', file, join(out, 'page')])
		);
	}
	return { text: median(text), page: median(page), both: median(text) + median(page) };
}

// In the page: the pipeline and its two PDF steps on one file, RUNS times each.
function pagePipeline(b64, name, runs, done) {
	(async () => {
		const m = await window.__lumoraImportTest();
		const bin = atob(b64);
		const bytes = new Uint8Array(bin.length);
		for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
		const out = { upload: [], steps: [], text: [], cover: [], coverKind: null };
		// Each step of the last import: its start after the import's own and its duration.
		const steps = () => {
			const all = performance.getEntriesByType('measure').filter((e) => e.name.startsWith('import:'));
			const t0 = all.find((e) => e.name === 'import:total')?.startTime ?? 0;
			return Object.fromEntries(all.map((e) => [e.name.slice(7), [e.startTime - t0, e.duration]]));
		};
		// One warm-up of each, so module loading is not counted.
		await m.uploadBytes(bytes, name);
		for (let i = 0; i < runs; i++) {
			const t = performance.now();
			await m.uploadBytes(bytes, name);
			out.upload.push(performance.now() - t);
			out.steps.push(steps());
		}
		for (let i = 0; i < runs; i++) {
			const t = performance.now();
			await m.extractPdfText(bytes);
			out.text.push(performance.now() - t);
		}
		for (let i = 0; i < runs; i++) {
			const t = performance.now();
			const cover = await m.extractPdfCover(bytes);
			out.cover.push(performance.now() - t);
			out.coverKind = cover?.kind ?? null;
		}
		return out;
	})().then(done, (e) => done({ failed: String(e?.stack ?? e) }));
}

// In the page: the parts of a cover made from page 1 on a worker started for it, each timed alone.
function pageCoverParts(b64, runs, warm, done) {
	(async () => {
		const m = await window.__lumoraImportTest();
		const bin = atob(b64);
		const bytes = new Uint8Array(bin.length);
		for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
		const lib = await m.loadPdfjs();
		const kept = warm ? new lib.PDFWorker() : null;
		if (kept) {
			await kept.promise;
			const doc = await lib.getDocument({ ...m.documentOptions(), data: bytes.slice(), worker: kept }).promise;
			await (await doc.getPage(1)).getOperatorList();
			await doc.destroy();
		}
		const parts = { worker: [], open: [], page: [], ops: [], render: [], png: [], font: [] };
		for (let i = 0; i < runs; i++) {
			const f = performance.now();
			await (await fetch(`${m.documentOptions().standardFontDataUrl}FoxitSerif.pfb`)).arrayBuffer();
			parts.font.push(performance.now() - f);
			let t = performance.now();
			const lap = (name) => {
				const now = performance.now();
				parts[name].push(now - t);
				t = now;
			};
			const worker = kept ?? new lib.PDFWorker();
			await worker.promise;
			lap('worker');
			const doc = await lib.getDocument({ ...m.documentOptions(), data: bytes.slice(), worker }).promise;
			lap('open');
			const page = await doc.getPage(1);
			lap('page');
			await page.getOperatorList();
			lap('ops');
			const vp = page.getViewport({ scale: 1 });
			const s = 560 / vp.width;
			const canvas = await m.renderPageRegion(page, s, 0, 0, 560, Math.floor((vp.height * s) / 2));
			lap('render');
			await m.canvasToPng(canvas);
			lap('png');
			await doc.destroy();
			if (!kept) worker.destroy();
		}
		kept?.destroy();
		return parts;
	})().then(done, (e) => done({ failed: String(e?.stack ?? e) }));
}

// In the page: a drop of `count` copies, from the drop to the batch's "done".
function pageDrop(b64, count, done) {
	const bin = atob(b64);
	const bytes = new Uint8Array(bin.length);
	for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
	const dt = new DataTransfer();
	for (let i = 0; i < count; i++) dt.items.add(new File([bytes], `batch-${i}.pdf`, { type: 'application/pdf' }));
	const t = performance.now();
	const onProgress = (e) => {
		if (e.detail?.phase !== 'done') return;
		window.removeEventListener('lumora:upload-progress', onProgress);
		done({ ms: performance.now() - t, ok: e.detail.ok });
	};
	window.addEventListener('lumora:upload-progress', onProgress);
	document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
}

const work = mkdtempSync(join(tmpdir(), 'lumora-bench-import-'));
const sample = join(repoRoot, 'ui/static/papers/attention-is-all-you-need.pdf');
const generated = [];
for (const pages of [1, 15, 100, 300]) {
	const file = join(work, `figures-${pages}.pdf`);
	writeFileSync(file, await figureDocument(pages));
	generated.push([`${pages}-page paper with figures`, file]);
}

const xvfb = startXvfb(200);
process.env.GSETTINGS_BACKEND = 'memory';
// Every search finds the paper at once, so the look-up costs one round trip per query.
const crossref = await startCrossref({
	port: 47804,
	search: () => [
		{ DOI: '10.5555/bench', title: ['A Benchmark Paper'], score: 80, author: [{ given: 'B', family: 'Ench' }] }
	]
});
const arxiv = await startArxiv({ port: 47805 });
const dirs = makeProfile('bench-import');
let app;
try {
	await xvfb.ready();
	app = await launchApp({ name: 'bench-import', dirs });
	await app.browser.setTimeout({ script: 600000 });
	await waitFor(() => app.browser.execute(() => typeof window.__lumoraImportTest === 'function').catch(() => false), {
		timeout: 20000,
		what: 'the test hooks (an interface built with LUMORA_SETTINGS=test)'
	});

	console.log('import of one file in the window: uploadBytes from bytes in the page to the cover stored (store,');
	console.log('text, heuristics, look-up at the local stand-ins, row insert, cover); medians of');
	console.log(`${RUNS} runs after one warm-up. poppler: pdftotext + pdftoppm -png -r 72 of page 1, same files.`);
	let worst = 0;
	for (const [label, file] of [['15-page stand-in', sample], ...generated]) {
		const bytes = readFileSync(file);
		const r = await app.browser.executeAsync(
			pagePipeline,
			bytes.toString('base64'),
			label.replace(/\W+/g, '-') + '.pdf',
			RUNS
		);
		if (r.failed) throw new Error(r.failed);
		const p = poppler(file, work);
		const upload = median(r.upload);
		const slowest = Math.max(...r.upload);
		worst = Math.max(worst, slowest / p.both);
		console.log(
			`${label} (${(bytes.length / 1024).toFixed(0)} KiB): import ${ms(upload)} (runs ${list(r.upload)} ms); ` +
				`text ${ms(median(r.text))}, cover ${ms(median(r.cover))} (${r.coverKind})`
		);
		console.log(`  steps (start+duration, ms): ${profile(r.steps)}`);
		for (const warm of [false, true]) {
			const parts = await app.browser.executeAsync(pageCoverParts, bytes.toString('base64'), RUNS, warm);
			if (parts.failed) throw new Error(parts.failed);
			console.log(
				`  a page-1 cover alone, ${warm ? 'warm' : 'new'} worker: ${Object.entries(parts)
					.map(([k, v]) => `${k} ${ms(median(v))}`)
					.join(', ')}`
			);
		}
		console.log(
			`  poppler: pdftotext ${ms(p.text)}, pdftoppm ${ms(p.page)}, together ${ms(p.both)}; ` +
				`import / poppler ${(upload / p.both).toFixed(2)}x, slowest run ${(slowest / p.both).toFixed(2)}x (target <= 2x)`
		);
	}
	console.log(`slowest import of any file: ${worst.toFixed(2)}x poppler (target <= 2x)`);

	if (BATCHES.length) {
		console.log('batches dropped on the window (15-page stand-in, copies under new names), drop to "done":');
		const bytes = readFileSync(sample).toString('base64');
		const per = [];
		for (const count of BATCHES) {
			const r = await app.browser.executeAsync(pageDrop, bytes, count);
			if (r.ok !== count) throw new Error(`batch of ${count}: ${r.ok} imported`);
			per.push(r.ms / count);
			console.log(`  ${count} files: ${ms(r.ms)}, ${ms(r.ms / count)} per file`);
		}
		console.log(
			`  per-file time from ${BATCHES[0]} to ${BATCHES.at(-1)} files: ${(per.at(-1) / per[0]).toFixed(2)}x (linear in the batch size: ~1x)`
		);
	}
} finally {
	await app?.stop();
	await crossref.close();
	await arxiv.close();
	await stopPids([xvfb.pid]);
	rmSync(work, { recursive: true, force: true });
	rmSync(dirs.root, { recursive: true, force: true });
}
