// Import time and memory by page count in the real window: generated documents of 100, 1,000, 10,000 and
// 100,000 pages (one line of text each, a balanced page tree), each picked from disk (size and first
// kilobyte checked, then read) and imported whole (store, text of at most the first 1,000 pages within the
// time budget, heuristics, look-up at the local stand-ins, row, cover). Beside it, poppler's pdftotext on the
// same files (all pages). Peak PSS is sampled every 10 ms: the app's processes summed, pdftotext's own.
// Prints figures; asserts nothing.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeProfile, processTree, stopPids, waitFor } from '../../tests/e2e/harness.mjs';
import { startCrossref } from '../../tests/fakes/crossref.mjs';
import { startArxiv } from '../../tests/fakes/arxiv.mjs';
import { manyPages } from '../../scripts/fixtures/hostile-pdfs.mjs';
import { lumoraBin, median, pssMiB, startXvfb } from '../support.mjs';

const RUNS = Number(process.env.LUMORA_BENCH_RUNS || 3);
const COUNTS = [100, 1000, 10_000, 100_000];
lumoraBin();

/** Runs `work` while sampling the PSS of the processes `pids()` gives; answers its result and the peak. */
async function sampled(pids, work) {
	let peak = pssMiB(pids());
	const timer = setInterval(() => (peak = Math.max(peak, pssMiB(pids()))), 10);
	try {
		const result = await work();
		return { result, peak: Math.max(peak, pssMiB(pids())) };
	} finally {
		clearInterval(timer);
	}
}

async function pdftotext(file, out) {
	const t = process.hrtime.bigint();
	const child = spawn('pdftotext', [file, out], { stdio: ['ignore', 'ignore', 'pipe'] });
	const { peak } = await sampled(
		() => [child.pid],
		() =>
			new Promise((resolve, reject) => {
				child.on('error', reject);
				child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`pdftotext exited with ${code}`))));
			})
	);
	return { ms: Number(process.hrtime.bigint() - t) / 1e6, peak };
}

// In the page: the picked file's intake and read, then its import; answers the time and the row's title.
function pageImport(path, name, done) {
	(async () => {
		const m = await window.__lumoraImportTest();
		const t = performance.now();
		const result = await m.uploadBytes(await m.readPicked(path), name);
		done({ ms: performance.now() - t, title: result.title });
	})().catch((e) => done({ failed: String(e?.stack ?? e) }));
}

const xvfb = startXvfb(210);
process.env.GSETTINGS_BACKEND = 'memory';
const crossref = await startCrossref({ port: 47804 });
const arxiv = await startArxiv({ port: 47805 });
const dirs = makeProfile('bench-import-pages');
const docs = join(dirs.home, 'Documents');
mkdirSync(docs, { recursive: true });
let app;
try {
	const files = COUNTS.map((n) => {
		const file = join(docs, `pages-${n}.pdf`);
		writeFileSync(file, manyPages(n));
		return { n, file, bytes: readFileSync(file).length };
	});
	await xvfb.ready();
	app = await launchApp({ name: 'bench-import-pages', dirs });
	await app.browser.setTimeout({ script: 600000 });
	await waitFor(() => app.browser.execute(() => typeof window.__lumoraImportTest === 'function').catch(() => false), {
		timeout: 20000,
		what: 'the test hooks (an interface built with LUMORA_SETTINGS=test)'
	});
	const appPids = () => processTree(app.driverPid);
	// One warm-up, so module loading is not counted.
	await app.browser.executeAsync(pageImport, files[0].file, 'warm-up.pdf');
	console.log(`import by page count (median of ${RUNS} runs; peak PSS of the app's processes over the runs,`);
	console.log(`app at rest ${pssMiB(appPids()).toFixed(0)} MiB) beside pdftotext on the same file (all pages):`);
	for (const { n, file, bytes } of files) {
		const times = [];
		let peak = 0;
		for (let i = 0; i < RUNS; i++) {
			const r = await sampled(appPids, () => app.browser.executeAsync(pageImport, file, `pages-${n}.pdf`));
			if (r.result.failed) throw new Error(r.result.failed);
			times.push(r.result.ms);
			peak = Math.max(peak, r.peak);
		}
		const poppler = [];
		let popplerPeak = 0;
		for (let i = 0; i < RUNS; i++) {
			const p = await pdftotext(file, join(dirs.root, 'out.txt'));
			poppler.push(p.ms);
			popplerPeak = Math.max(popplerPeak, p.peak);
		}
		console.log(
			`  ${String(n).padStart(6)} pages (${(bytes / 1048576).toFixed(1)} MiB): import ${median(times).toFixed(0)} ms, ` +
				`peak PSS ${peak.toFixed(0)} MiB | pdftotext ${median(poppler).toFixed(0)} ms, peak PSS ${popplerPeak.toFixed(0)} MiB` +
				` (import / pdftotext ${(median(times) / median(poppler)).toFixed(2)}x; bound: 15000 ms, 1536 MiB)`
		);
	}
} finally {
	await app?.stop();
	await crossref.close();
	await arxiv.close();
	await stopPids([xvfb.pid]);
	rmSync(dirs.root, { recursive: true, force: true });
}
