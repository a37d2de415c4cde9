// Discovery in the real window: the citation network of 5 seeds built
// against services that answer at once (the app's own cost: merging,
// scoring, layout to the first settle), beside the same requests sent bare
// from the page in the same run; and the graph's frame rate while a node is
// dragged in a network of 150 nodes, beside the idle page's frame rate.
// Prints figures; asserts nothing.
import { existsSync } from 'node:fs';
import { launchApp, stopPids, waitFor, APP_ORIGIN } from '../../tests/e2e/harness.mjs';
import { startCrossref } from '../../tests/fakes/crossref.mjs';
import { startOpenAlex, work } from '../../tests/fakes/openalex.mjs';
import { startXvfb, median } from '../support.mjs';

const RUNS = Number(process.env.LUMORA_BENCH_RUNS || 7);
const SEEDS = 5;
const DRAG_MS = 3000;

if (!process.env.LUMORA_BIN || !existsSync(process.env.LUMORA_BIN)) {
	console.error(`no lumora executable at "${process.env.LUMORA_BIN || ''}" (a test build with -DLUMORA_AUTOMATION=ON)`);
	process.exit(2);
}

const fmt = (x) => x.toFixed(0);

// Five seeds, each with 9 references and 20 citers of its own (145
// neighbours in all); citers also cite some of their seed's references.
const works = [];
const hits = [];
for (let s = 1; s <= SEEDS; s++) {
	const refs = Array.from({ length: 9 }, (_, i) => s * 1000 + i);
	works.push(
		work(s, { doi: `https://doi.org/10.5555/s${s}`, title: `Bench seed ${s}`, references: refs, cited_by_count: 500 })
	);
	refs.forEach((n, i) => works.push(work(n, { title: `Reference ${s}.${i}`, cited_by_count: 100 + 300 * i })));
	for (let i = 0; i < 20; i++) {
		works.push(
			work(s * 1000 + 100 + i, { title: `Citer ${s}.${i}`, references: [s, refs[i % 9]], cited_by_count: 10 * i })
		);
	}
	hits.push({
		type: 'journal-article',
		DOI: `10.5555/s${s}`,
		title: [`Bench seed ${s}`],
		author: [{ given: 'B', family: 'Ench' }],
		issued: { 'date-parts': [[2020]] }
	});
}

const xvfb = startXvfb(300);
let app;
let crossref;
let openalex;
try {
	await xvfb.ready();
	crossref = await startCrossref({ port: 47804, works: hits });
	openalex = await startOpenAlex({ port: 47806, works });
	app = await launchApp({ name: 'bench-discover' });
	const { browser } = app;
	const page = (fn, ...args) => browser.execute(fn, ...args);
	await browser.url(`${APP_ORIGIN}/app/discover`);
	await waitFor(() => page(() => !!document.querySelector('input[aria-label="Search papers"]')), {
		timeout: 20000,
		what: 'the page'
	});
	const box = await browser.$('input[aria-label="Search papers"]');
	await box.setValue('bench seed');
	await browser.keys('Enter');
	await waitFor(() => page(() => document.querySelectorAll('.card .pick').length === 5), { what: 'the results' });
	await page(() => document.querySelectorAll('.card .pick').forEach((b) => b.click()));

	// From the click on "Build network" to the network on screen (the graph
	// appears) and to the first settle (the view is fitted: the drawing's
	// transform leaves its initial value), seen frame by frame in the page.
	const timedBuild = () =>
		browser.executeAsync((done) => {
			const build = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Build network');
			const t0 = performance.now();
			let shown = null;
			const watch = () => {
				const g = document.querySelector('.graph svg > g');
				if (g && shown === null) shown = performance.now();
				if (g && g.getAttribute('transform') !== 'translate(0,0) scale(1)') {
					done({
						shown: shown - t0,
						settled: performance.now() - t0,
						nodes: document.querySelectorAll('g.node').length
					});
					return;
				}
				if (performance.now() - t0 > 20000) return done(null);
				requestAnimationFrame(watch);
			};
			build.click();
			requestAnimationFrame(watch);
		});
	const closeOverlay = () => page(() => document.querySelector('.overlay .close').click());

	const builds = [];
	let requests = [];
	for (let i = 0; i < RUNS + 1; i++) {
		openalex.reset();
		const r = await timedBuild();
		if (!r) throw new Error('the network did not settle');
		if (i > 0) builds.push(r);
		requests = openalex.log.map((l) => ({
			path: l.path,
			query: l.query,
			list: l.params.some(([k]) => k === 'filter')
		}));
		await closeOverlay();
		await waitFor(() => page(() => !document.querySelector('.overlay')), { what: 'the overlay to close' });
	}

	// Reference: the same requests from the page, in the builder's two rounds, four at a time.
	const base = `http://127.0.0.1:${openalex.port}`;
	const refs = [];
	for (let i = 0; i < RUNS + 1; i++) {
		const ms = await browser.executeAsync(
			(base, requests, done) => {
				const run = async (urls) => {
					const queue = [...urls];
					const worker = async () => {
						while (queue.length) {
							const u = queue.shift();
							await (await fetch(base + u, { headers: { accept: 'application/json' } })).json();
						}
					};
					await Promise.all([worker(), worker(), worker(), worker()]);
				};
				const t0 = performance.now();
				run(requests.filter((r) => !r.list).map((r) => r.path + r.query))
					.then(() => run(requests.filter((r) => r.list).map((r) => r.path + r.query)))
					.then(
						() => done(performance.now() - t0),
						() => done(null)
					);
			},
			base,
			requests
		);
		if (i > 0 && ms != null) refs.push(ms);
	}
	const shown = median(builds.map((b) => b.shown));
	const settled = median(builds.map((b) => b.settled));
	const ref = median(refs);
	console.log(
		`network of ${SEEDS} seeds (${builds[0].nodes} nodes, ${requests.length} requests): median ${fmt(settled)} ms from the click to the first settle ` +
			`(runs ${builds.map((b) => fmt(b.settled)).join(', ')} ms)`
	);
	console.log(`  on screen after ${fmt(shown)} ms; the layout to its first settle ${fmt(settled - shown)} ms`);
	console.log(
		`  reference, the same requests sent bare from the page: median ${fmt(ref)} ms (runs ${refs.map(fmt).join(', ')} ms)`
	);
	console.log(`  app's own cost (merging, scoring, drawing, layout): ${fmt(settled - ref)} ms (target <= 500 ms)`);

	// 150 nodes: the 5 seeds and all 145 neighbours, after "Show more" until nothing is hidden.
	await timedBuild();
	while (await page(() => !!document.querySelector('.stage .more'))) {
		await page(() => document.querySelector('.stage .more').click());
		await waitFor(
			() => page(() => !document.querySelector('.overlay .spinner') && !!document.querySelector('.graph')),
			{
				timeout: 20000,
				what: 'the rebuilt network'
			}
		);
	}
	await waitFor(
		() => page(() => document.querySelector('.graph svg > g')?.getAttribute('transform') !== 'translate(0,0) scale(1)'),
		{
			timeout: 20000,
			what: 'the big network to settle'
		}
	);
	await new Promise((r) => setTimeout(r, 500));
	const counts = await page(() => ({
		nodes: document.querySelectorAll('g.node').length,
		edges: document.querySelectorAll('.graph line').length
	}));

	// Frame rate: pointer moves on every animation frame, the node following
	// in a circle; beside it the idle page's frame rate for as long.
	const frames = (drag, ms) =>
		browser.executeAsync(
			(drag, ms, done) => {
				const svg = document.querySelector('.graph svg');
				const disc = [...document.querySelectorAll('g.node.role-descendant circle.disc')]
					.at(-1)
					.getBoundingClientRect();
				const cx = disc.x + disc.width / 2;
				const cy = disc.y + disc.height / 2;
				const opts = (x, y) => ({
					bubbles: true,
					pointerId: 7,
					button: 0,
					buttons: 1,
					isPrimary: true,
					clientX: x,
					clientY: y
				});
				if (drag) svg.dispatchEvent(new PointerEvent('pointerdown', opts(cx, cy)));
				const stamps = [];
				const t0 = performance.now();
				const step = (now) => {
					stamps.push(now);
					const t = now - t0;
					if (drag) {
						const a = t / 400;
						svg.dispatchEvent(new PointerEvent('pointermove', opts(cx + 60 * Math.sin(a), cy + 60 - 60 * Math.cos(a))));
					}
					if (t < ms) requestAnimationFrame(step);
					else {
						if (drag) svg.dispatchEvent(new PointerEvent('pointerup', opts(cx, cy)));
						const gaps = stamps
							.slice(1)
							.map((s, i) => s - stamps[i])
							.sort((a, b) => a - b);
						done({
							fps: ((stamps.length - 1) * 1000) / (stamps.at(-1) - stamps[0]),
							p95: gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.95))],
							max: gaps.at(-1)
						});
					}
				};
				requestAnimationFrame(step);
			},
			drag,
			ms
		);
	const idle = await frames(false, DRAG_MS);
	const drag = await frames(true, DRAG_MS);
	const pinned = await page(() => document.querySelectorAll('circle.ring').length);
	console.log(
		`dragging a node in a network of ${counts.nodes} nodes and ${counts.edges} links: ${drag.fps.toFixed(1)} frames/s ` +
			`(frame gap p95 ${drag.p95.toFixed(1)} ms, max ${drag.max.toFixed(1)} ms; target >= 50 frames/s)`
	);
	console.log(
		`  reference, the idle page in the same window: ${idle.fps.toFixed(1)} frames/s (p95 ${idle.p95.toFixed(1)} ms); ` +
			`${pinned === 1 ? 'the dragged node ended pinned' : `pinned rings: ${pinned}`}`
	);
} finally {
	await app?.stop();
	await crossref?.close();
	await openalex?.close();
	await stopPids([xvfb.pid]);
}
