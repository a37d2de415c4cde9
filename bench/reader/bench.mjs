// The reader on a generated 300-page document, in the real window: from the click on the paper to the
// first page's text, a scroll from page 1 to page 300, memory (PSS of the app's processes) after scrolling
// through at 100 % and 300 %, and pdftoppm drawing the first page at the same size in the same run.
// Prints figures; asserts nothing.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
	childPids,
	launchApp,
	makeProfile,
	processTree,
	stopPids,
	waitFor,
	APP_ORIGIN
} from '../../tests/e2e/harness.mjs';
import { insertPaper, placePdf, waitForHome } from '../../tests/e2e/reader-support.mjs';
import { makeLongPdf } from '../../scripts/fixtures/long-pdf.mjs';
import { startXvfb, median, pssMiB } from '../support.mjs';

const PAGES = 300;
const RUNS = Number(process.env.LUMORA_BENCH_RUNS || 3);

// In the page: click the sidebar's link to the paper and time until page 1 has its canvas and its text,
// then one more frame (so that frame was drawn). Milestones on the way, from a watch on the page's nodes.
function clickAndTime(id, done) {
	const link = document.querySelector(`aside.sidebar a[href="/app/papers/${id}/reader"]`);
	if (!link) return done({ error: 'no link to the paper in the sidebar' });
	const t0 = performance.now();
	const marks = {};
	const mark = (name, test) => {
		if (!(name in marks) && test()) marks[name] = performance.now() - t0;
	};
	const check = () => {
		mark('reader', () => !!document.querySelector(`.reader[data-paper="${id}"]`));
		mark('loading', () => !!document.querySelector('.pdf-state'));
		mark('page box', () => !!document.querySelector('.pdf-page-wrap[data-page="1"]'));
		mark('canvas', () => !!document.querySelector('.pdf-page-wrap[data-page="1"] canvas'));
		mark('text', () => !!document.querySelector('.pdf-page-wrap[data-page="1"] .textLayer span'));
	};
	const watch = new MutationObserver(check);
	watch.observe(document.body, { childList: true, subtree: true });
	link.click();
	const tick = () => {
		check();
		const wrap = document.querySelector('.pdf-page-wrap[data-page="1"]');
		const ready =
			wrap &&
			wrap.querySelector('canvas') &&
			wrap.querySelector('.textLayer span') &&
			document.querySelector('.pdf-content')?.style.visibility !== 'hidden';
		if (!ready) return requestAnimationFrame(tick);
		requestAnimationFrame(() => {
			watch.disconnect();
			done({ ms: performance.now() - t0, marks });
		});
	};
	requestAnimationFrame(tick);
}

// In the page: scroll at a reading pace (120 px a frame) for 240 frames from where the view is; the
// frame intervals while pages come into view and are drawn.
function readingPace(done) {
	const vp = document.querySelector('.pdf-viewport');
	const gaps = [];
	let last = performance.now();
	let n = 0;
	const f = () => {
		const t = performance.now();
		gaps.push(t - last);
		last = t;
		if (n++ >= 240) {
			gaps.sort((a, b) => a - b);
			return done({
				p50: gaps[gaps.length >> 1],
				p95: gaps[Math.floor(gaps.length * 0.95)],
				max: gaps[gaps.length - 1]
			});
		}
		vp.scrollTop += 120;
		requestAnimationFrame(f);
	};
	requestAnimationFrame(f);
}

// In the page: scroll from the top to the bottom in steps of one view height per frame (a fling), then
// wait until no visible page lacks its canvas. Returns both times and the most canvases held at once.
function scrollThrough(done) {
	const vp = document.querySelector('.pdf-viewport');
	vp.scrollTo({ top: 0, behavior: 'auto' });
	let most = 0;
	let mostPixels = 0;
	const t0 = performance.now();
	const blank = () => {
		const r = vp.getBoundingClientRect();
		return [...document.querySelectorAll('.pdf-page-wrap')].filter((w) => {
			const b = w.getBoundingClientRect();
			return b.bottom > r.top && b.top < r.bottom && !w.querySelector('canvas');
		}).length;
	};
	const count = () => {
		const cs = [...document.querySelectorAll('.pdf-page-wrap canvas')];
		most = Math.max(most, cs.length);
		mostPixels = Math.max(
			mostPixels,
			cs.reduce((s, c) => s + c.width * c.height, 0)
		);
	};
	const step = () => {
		count();
		if (vp.scrollTop + vp.clientHeight >= vp.scrollHeight - 1) {
			const t1 = performance.now();
			const settle = () => {
				count();
				if (blank() > 0 && performance.now() - t1 < 10000) return requestAnimationFrame(settle);
				done({
					scrollMs: t1 - t0,
					settleMs: performance.now() - t1,
					blank: blank(),
					most,
					mostPixels,
					lastPage: document.querySelector('.reader-header .counter')?.textContent
				});
			};
			return requestAnimationFrame(settle);
		}
		vp.scrollTop += vp.clientHeight;
		requestAnimationFrame(step);
	};
	requestAnimationFrame(step);
}

const xvfb = startXvfb(150);
const work = mkdtempSync(join(tmpdir(), 'lumora-bench-reader-'));
let app;
try {
	await xvfb.ready();
	const bytes = await makeLongPdf(PAGES);
	const fixture = join(work, 'long.pdf');
	writeFileSync(fixture, bytes);
	const dirs = makeProfile('bench-reader');
	const id = placePdf(dirs, bytes);
	app = await launchApp({ name: 'bench-reader', dirs });
	const { browser } = app;
	await browser.setTimeout({ script: 300000 });
	await waitForHome(app);
	await insertPaper(browser, { id, title: 'A Long Folio', venue: 'Fixture', year: 2020, pages: PAGES });
	const appPid = childPids(app.driverPid)[0];
	const appProcesses = () => processTree(appPid);

	const openTimes = [];
	for (let run = 0; run < RUNS; run++) {
		await browser.url(`${APP_ORIGIN}/app/home`);
		await waitForHome(app);
		await waitFor(
			() => browser.execute((id) => !!document.querySelector(`aside.sidebar a[href="/app/papers/${id}/reader"]`), id),
			{ what: 'the sidebar link' }
		);
		const r = await browser.executeAsync(clickAndTime, id);
		if (r.error) throw new Error(r.error);
		openTimes.push(r.ms);
		console.log(
			`  open ${run + 1}: ${r.ms.toFixed(0)} ms; ${Object.entries(r.marks)
				.map(([k, v]) => `${k} ${v.toFixed(0)}`)
				.join(', ')}`
		);
	}
	// Every load after the first in a run of the window reopens a cached document; a reload of the page
	// (browser.url) starts the interface afresh, so each of these is a first open in its page.
	console.log(
		`click to first page's text (page reloaded before each): ${openTimes.map((x) => x.toFixed(0)).join(', ')} ms, median ${median(openTimes).toFixed(0)} ms (target <= 1000 ms)`
	);

	const pageWidth = await browser.execute(() => document.querySelector('.pdf-page-wrap').getBoundingClientRect().width);
	const dpr = await browser.execute(() => window.devicePixelRatio || 1);
	await new Promise((r) => setTimeout(r, 3000));
	const layers = await browser.execute(() => document.querySelectorAll('.textLayer').length);
	console.log(`pages holding a text layer after opening: ${layers} of ${PAGES} (only those near the view)`);
	console.log(
		`memory after opening, before scrolling: ${pssMiB(appProcesses()).toFixed(0)} MiB PSS (${appProcesses().length} processes)`
	);

	for (const zoomSteps of [0, 7]) {
		for (let i = 0; i < zoomSteps; i++) await browser.keys(['Control', '=']);
		if (zoomSteps) await browser.keys(['Control']);
		const label = await browser.execute(() => document.querySelector('[aria-label="Reset zoom"]').textContent);
		await waitFor(
			() =>
				browser.execute(
					(w) => Math.abs(document.querySelector('.pdf-page-wrap').getBoundingClientRect().width - w) > 1 || w === 0,
					zoomSteps ? pageWidth : 0
				),
			{
				timeout: 60000,
				what: `the pages at ${label}`
			}
		).catch(() => {});
		await new Promise((r) => setTimeout(r, 1500));
		await browser.execute(() => document.querySelector('.pdf-viewport').scrollTo({ top: 0 }));
		await new Promise((r) => setTimeout(r, 500));
		const pace = await browser.executeAsync(readingPace);
		console.log(
			`at ${label}: reading pace (120 px a frame): frame p50 ${pace.p50.toFixed(0)} ms, p95 ${pace.p95.toFixed(0)} ms, max ${pace.max.toFixed(0)} ms`
		);
		const s = await browser.executeAsync(scrollThrough);
		await new Promise((r) => setTimeout(r, 1000));
		const pss = pssMiB(appProcesses());
		console.log(
			`at ${label}: scroll page 1 to ${s.lastPage} ${s.scrollMs.toFixed(0)} ms, pages drawn ${s.settleMs.toFixed(0)} ms after stopping, ` +
				`blank pages left ${s.blank}, at most ${s.most} canvases (${(s.mostPixels / 1e6).toFixed(1)} Mpx); memory ${pss.toFixed(0)} MiB PSS (target <= 1536 MiB)`
		);
	}

	// pdftoppm on the same page at the same size (page width in device pixels).
	const px = Math.round(pageWidth * dpr);
	const times = [];
	for (let i = 0; i < 5; i++) {
		const t0 = process.hrtime.bigint();
		const r = spawnSync('pdftoppm', [
			'-f',
			'1',
			'-l',
			'1',
			'-scale-to-x',
			String(px),
			'-scale-to-y',
			'-1',
			'-png',
			fixture,
			join(work, 'p')
		]);
		if (r.status !== 0) throw new Error(`pdftoppm failed: ${r.stderr}`);
		times.push(Number(process.hrtime.bigint() - t0) / 1e6);
	}
	console.log(
		`pdftoppm, page 1 at ${px} px wide: median ${median(times).toFixed(0)} ms (${times.map((x) => x.toFixed(0)).join(', ')})`
	);
} finally {
	await app?.stop();
	await stopPids([xvfb.pid]);
	rmSync(work, { recursive: true, force: true });
}
