// Scrolling speed of the reader on two generated 300-page documents (the long folio and a dense two-column
// one), at 100 % and 300 %, beside a reference in the same run: the same pages drawn as plain canvases
// (no text layers, no marks, no app) in an element laid over the window, scrolled the same way.
// Figures: reading pace (120 px a frame) frame intervals, of a second pass over the first pages (the first
// pass is printed beside it), a fling through every page (one view a frame)
// until nothing is blank, find of a phrase on the last page until its highlight is painted, and PSS of
// the app's processes after the fling. Prints figures; asserts nothing.
import {
	childPids,
	launchApp,
	makeProfile,
	processTree,
	waitFor,
	stopPids,
	APP_ORIGIN
} from '../../tests/e2e/harness.mjs';
import {
	insertPaper,
	placePdf,
	waitForHome,
	readerPath,
	waitForReader,
	CTRL
} from '../../tests/e2e/reader-support.mjs';
import { makeLongPdf, makeManyPagesPdf } from '../../scripts/fixtures/long-pdf.mjs';
import { makeDensePdf } from '../../scripts/fixtures/dense-pdf.mjs';
import { pssMiB, startXvfb } from '../support.mjs';

const PAGES = 300;
const only = process.env.LUMORA_BENCH_FIXTURE;
/** Page counts of the documents of many small pages opened at the end. */
const MANY = (process.env.LUMORA_BENCH_MANY ?? '10000,100000').split(',').filter(Boolean).map(Number);

// In the page: 240 frames at 120 px a frame from the top of the scroller.
function readingPace(selector, done) {
	const vp = document.querySelector(selector);
	vp.scrollTop = 0;
	const gaps = [];
	let last = 0;
	let n = 0;
	const f = (t) => {
		if (last) gaps.push(t - last);
		last = t;
		if (n++ >= 240) {
			gaps.sort((a, b) => a - b);
			return done({ p50: gaps[gaps.length >> 1], p95: gaps[Math.floor(gaps.length * 0.95)] });
		}
		vp.scrollTop += 120;
		requestAnimationFrame(f);
	};
	setTimeout(() => requestAnimationFrame(f), 300);
}

// In the page: one view height a frame from top to bottom, then until no page in view lacks a drawn canvas
// and no stretch of the view taller than a gap between pages lacks a page box (the app keeps boxes only
// for the pages near the view).
function fling(selector, done) {
	const vp = document.querySelector(selector);
	vp.scrollTop = 0;
	const blank = () => {
		const r = vp.getBoundingClientRect();
		let n = 0;
		const spans = [];
		for (const w of vp.querySelectorAll('.pdf-page-wrap, .ref-page')) {
			const b = w.getBoundingClientRect();
			if (!(b.bottom > r.top && b.top < r.bottom) || getComputedStyle(w).visibility === 'hidden') continue;
			spans.push([b.top, b.bottom]);
			if (!w.querySelector('canvas')) n++;
		}
		spans.sort((a, b) => a[0] - b[0]);
		let y = r.top;
		for (const [top, bottom] of spans) {
			if (top - y > 30) n++;
			y = Math.max(y, bottom);
		}
		if (r.bottom - y > 30) n++;
		return n;
	};
	const t0 = performance.now();
	const step = () => {
		// A fling that takes five minutes is reported as not finished.
		if (performance.now() - t0 > 300000) return done({ ms: NaN });
		if (vp.scrollTop + vp.clientHeight >= vp.scrollHeight - 1) {
			const settle = () => {
				if (blank() > 0 && performance.now() - t0 < 300000) return requestAnimationFrame(settle);
				requestAnimationFrame(() => done({ ms: performance.now() - t0 }));
			};
			return requestAnimationFrame(settle);
		}
		vp.scrollTop += vp.clientHeight;
		requestAnimationFrame(step);
	};
	setTimeout(() => requestAnimationFrame(step), 300);
}

// In the page: the reference viewer over the app, from the document the reader has open, its pages the
// reader's CSS width, canvases drawn for pages within a view of the visible band and dropped beyond two.
function openReference(width, done) {
	const doc = [...(window.__lumoraPdfCache?.values() ?? [])].pop();
	if (!doc) return done({ error: 'no open document' });
	document.getElementById('ref-view')?.remove();
	// The app is taken out of the page meanwhile: only the reference is laid out and painted.
	for (const el of document.body.children) if (el instanceof HTMLElement) el.dataset.refDisplay = el.style.display;
	for (const el of document.body.children) if (el instanceof HTMLElement) el.style.display = 'none';
	const vp = document.createElement('div');
	vp.id = 'ref-view';
	Object.assign(vp.style, { position: 'fixed', inset: '0', overflow: 'auto', background: '#888', zIndex: 100000 });
	const col = document.createElement('div');
	Object.assign(col.style, {
		display: 'flex',
		flexDirection: 'column',
		alignItems: 'center',
		gap: '24px',
		padding: '16px'
	});
	vp.append(col);
	document.body.append(vp);
	doc.getPage(1).then(
		(first) => {
			const scale = width / first.getViewport({ scale: 1 }).width;
			const vpt = first.getViewport({ scale });
			const dpr = Math.min(2, Math.max(1, window.devicePixelRatio || 1));
			const pages = [];
			for (let p = 1; p <= doc.numPages; p++) {
				const el = document.createElement('div');
				el.className = 'ref-page';
				Object.assign(el.style, {
					position: 'relative',
					flex: 'none',
					background: '#fff',
					width: `${vpt.width}px`,
					height: `${vpt.height}px`
				});
				col.append(el);
				pages.push({ p, el, canvas: null, task: null });
			}
			const pitch = vpt.height + 24;
			// A dropped page gives back its pixels and its drawing data, as the app's view does.
			const release = (s) => {
				s.task?.cancel();
				s.canvas.width = s.canvas.height = 0;
				s.canvas.remove();
				s.canvas = null;
				void doc.getPage(s.p).then((page) => page.cleanup());
			};
			window.__refRelease = () => {
				for (const s of pages) if (s.canvas) release(s);
			};
			let queue = Promise.resolve();
			let frame = 0;
			const refresh = () => {
				frame = 0;
				const top = vp.scrollTop - 16;
				const h = vp.clientHeight;
				const lo = Math.max(0, Math.floor((top - h) / pitch));
				const hi = Math.min(pages.length - 1, Math.floor((top + 2 * h) / pitch));
				for (const s of pages) {
					if (s.canvas && (s.p - 1 < lo - 1 || s.p - 1 > hi + 1)) release(s);
				}
				for (let i = lo; i <= hi; i++) {
					const s = pages[i];
					if (s.canvas) continue;
					const c = document.createElement('canvas');
					c.width = Math.floor(vpt.width * dpr);
					c.height = Math.floor(vpt.height * dpr);
					Object.assign(c.style, { width: `${vpt.width}px`, height: `${vpt.height}px`, display: 'block' });
					s.canvas = c;
					s.el.append(c);
					queue = queue.then(async () => {
						if (s.canvas !== c) return;
						const page = await doc.getPage(s.p);
						s.task = page.render({
							canvasContext: c.getContext('2d'),
							canvas: c,
							viewport: page.getViewport({ scale }),
							transform: dpr !== 1 ? [dpr, 0, 0, dpr, 0, 0] : undefined
						});
						await s.task.promise.catch(() => {});
						s.task = null;
					});
				}
			};
			vp.addEventListener('scroll', () => (frame ||= requestAnimationFrame(refresh)), { passive: true });
			refresh();
			done({ ok: true });
		},
		(e) => done({ error: String(e) })
	);
}

// In the page: the find bar opened, the phrase typed and Enter pressed; the time from the Enter until the
// active highlight lies on the rendered words of the page in view, plus one frame to paint it.
function findLast(phrase, page, done) {
	window.dispatchEvent(new Event('lumora:open-search'));
	const vp = document.querySelector('.pdf-viewport');
	const t = setInterval(() => {
		const input = document.querySelector('input[aria-label="Find in PDF"]');
		if (!input) return;
		clearInterval(t);
		input.value = phrase;
		const t0 = performance.now();
		input.dispatchEvent(new Event('input', { bubbles: true }));
		input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
		const check = () => {
			const h = CSS.highlights.get('lumora-search-active');
			const range = h && [...h][0];
			const wrap = range?.startContainer?.parentElement?.closest('.pdf-page-wrap');
			const r = range?.getBoundingClientRect();
			const v = vp.getBoundingClientRect();
			if (wrap?.dataset.page === String(page) && r && r.width > 0 && r.top >= v.top && r.bottom <= v.bottom)
				return requestAnimationFrame(() => done({ ms: performance.now() - t0 }));
			if (performance.now() - t0 > 30000) return done({ ms: NaN });
			requestAnimationFrame(check);
		};
		check();
	}, 20);
}

// In the page: a click on a link to the paper until the header reads "Page 1 / N" and page 1 has its
// canvas drawn, plus one frame.
function openMany(id, pages, done) {
	// A link of the app's own, followed by its router as the sidebar's would be.
	const link = document.createElement('a');
	link.href = `/app/papers/${id}/reader`;
	document.body.append(link);
	const t0 = performance.now();
	link.click();
	link.remove();
	const tick = () => {
		const counter = document.querySelector('.reader-header .counter')?.textContent;
		const canvas = document.querySelector('.pdf-page-wrap[data-page="1"] canvas');
		if (
			counter === `Page 1 / ${pages}` &&
			canvas &&
			document.querySelector('.pdf-content')?.style.visibility !== 'hidden'
		)
			return requestAnimationFrame(() => done({ ms: performance.now() - t0 }));
		if (performance.now() - t0 > 120000) return done({ ms: NaN, counter });
		requestAnimationFrame(tick);
	};
	requestAnimationFrame(tick);
}

/** Runs an in-page measure that ends by calling its last argument; polled, as a fling can take minutes. */
async function measure(browser, fn, ...args) {
	await browser.execute(
		`window.__benchResult = null; (${fn.toString()}).apply(null, [...arguments, (r) => { window.__benchResult = r; }]);`,
		...args
	);
	let out = null;
	await waitFor(
		async () => {
			out = await browser.execute(() => window.__benchResult);
			return !!out;
		},
		{ timeout: 400000, interval: 250, what: fn.name }
	);
	return out;
}

const xvfb = startXvfb(150);
let app;
try {
	await xvfb.ready();
	const dirs = makeProfile('bench-reader-speed');
	const fixtures = [];
	for (const [name, make] of [
		['long folio', makeLongPdf],
		['dense two-column', makeDensePdf]
	]) {
		if (only && !name.startsWith(only)) continue;
		fixtures.push({ name, id: placePdf(dirs, await make(PAGES)) });
	}
	app = await launchApp({ name: 'bench-reader-speed', dirs });
	const { browser } = app;
	await browser.setTimeout({ script: 400000 });
	await waitForHome(app);
	const appPid = childPids(app.driverPid)[0];
	for (const f of fixtures) await insertPaper(browser, { id: f.id, title: f.name, pages: PAGES });
	// Each count twice: every page in the root's one array, and a balanced page tree. pdf.js walks the
	// root's array to find a page, so the first shape costs it time in proportion to the pages.
	const many = [];
	for (const n of MANY)
		for (const [shape, fanout] of [
			['one array', 0],
			['balanced tree', 32]
		]) {
			const mid = placePdf(dirs, await makeManyPagesPdf(n, { fanout }));
			await insertPaper(browser, { id: mid, title: `${n} small pages`, pages: n });
			many.push({ n, id: mid, shape });
		}
	const fmt = (x) => (Number.isFinite(x) ? x.toFixed(0) : 'n/a');
	/** The reference's reading pace at 100 % on the first 300-page document, set beside the many-page figures. */
	let refPace = null;
	for (const f of fixtures) {
		for (const zoomSteps of [0, 7]) {
			await browser.url(APP_ORIGIN + readerPath(f.id));
			await waitForReader(app, f.id, { timeout: 60000 });
			await new Promise((r) => setTimeout(r, 1500));
			for (let i = 0; i < zoomSteps; i++) await browser.keys([CTRL, '=']);
			if (zoomSteps) await browser.keys([CTRL]);
			const label = await browser.execute(() => document.querySelector('[aria-label="Reset zoom"]').textContent);
			await new Promise((r) => setTimeout(r, zoomSteps ? 8000 : 1500));
			// Two passes over the same pages: the first right after opening, while the document's text is
			// still read in the background and the engine meets the drawing code for the first time.
			const first = await measure(browser, readingPace, '.pdf-viewport');
			const pace = await measure(browser, readingPace, '.pdf-viewport');
			const fl = await measure(browser, fling, '.pdf-viewport');
			await new Promise((r) => setTimeout(r, 1500));
			const pss = pssMiB(processTree(appPid));
			const find = await measure(browser, findLast, `marker of page ${PAGES} in`, PAGES);
			await browser.keys(['Escape']);
			console.log(
				`${f.name} at ${label}: reading pace p50/p95 ${fmt(pace.p50)}/${fmt(pace.p95)} ms ` +
					`(first pass ${fmt(first.p50)}/${fmt(first.p95)}); fling ${fmt(fl.ms)} ms` +
					`${Number.isFinite(fl.ms) ? '' : ' (not done in 300 s)'}; find on page ${PAGES} ${fmt(find.ms)} ms (target <= 300); ` +
					`PSS after fling ${fmt(pss)} MiB`
			);
			const width = await browser.execute(() => document.querySelector('.pdf-page-wrap').getBoundingClientRect().width);
			const ref = await measure(browser, openReference, width);
			if (ref.error) throw new Error(ref.error);
			await new Promise((r) => setTimeout(r, 1500));
			const rfirst = await measure(browser, readingPace, '#ref-view');
			const rpace = await measure(browser, readingPace, '#ref-view');
			const rfl = await measure(browser, fling, '#ref-view');
			if (!zoomSteps && !refPace) refPace = { ...rpace, name: f.name };
			await browser.execute(() => {
				window.__refRelease?.();
				document.getElementById('ref-view')?.remove();
				for (const el of document.body.children)
					if (el instanceof HTMLElement) el.style.display = el.dataset.refDisplay ?? '';
			});
			console.log(
				`  reference (plain canvases) at ${label}: reading pace p50/p95 ${fmt(rpace.p50)}/${fmt(rpace.p95)} ms ` +
					`(first pass ${fmt(rfirst.p50)}/${fmt(rfirst.p95)}) ` +
					`(target for the app's p95 <= ${fmt(1.25 * rpace.p95)}); fling ${fmt(rfl.ms)} ms (target <= ${fmt(1.5 * rfl.ms)})`
			);
		}
	}
	for (const { n, id, shape } of many) {
		await browser.url(`${APP_ORIGIN}/app/home`);
		await waitForHome(app);
		const open = await measure(browser, openMany, id, n);
		if (open.error) throw new Error(open.error);
		await new Promise((r) => setTimeout(r, 1500));
		const pace = await measure(browser, readingPace, '.pdf-viewport');
		const pss = pssMiB(processTree(appPid));
		const beside = refPace
			? ` (reference on the ${refPace.name} at 100 %: ${fmt(refPace.p50)}/${fmt(refPace.p95)} ms)`
			: ' (no reference: run with a 300-page document for one)';
		console.log(
			`${n} small pages (${shape}): click to "Page 1 / ${n}" with page 1 drawn ${fmt(open.ms)} ms (target <= 2000); ` +
				`reading pace p50/p95 ${fmt(pace.p50)}/${fmt(pace.p95)} ms${beside}; PSS ${fmt(pss)} MiB`
		);
	}
} finally {
	await app?.stop();
	await stopPids([xvfb.pid]);
}
