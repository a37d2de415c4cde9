// The library page in the real window over 10,000 papers in 100 folders: from the click on the
// sidebar's Library link to the page being interactive, at the top level and in a folder of 1,000
// papers, and a switch between cards and rows; the web process's memory alongside.
// Prints figures; asserts nothing.
import { readFileSync, rmSync } from 'node:fs';
import { APP_ORIGIN, launchApp, makeProfile, processTree, stopPids, waitFor } from '../../tests/e2e/harness.mjs';
import { solidPng } from '../../scripts/fixtures/pdfs.mjs';
import { startXvfb, median, lumoraBin } from '../support.mjs';

const RUNS = Number(process.env.LUMORA_BENCH_RUNS || 5);
const PAPERS = 10000;
const FOLDERS = 100;
const BIG = 1000;
const COVERS = 60;
// The page draws a large folder a few screens (36 items) at a time.
const FIRST = 36;

const realBin = lumoraBin();

const ms = (x) => `${x.toFixed(0)} ms`;
const list = (xs) => xs.map((x) => x.toFixed(0)).join(', ');

/** Resident memory of the app's web content process, in MiB. */
function webProcessRss(app) {
	for (const pid of processTree(app.driverPid)) {
		try {
			if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
			const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
			if (m) return Number(m[1]) / 1024;
		} catch {
			// gone meanwhile
		}
	}
	return NaN;
}

// Runs in the page: starts the action, then watches every frame until the page shows `expect` items;
// "painted" is the frame after that, "interactive" the moment the main thread has then stayed free of
// any task longer than 50 ms for 100 ms (timers 10 ms apart, none late by more than 50 ms).
function measure(action, expect, done) {
	const shown = {
		library: '.library .folder-card, .library .paper-card, .library .folder-row, .library .paper-row',
		rows: '.library .folder-row, .library .paper-row',
		cards: '.library .folder-card, .library .paper-card'
	}[action];
	const count = () => document.querySelectorAll(shown).length;
	const t0 = performance.now();
	const out = { rendered: 0, painted: 0, interactive: 0, items: 0, longest: 0 };
	const quiet = (since) => {
		let last = performance.now();
		let calm = last;
		const tick = () => {
			const now = performance.now();
			const late = now - last - 10;
			out.longest = Math.max(out.longest, late);
			if (late > 50) calm = now;
			last = now;
			if (now - calm >= 100) {
				out.interactive = calm - t0;
				done(out);
			} else if (now - since > 20000) {
				out.interactive = NaN;
				done(out);
			} else setTimeout(tick, 10);
		};
		setTimeout(tick, 10);
	};
	const frame = () => {
		const n = count();
		if (n >= expect) {
			out.items = n;
			out.rendered = performance.now() - t0;
			requestAnimationFrame(() => {
				out.painted = performance.now() - t0;
				quiet(performance.now());
			});
		} else if (performance.now() - t0 > 30000) done({ failed: `only ${n} of ${expect} items` });
		else requestAnimationFrame(frame);
	};
	const actions = {
		library: () => document.querySelector('aside.sidebar a.nav-item[href="/app/library"]').click(),
		rows: () => document.querySelector('[aria-label="Library view"] button[title="Row view"]').click(),
		cards: () => document.querySelector('[aria-label="Library view"] button[title="Card view"]').click()
	};
	actions[action]();
	requestAnimationFrame(frame);
}

const xvfb = startXvfb(200);
process.env.GSETTINGS_BACKEND = 'memory';
const dirs = makeProfile('bench-library');
let app;
try {
	await xvfb.ready();
	app = await launchApp({ name: 'bench-library', dirs, binary: realBin });
	const { browser } = app;
	await waitFor(() => browser.execute(() => !!document.querySelector('aside.sidebar .nav-item')).catch(() => false), {
		timeout: 20000,
		what: 'the frame'
	});

	// 100 folders: the first holds 1,000 papers, the other 99 hold 90 each, 90 stay at the top level.
	const cover = Array.from(solidPng(560, 363, [120, 150, 130]));
	const seeded = await browser.executeAsync(
		(papers, folders, big, covers, cover, done) => {
			const call = (cmd, args) => window.__LUMORA_IPC__.invoke(cmd, JSON.stringify(args));
			const exec = (sql, params = []) => call('db_execute', { sql, params });
			(async () => {
				const base = Math.floor(Date.now() / 1000) - 86400;
				await exec('begin');
				const frows = [];
				for (let f = 0; f < folders; f++)
					frows.push([`bench-f${f}`, 'local-default', `Folder ${String(f).padStart(3, '0')}`, base, base]);
				await exec(
					`insert into folder (id, user_id, name, created_at, updated_at) values ${frows.map(() => '(?,?,?,?,?)').join(',')}`,
					frows.flat()
				);
				const ids = [];
				for (let start = 0; start < papers; start += 500) {
					const rows = [];
					for (let p = start; p < Math.min(papers, start + 500); p++) {
						const id = `00000000-0000-4000-8000-${String(p).padStart(12, '0')}`;
						ids.push(id);
						const folder = p < big ? 'bench-f0' : p < papers - 90 ? `bench-f${1 + ((p - big) % (folders - 1))}` : null;
						rows.push([
							id,
							'local-default',
							folder,
							`A study of subject ${p}: methods, results and their limits`,
							p % 3 ? null : `Subject ${p}`,
							`Venue ${p % 40}`,
							1990 + (p % 35),
							base - p * 60,
							base - p * 60
						]);
					}
					await exec(
						'insert into paper (id, user_id, folder_id, title, short_title, venue, year, created_at, updated_at) values ' +
							rows.map(() => '(?,?,?,?,?,?,?,?,?)').join(','),
						rows.flat()
					);
				}
				await exec('commit');
				// Covers for the newest papers of the big folder and of the first folders' previews.
				for (const id of ids.slice(0, covers)) await call('paper_store_cover', { paperId: id, bytes: cover });
				for (let p = big; p < big + 3 * (folders - 1); p++)
					await call('paper_store_cover', { paperId: ids[p], bytes: cover });
				return { papers: ids.length };
			})().then(done, (e) => done({ failed: String(e) }));
		},
		PAPERS,
		FOLDERS,
		BIG,
		COVERS,
		cover
	);
	if (seeded.failed) throw new Error(`seeding failed: ${seeded.failed}`);
	// A full load reads the large library into the app layout once; page changes after it do not reload it.
	await browser.url(APP_ORIGIN + '/app/home');
	await waitFor(
		() =>
			browser.execute(() => document.querySelector('a.nav-item[href="/app/library"] .badge')?.textContent === '10001'),
		{
			timeout: 30000,
			what: 'the large library in the frame'
		}
	);
	console.log(
		`library page over ${PAPERS + 1} papers (the sample too) in ${FOLDERS} folders; ${RUNS} runs each, medians`
	);
	console.log(
		'times from the click (sidebar link or view button) to: all items in the DOM, the next frame painted, and'
	);
	console.log('interactive (the main thread then free of any task over 50 ms for 100 ms); memory: web process RSS');
	const home = webProcessRss(app);

	const goHome = async () => {
		await browser.execute(() => document.querySelector('aside.sidebar a.nav-item[href="/app/home"]').click());
		await waitFor(
			() => browser.execute(() => location.pathname === '/app/home' && !document.querySelector('.library')),
			{ what: 'home' }
		);
		await new Promise((r) => setTimeout(r, 300));
	};
	const scenario = async (label, cwd, view, expect) => {
		const runs = [];
		let rss = NaN;
		for (let i = 0; i < RUNS + 1; i++) {
			await goHome();
			await browser.execute(
				(cwd, view) => {
					localStorage.setItem('lumora:library-cwd', cwd);
					localStorage.setItem('lumora:library-view', view);
				},
				cwd,
				view
			);
			const r = await browser.executeAsync(measure, 'library', expect);
			if (r.failed) throw new Error(`${label}: ${r.failed}`);
			// The first run warms the route's code; it is not counted.
			if (i > 0) runs.push(r);
			await new Promise((r) => setTimeout(r, 500));
			rss = webProcessRss(app);
		}
		const med = (k) => median(runs.map((r) => r[k]));
		console.log(
			`${label} (${runs[0].items} items): DOM ${ms(med('rendered'))}, painted ${ms(med('painted'))}, ` +
				`interactive ${ms(med('interactive'))} (runs ${list(runs.map((r) => r.interactive))}; longest task ${ms(med('longest'))}); ` +
				`web process ${rss.toFixed(0)} MiB`
		);
		return runs;
	};

	await scenario('top level, cards', 'root', 'cards', FIRST);
	await scenario('folder of 1,000 papers, cards', 'bench-f0', 'cards', FIRST);
	await scenario('folder of 1,000 papers, rows', 'bench-f0', 'rows', FIRST);

	// Switching views in the big folder.
	const switches = { rows: [], cards: [] };
	for (let i = 0; i < RUNS; i++) {
		for (const to of ['rows', 'cards']) {
			const r = await browser.executeAsync(measure, to, FIRST);
			if (r.failed) throw new Error(`switch to ${to}: ${r.failed}`);
			switches[to].push(r);
			await new Promise((r) => setTimeout(r, 300));
		}
	}
	for (const to of ['rows', 'cards']) {
		const runs = switches[to];
		console.log(
			`switch to ${to} in the folder of 1,000: painted ${ms(median(runs.map((r) => r.painted)))}, ` +
				`interactive ${ms(median(runs.map((r) => r.interactive)))} (runs ${list(runs.map((r) => r.interactive))})`
		);
	}
	// Scrolling the big folder to its end: every step adds a screenful; the longest task shows the jank.
	for (const view of ['cards', 'rows']) {
		await browser.execute(
			(view) =>
				document
					.querySelector(`[aria-label="Library view"] button[title="${view === 'rows' ? 'Row' : 'Card'} view"]`)
					.click(),
			view
		);
		await new Promise((r) => setTimeout(r, 300));
		const scrolled = await browser.executeAsync((total, done) => {
			const scroller = document.querySelector('.library').closest('main');
			scroller.scrollTop = 0;
			const count = () => document.querySelectorAll('.library .paper-card, .library .paper-row').length;
			const t0 = performance.now();
			let last = t0;
			let longest = 0;
			let steps = 0;
			const tick = () => {
				const now = performance.now();
				longest = Math.max(longest, now - last - 16);
				last = now;
				if (count() >= total) return done({ ms: now - t0, longest, steps });
				if (now - t0 > 60000) return done({ failed: `${count()} of ${total}` });
				scroller.scrollTop += 900;
				steps++;
				setTimeout(tick, 16);
			};
			setTimeout(tick, 16);
		}, BIG);
		if (scrolled.failed) throw new Error(`scrolling: ${scrolled.failed}`);
		console.log(
			`scrolling the folder of 1,000 in ${view} to its end (900 px every 16 ms): all drawn after ${ms(scrolled.ms)}, ` +
				`longest task ${ms(scrolled.longest)}; web process ${webProcessRss(app).toFixed(0)} MiB`
		);
		await browser.execute(() => (document.querySelector('.library').closest('main').scrollTop = 0));
	}

	console.log(
		`web process RSS: ${home.toFixed(0)} MiB on the home page with the library loaded, ${webProcessRss(app).toFixed(0)} MiB after the runs`
	);
	console.log('target: the folder of 1,000 papers interactive within 300 ms');
} finally {
	await app?.stop();
	await stopPids([xvfb.pid]);
	rmSync(dirs.root, { recursive: true, force: true });
}
