// Quick Glance in the real window: time from opening the dialog to its gallery shown (a fresh window's
// first opening, then again with the figure cache emptied, then a cached reopening), and the memory of
// the app's processes at their peak; beside pdfimages -list and pdftoppm on the same pages, in the same
// run. Documents: the sample paper, the 100-page text fixture and a 100-page document with a figure on
// every page. Prints figures; asserts nothing.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launchApp, pageInvoke, processTree, repoRoot, stopPids, waitFor } from '../../tests/e2e/harness.mjs';
import { figureDocument, longDocument } from '../../scripts/fixtures/pdfs.mjs';
import { denseTextPage } from '../../scripts/fixtures/figure-pages.mjs';
import { startXvfb, median } from '../support.mjs';

const RUNS = Number(process.env.LUMORA_BENCH_RUNS || 5);
const bin = resolve(process.env.LUMORA_BIN || '');
if (!process.env.LUMORA_BIN || !existsSync(bin)) {
	console.error(`no lumora executable at "${process.env.LUMORA_BIN || ''}" (built with -DLUMORA_AUTOMATION=ON)`);
	process.exit(2);
}

const ms = (x) => `${x.toFixed(0)} ms`;
const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;

/** VmRSS and VmHWM (kB) of a process, or null when it is gone. */
function memoryOf(pid) {
	try {
		const status = readFileSync(`/proc/${pid}/status`, 'utf8');
		const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0);
		return { rss: field('VmRSS'), hwm: field('VmHWM'), name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim() };
	} catch {
		return null;
	}
}

/** Samples the summed resident memory of a process tree every 20 ms until stopped; answers the peak. */
function sampleTree(rootPid) {
	let peak = 0;
	const timer = setInterval(() => {
		const sum = processTree(rootPid)
			.map(memoryOf)
			.filter(Boolean)
			.reduce((s, m) => s + m.rss, 0);
		peak = Math.max(peak, sum);
	}, 20);
	return () => {
		clearInterval(timer);
		return peak;
	};
}

/** Runs a program to its end; answers its wall time and its peak resident memory as last seen (a lower bound). */
function timed(cmd, args) {
	return new Promise((res, rej) => {
		const t0 = process.hrtime.bigint();
		const child = spawn(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
		let hwm = 0;
		let err = '';
		child.stderr.on('data', (d) => (err += d));
		const timer = setInterval(() => {
			const m = memoryOf(child.pid);
			if (m) hwm = Math.max(hwm, m.hwm);
		}, 2);
		child.on('error', rej);
		child.on('exit', (code) => {
			clearInterval(timer);
			if (code !== 0) return rej(new Error(`${cmd} exited with ${code}: ${err}`));
			res({ ms: Number(process.hrtime.bigint() - t0) / 1e6, hwm });
		});
	});
}

// In the page: opens Quick Glance for the paper and answers the milliseconds until the gallery (or
// its empty state) is drawn with the pictures in view decoded, and how many crops it holds.
function openAndWait(paper, done) {
	const t0 = performance.now();
	window.__lumoraGlanceTest().then((hooks) => {
		hooks.openQuickGlance(paper);
		const check = () => {
			const d = document.querySelector('dialog.glance');
			const body = d?.querySelector('.body')?.getBoundingClientRect();
			const imgs = d ? [...d.querySelectorAll('.grid img')] : [];
			const inView = body ? imgs.filter((i) => i.getBoundingClientRect().top < body.bottom) : [];
			const empty = d && (d.textContent ?? '').includes('No figures detected.');
			if (d && d.open && ((inView.length > 0 && inView.every((i) => i.complete && i.naturalWidth > 0)) || empty)) {
				requestAnimationFrame(() => done({ ms: performance.now() - t0, figures: imgs.length }));
			} else requestAnimationFrame(check);
		};
		check();
	});
}

// In the page: the finder alone on the paper's bytes.
function extractOnly(pdfUrl, done) {
	(async () => {
		const hooks = await window.__lumoraGlanceTest();
		const bytes = await hooks.readPdfForTests(pdfUrl);
		const t0 = performance.now();
		const figures = await hooks.extractFigures(bytes);
		done({ ms: performance.now() - t0, figures: figures.length });
	})().catch((e) => done({ ms: NaN, error: String(e) }));
}

function closeGlance(clearCache, done) {
	window.__lumoraGlanceTest().then((hooks) => {
		hooks.closeQuickGlance();
		if (clearCache) window.__lumoraGlanceCache?.clear();
		setTimeout(() => done(true), 50);
	});
}

async function benchDocument(label, bytes, file) {
	const app = await launchApp({ name: `bench-glance-${label.replace(/\W+/g, '-')}` });
	try {
		const { browser } = app;
		await browser.setTimeout({ script: 600000 });
		await waitFor(() => browser.execute(() => typeof window.__lumoraGlanceTest === 'function').catch(() => false), {
			timeout: 20000,
			what: 'the Quick Glance test hook'
		});
		let paper;
		if (bytes) {
			const stored = await pageInvoke(browser, 'paper_store', { bytes: Array.from(bytes) });
			if (!stored.ok) throw new Error(stored.message);
			paper = { id: stored.value[0], title: label, pdfUrl: stored.value[1] };
		} else {
			await waitFor(
				() =>
					pageInvoke(browser, 'db_query', {
						sql: 'SELECT id, title, pdf_url FROM paper WHERE is_sample = 1',
						params: []
					}).then((r) => r.ok && r.value[0]),
				{ timeout: 20000, what: 'the sample paper' }
			).then(([id, title, pdfUrl]) => (paper = { id, title, pdfUrl }));
		}
		const appPid = app.appPids()[0];
		const before = processTree(appPid).map(memoryOf).filter(Boolean);
		const times = [];
		let shown = 0;
		const stop = sampleTree(appPid);
		for (let i = 0; i < RUNS; i++) {
			const r = await browser.executeAsync(openAndWait, paper);
			times.push(r.ms);
			shown = r.figures;
			await browser.executeAsync(closeGlance, i < RUNS - 1);
		}
		const cached = await browser.executeAsync(openAndWait, paper);
		const peak = stop();
		const extraction = [];
		for (let i = 0; i < RUNS; i++) extraction.push((await browser.executeAsync(extractOnly, paper.pdfUrl)).ms);
		const after = processTree(appPid).map(memoryOf).filter(Boolean);
		const web = (list) => list.find((m) => /WebProces/i.test(m.name)) ?? { rss: 0, hwm: 0 };
		const pages = await browser.execute(() =>
			[...document.querySelectorAll('dialog.glance .grid .page')].map((p) => Number(p.textContent.replace(/\D/g, '')))
		);

		console.log(`== ${label}`);
		console.log(
			`gallery shown: first ${ms(times[0])}, again with the cache emptied ${times
				.slice(1)
				.map((t) => t.toFixed(0))
				.join(', ')} ms (median ${ms(median(times.slice(1)))}), cached ${ms(cached.ms)}; ${shown} crops`
		);
		console.log(
			`of which the finder alone (PDF bytes in hand): ${extraction.map((t) => t.toFixed(0)).join(', ')} ms (median ${ms(median(extraction))})`
		);
		console.log(
			`memory: app processes ${mb(before.reduce((s, m) => s + m.rss, 0))} before, peak ${mb(peak)} (sampled); web process peak ${mb(web(after).hwm)} (was ${mb(web(before).hwm)} before the first opening)`
		);

		const pdfPages = pages.length ? [...new Set(pages)] : null;
		const list = await timed('pdfimages', ['-list', file]);
		const out = mkdtempSync(join(tmpdir(), 'lumora-bench-glance-'));
		const scope = pdfPages ?? Array.from({ length: Number((await pageInfo(file)).pages) }, (_, i) => i + 1);
		// One pdftoppm per run of consecutive pages, at about the scale of a 720-pixel crop of a
		// 400-unit column: 130 dpi.
		const runs = [];
		for (const p of scope) {
			const last = runs.at(-1);
			if (last && p === last[1] + 1) last[1] = p;
			else runs.push([p, p]);
		}
		let render = 0;
		let renderHwm = 0;
		for (const [first, last] of runs) {
			const r = await timed('pdftoppm', [
				'-r',
				'130',
				'-png',
				'-f',
				String(first),
				'-l',
				String(last),
				file,
				join(out, `p${first}`)
			]);
			render += r.ms;
			renderHwm = Math.max(renderHwm, r.hwm);
		}
		console.log(
			`poppler on the same file: pdfimages -list ${ms(list.ms)}, pdftoppm of ${scope.length} page(s) ${ms(render)} (together ${ms(list.ms + render)}); peak memory at least ${mb(Math.max(list.hwm, renderHwm))}; ${readdirSync(out).length} pictures`
		);
	} finally {
		await app.stop();
	}
}

async function pageInfo(file) {
	const { spawnSync } = await import('node:child_process');
	const r = spawnSync('pdfinfo', [file], { encoding: 'utf8' });
	return { pages: /Pages:\s+(\d+)/.exec(r.stdout)?.[1] ?? '0' };
}

const xvfb = startXvfb(200);
process.env.GSETTINGS_BACKEND = 'memory';
try {
	await xvfb.ready();
	const work = mkdtempSync(join(tmpdir(), 'lumora-bench-glance-docs-'));
	const long = join(work, 'long-100.pdf');
	const figs = join(work, 'figures-100.pdf');
	const longBytes = await longDocument(100);
	const figBytes = await figureDocument(100);
	const dense = join(work, 'dense-page.pdf');
	const denseBytes = await denseTextPage(40_000);
	writeFileSync(long, longBytes);
	writeFileSync(figs, figBytes);
	writeFileSync(dense, denseBytes);
	console.log(`runs: ${RUNS} openings per document in one window`);
	await benchDocument(
		'the sample paper (15 pages)',
		null,
		join(repoRoot, 'ui/static/papers/attention-is-all-you-need.pdf')
	);
	await benchDocument('long-100.pdf (100 pages of text)', longBytes, long);
	await benchDocument('figures-100.pdf (100 pages, a figure each)', figBytes, figs);
	await benchDocument('dense-page.pdf (one page, 40,000 text items each on a line of its own)', denseBytes, dense);
	console.log("target: the sample paper's gallery within 1.5 s");
} finally {
	await stopPids([xvfb.pid]);
}
