// The app frame in the real window: cold and warm start to the sidebar
// showing the sample paper, and the app layout's load over a large library.
// Prints figures; asserts nothing.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, makeProfile, stopPids, waitFor } from '../../tests/e2e/harness.mjs';
import { startXvfb, median, lumoraBin } from '../support.mjs';

const RUNS = Number(process.env.LUMORA_BENCH_RUNS || 5);
const PAPERS = 10000;
const FOLDERS = 100;
const LOAD_RUNS = 15;

const realBin = lumoraBin();

const ms = (x) => `${x.toFixed(0)} ms`;
const ms1 = (x) => `${x.toFixed(1)} ms`;
const list = (xs, f = (x) => x.toFixed(0)) => xs.map(f).join(', ');

// The driver starts the app itself; a wrapper in front of the executable
// stamps the moment of the spawn (bash's clock, no fork) and then execs
// the app in the same process.
const work = mkdtempSync(join(tmpdir(), 'lumora-bench-app-'));
const wrapper = join(work, 'lumora-stamped');
writeFileSync(
	wrapper,
	`#!/bin/bash\nprintf '%s' "$EPOCHREALTIME" > "$LUMORA_BENCH_SPAWN_MARK"\nexec ${JSON.stringify(realBin)} "$@"\n`
);
chmodSync(wrapper, 0o755);

// Run in the page on every poll. The first call in the final document
// starts a per-frame check; the frame in which the sidebar first holds the
// sample paper (Reader entry linking to it, Library count 1) is "seen", the
// next animation frame, after that frame was drawn, is "painted". When the
// sidebar is already there at the first look, only that look's time is known.
function pollSidebar() {
	const now = performance.timeOrigin + performance.now();
	const ready = () => {
		const reader = document.querySelector('aside.sidebar a.nav-item[href^="/app/papers/"]');
		const badge = document.querySelector('aside.sidebar a.nav-item[href="/app/library"] .badge');
		return !!reader && badge?.textContent?.trim() === '1';
	};
	const result = () => {
		const nav = performance.getEntriesByType('navigation')[0];
		const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
		return {
			...window.__benchSidebar,
			fcp: fcp ? performance.timeOrigin + fcp.startTime : null,
			navStart: performance.timeOrigin,
			domReady: nav ? performance.timeOrigin + nav.domContentLoadedEventEnd : null
		};
	};
	if (window.__benchSidebar) return result();
	// Once the check runs, it decides: the DOM may change between frames,
	// before this look, but it counts when it reaches a frame.
	if (window.__benchWatching) return 'watching';
	if (ready()) {
		window.__benchSidebar = { late: true, seen: now, painted: now };
		return result();
	}
	if (!window.__benchWatching && location.protocol === 'lumora:') {
		window.__benchWatching = true;
		const tick = () => {
			if (!ready()) return requestAnimationFrame(tick);
			const seen = performance.timeOrigin + performance.now();
			requestAnimationFrame(() => {
				window.__benchSidebar = { late: false, seen, painted: performance.timeOrigin + performance.now() };
			});
		};
		requestAnimationFrame(tick);
		return 'watching';
	}
	return null;
}

// The page load strategy "none": the driver's scripts then run while the
// page is still loading instead of waiting for its load event, so the
// per-frame check is in place before the frame appears.
const launchBenchApp = ({ dirs, env }) =>
	launchApp({
		name: 'bench-app',
		dirs,
		env,
		binary: wrapper,
		capabilities: { pageLoadStrategy: 'none' },
		waitForBridge: false
	});

async function timedStart(dirs, { quiet = false } = {}) {
	const mark = join(dirs.root, 'spawned-at');
	rmSync(mark, { force: true });
	const app = await launchBenchApp({ dirs, env: { LUMORA_BENCH_SPAWN_MARK: mark } });
	const session = Date.now();
	try {
		// Quiet: no look at all until the start is long over; only the
		// page's own paint timing is read then.
		if (quiet) await new Promise((res) => setTimeout(res, 3000));
		// Quick looks until the check is in the page, then rare ones, so
		// the driver's calls take little from the page while it starts.
		const end = Date.now() + 30000;
		let result = null;
		while (!result) {
			if (Date.now() > end) throw new Error('timed out waiting for the sidebar with the sample paper');
			const r = await app.browser.execute(pollSidebar).catch(() => null);
			if (r && typeof r === 'object') result = r;
			else await new Promise((res) => setTimeout(res, r === 'watching' ? 100 : 2));
		}
		const spawned = Number(readFileSync(mark, 'utf8').replace(',', '.')) * 1000;
		return {
			app,
			painted: result.painted - spawned,
			seen: result.seen - spawned,
			late: result.late,
			fcp: result.fcp ? result.fcp - spawned : null,
			navStart: result.navStart - spawned,
			domReady: result.domReady ? result.domReady - spawned : null,
			session: session - spawned
		};
	} catch (err) {
		await app.stop();
		throw err;
	}
}

function reportStarts(label, runs) {
	const late = runs.filter((r) => r.late).length;
	const fcps = runs.map((r) => r.fcp).filter((x) => x != null);
	console.log(
		`${label}: median ${ms(median(runs.map((r) => r.painted)))} to the sidebar painted with the sample paper ` +
			`(runs ${list(runs.map((r) => r.painted))} ms; target <= 1000 ms)`
	);
	console.log(
		`  medians from spawn: first frame drawing it ${ms(median(runs.map((r) => r.seen)))}, ` +
			`first contentful paint ${fcps.length ? ms(median(fcps)) : 'not reported'}, ` +
			`driver session up ${ms(median(runs.map((r) => r.session)))}, ` +
			`page navigation start ${ms(median(runs.map((r) => r.navStart)))}, ` +
			`DOMContentLoaded ${ms(median(runs.map((r) => r.domReady ?? NaN)))}` +
			`${late ? `; in ${late} run(s) it was there at the driver's first look (upper bound)` : ''}`
	);
}

// ---------------------------------------------------------------- starts

const xvfb = startXvfb(200);
process.env.GSETTINGS_BACKEND = 'memory';
const profiles = [];
let app;
try {
	await xvfb.ready();
	console.log('start: from the spawn of the executable (stamped by a bash wrapper that execs it) to the animation');
	console.log('frame after the first frame whose DOM holds the sidebar with the sample paper (checked by the page');
	console.log("on every frame, installed at the driver's first look); the app is started by WebKitWebDriver, files");
	console.log('in the page cache; cold = fresh data directory.');

	const cold = [];
	const warm = [];
	for (let i = 0; i < RUNS; i++) {
		const dirs = makeProfile('bench-app');
		profiles.push(dirs.root);
		const first = await timedStart(dirs);
		cold.push(first);
		await first.app.stop();
		const second = await timedStart(dirs);
		warm.push(second);
		await second.app.stop();
	}
	reportStarts('cold start (fresh data, first start: database created, sample seeded)', cold);
	reportStarts('warm start (second start on the same data)', warm);

	// The same cold start with the driver silent while the app starts.
	const quiet = [];
	for (let i = 0; i < RUNS; i++) {
		const dirs = makeProfile('bench-app');
		profiles.push(dirs.root);
		const run = await timedStart(dirs, { quiet: true });
		quiet.push(run.fcp);
		await run.app.stop();
	}
	const quietFcp = quiet.filter((x) => x != null);
	console.log(
		`cold start, driver silent during the start: first contentful paint (the sidebar frame above) median ` +
			`${quietFcp.length ? ms(median(quietFcp)) : 'not reported'} (runs ${list(quietFcp)} ms)`
	);

	// ------------------------------------------------------------ large library
	const dirs = makeProfile('bench-app-load');
	profiles.push(dirs.root);
	({ app } = await timedStart(dirs));
	const { browser } = app;

	const seeded = await browser.executeAsync(
		(papers, folders, done) => {
			const call = (cmd, args) => window.__LUMORA_IPC__.invoke(cmd, JSON.stringify(args));
			const exec = (sql, params = []) => call('db_execute', { sql, params });
			(async () => {
				const t0 = performance.now();
				const base = Math.floor(Date.now() / 1000) - 86400;
				await exec('begin');
				try {
					const frows = [];
					for (let f = 0; f < folders; f++) {
						// A quarter of the folders sit inside one of the first ten.
						const parent = f >= 10 && f % 4 === 0 ? `bench-f${f % 10}` : null;
						frows.push([`bench-f${f}`, 'local-default', parent, `Folder ${f}`, base, base + f]);
					}
					await exec(
						`insert into folder (id, user_id, parent_id, name, created_at, updated_at) values ${frows.map(() => '(?,?,?,?,?,?)').join(',')}`,
						frows.flat()
					);
					const batch = 500;
					for (let start = 0; start < papers; start += batch) {
						const rows = [];
						for (let p = start; p < Math.min(papers, start + batch); p++) {
							rows.push([
								`bench-p${p}`,
								'local-default',
								p % 5 === 0 ? null : `bench-f${p % folders}`,
								`A study of subject ${p}: methods, results and their limits`,
								p % 3 === 0 ? `Subject ${p}` : null,
								`Venue ${p % 40}`,
								1990 + (p % 35),
								8 + (p % 30),
								`bench/${p}.pdf`,
								'complete',
								base - p * 60,
								base - p * 60
							]);
						}
						await exec(
							'insert into paper (id, user_id, folder_id, title, short_title, venue, year, pages, pdf_url, extraction_status, created_at, updated_at) values ' +
								rows.map(() => '(?,?,?,?,?,?,?,?,?,?,?,?)').join(','),
							rows.flat()
						);
					}
					await exec('commit');
				} catch (e) {
					await exec('rollback').catch(() => {});
					throw e;
				}
				const counts = await call('db_query', {
					sql: "select (select count(*) from paper where user_id = 'local-default'), (select count(*) from folder where user_id = 'local-default')",
					params: []
				});
				return { ms: performance.now() - t0, papers: counts[0][0], folders: counts[0][1] };
			})().then(done, (e) => done({ failed: String(e) }));
		},
		PAPERS,
		FOLDERS
	);
	if (seeded.failed) throw new Error(`inserting the library failed: ${seeded.failed}`);
	console.log(
		`large library: ${seeded.papers} papers and ${seeded.folders} folders in the database ` +
			`(inserted through db_execute in one transaction, ${ms(seeded.ms)})`
	);

	// The layout's own load function and the router's invalidateAll, both
	// taken from the running app's modules (same module instances, same
	// database client). The load is the app layout node's universal load;
	// invalidateAll is the binding the layout hands to its frame extensions.
	const loads = await browser.executeAsync((runs, done) => {
		(async () => {
			const appEntry = document.querySelector('link[href*="/entry/app."]')?.href;
			if (!appEntry) throw new Error('no app entry in the document');
			const kit = await import(appEntry);
			const layoutIds = kit.dictionary['/app/home'][1];
			const layoutIndex = layoutIds[layoutIds.length - 1];
			const layoutNode = await kit.nodes[layoutIndex]();
			const load = layoutNode.universal?.load;
			if (typeof load !== 'function') throw new Error('the app layout node has no load');

			const out = { load: [], invalidate: [], painted: [], count: 0 };
			for (let i = 0; i < 3; i++) await load({});
			for (let i = 0; i < runs; i++) {
				const t = performance.now();
				const data = await load({});
				out.load.push(performance.now() - t);
				out.count = data.papers.length;
				out.folderCount = data.folders.length;
			}

			// Find invalidateAll through the layout node's import of it.
			const nodeUrl = [...document.querySelectorAll('link[rel="modulepreload"]')]
				.map((l) => l.href)
				.concat(performance.getEntriesByType('resource').map((e) => e.name))
				.find((u) => new RegExp(`/nodes/${layoutIndex}\\.[^/]*\\.js$`).test(u));
			let invalidateAll = null;
			if (nodeUrl) {
				const src = await (await fetch(nodeUrl)).text();
				const local = /invalidateAll:([\w$]+)/.exec(src)?.[1];
				for (const m of src.matchAll(/import\{([^}]*)\}from"([^"]+)"/g)) {
					for (const spec of m[1].split(',')) {
						const [exported, as] = spec.trim().split(/\s+as\s+/);
						if ((as ?? exported) === local) {
							const mod = await import(new URL(m[2], nodeUrl).href);
							invalidateAll = mod[exported];
						}
					}
				}
			}
			if (typeof invalidateAll !== 'function') return { ...out, invalidate: null };
			const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
			for (let i = 0; i < 2; i++) await invalidateAll();
			for (let i = 0; i < runs; i++) {
				await frame();
				const t = performance.now();
				await invalidateAll();
				out.invalidate.push(performance.now() - t);
				await frame();
				out.painted.push(performance.now() - t);
			}
			out.badge = document.querySelector('aside.sidebar a.nav-item[href="/app/library"] .badge')?.textContent;
			return out;
		})().then(done, (e) => done({ failed: String(e) }));
	}, LOAD_RUNS);
	if (loads.failed) throw new Error(`timing the load failed: ${loads.failed}`);
	console.log(
		`app layout load, ${loads.count} papers / ${loads.folderCount} folders: median ${ms1(median(loads.load))} ` +
			`(${loads.load.length} runs: ${list(loads.load, (x) => x.toFixed(1))} ms; target <= 150 ms)`
	);
	if (loads.invalidate) {
		console.log(
			`invalidateAll round trip (load + the frame updated, Library shows ${loads.badge}): median ${ms1(median(loads.invalidate))}, ` +
				`to the next frame ${ms1(median(loads.painted))}`
		);
	} else console.log('invalidateAll round trip: the router function was not found in the build');

	// Where the time goes: the same three reads as bare bridge calls.
	const parts = await browser.executeAsync((runs, done) => {
		const q = (sql, params = []) => window.__LUMORA_IPC__.invoke('db_query', JSON.stringify({ sql, params }));
		const reads = {
			'paper list': `select p.id, p.title, p.short_title, p.venue, p.year, p.pages, p.updated_at, p.is_sample, p.folder_id, p.pdf_url,
					count(distinct c.id), count(distinct s.id) filter (where s.state in ('known', 'know-after-all')),
					count(distinct s.id) filter (where s.state = 'flashcarded')
					from paper p left join concept c on c.paper_id = p.id
					left join concept_status s on s.concept_id = c.id and s.user_id = 'local-default'
					where p.user_id = 'local-default' group by p.id order by p.updated_at desc`,
			'due count': `select count(*) from concept c join concept_status s on s.concept_id = c.id and s.user_id = 'local-default'
					join paper p on p.id = c.paper_id where p.user_id = 'local-default' and s.state = 'flashcarded'
					and (s.due_at is null or s.due_at <= unixepoch())`,
			folders: `select * from folder where user_id = 'local-default'`
		};
		(async () => {
			const out = {};
			for (const [name, sql] of Object.entries(reads)) {
				await q(sql);
				const times = [];
				let n = 0;
				for (let i = 0; i < runs; i++) {
					const t = performance.now();
					n = (await q(sql)).length;
					times.push(performance.now() - t);
				}
				times.sort((a, b) => a - b);
				out[name] = { ms: times[times.length >> 1], rows: n };
			}
			// The paper list again: the SQL alone (counted in the host, one
			// row back) and the size of the rows as JSON.
			const times = [];
			for (let i = 0; i < runs; i++) {
				const t = performance.now();
				await q(`select count(*) from (${reads['paper list']})`);
				times.push(performance.now() - t);
			}
			times.sort((a, b) => a - b);
			out.sqlOnly = times[times.length >> 1];
			const text = JSON.stringify(await q(reads['paper list']));
			out.jsonBytes = text.length;
			const parse = [];
			for (let i = 0; i < 5; i++) {
				const t = performance.now();
				JSON.parse(text);
				parse.push(performance.now() - t);
			}
			parse.sort((a, b) => a - b);
			out.parse = parse[2];
			return out;
		})().then(done, (e) => done({ failed: String(e) }));
	}, LOAD_RUNS);
	if (!parts.failed) {
		const { sqlOnly, jsonBytes, parse } = parts;
		delete parts.sqlOnly;
		delete parts.jsonBytes;
		delete parts.parse;
		console.log(
			'  the three reads of the load as bare db_query calls (median): ' +
				Object.entries(parts)
					.map(([k, v]) => `${k} ${ms1(v.ms)} (${v.rows} rows)`)
					.join(', ')
		);
		console.log(
			`  paper list: the SQL alone ${ms1(sqlOnly)} (counted in the host), its rows ${(jsonBytes / 1e6).toFixed(2)} MB as JSON, ` +
				`parsed in the page in ${ms1(parse)}`
		);
	} else console.log(`  breakdown failed: ${parts.failed}`);
} finally {
	await app?.stop();
	await stopPids([xvfb.pid]);
	for (const p of [...profiles, work]) rmSync(p, { recursive: true, force: true });
}
