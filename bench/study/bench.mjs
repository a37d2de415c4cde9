// Study pages in the real window as the library grows to 100, 1,000 and 10,000
// concepts: the flashcards page and the home dashboard from a sidebar click to
// their first frame, each beside the bare read of what its first screen shows
// (its rows and its counts in SQL, as bare bridge calls) at the same size. At
// 10,000 also the route loads, the app layout's load and a bare round trip, and
// a grade in the review to the next card's frame. Prints figures; asserts nothing.
import { existsSync, rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchApp, makeProfile, stopPids, waitFor, APP_ORIGIN } from '../../tests/e2e/harness.mjs';
import { startXvfb, median } from '../support.mjs';

const PER_PAPER = 20;
// Concepts at each step; the sample paper's 12 come on top.
const SIZES = [100, 1000, 10000];
const SAMPLE_CONCEPTS = 12;
const RUNS = Number(process.env.LUMORA_BENCH_RUNS || 15);

const bin = resolve(process.env.LUMORA_BIN || '');
if (!process.env.LUMORA_BIN || !existsSync(bin)) {
	console.error(`no lumora executable at "${process.env.LUMORA_BIN || ''}" (built with -DLUMORA_AUTOMATION=ON)`);
	process.exit(2);
}

const f1 = (x) => `${x.toFixed(1)} ms`;
const list = (xs) => xs.map((x) => x.toFixed(1)).join(', ');

// A year of study: every concept of a paper is in one of the five states, its
// status row last changed on a day of the past year; a tenth of the deck is due.
function seedLibrary(fromPaper, papers, perPaper, done) {
	const call = (cmd, args) => window.__LUMORA_IPC__.invoke(cmd, JSON.stringify(args));
	const exec = (sql, params = []) => call('db_execute', { sql, params });
	const states = ['untouched', 'unknown', 'known', 'know-after-all', 'flashcarded'];
	(async () => {
		const t0 = performance.now();
		const now = Math.floor(Date.now() / 1000);
		await exec('begin');
		try {
			const prow = [];
			for (let p = fromPaper; p < papers; p++) {
				prow.push([
					`bench-p${p}`,
					'local-default',
					`A study of subject ${p}: methods and limits`,
					p % 3 ? null : `Subject ${p}`,
					now - p * 3600
				]);
			}
			await exec(
				`insert into paper (id, user_id, title, short_title, updated_at) values ${prow.map(() => '(?,?,?,?,?)').join(',')}`,
				prow.flat()
			);
			let n = fromPaper * perPaper;
			for (let p = fromPaper; p < papers; p++) {
				const crow = [];
				const srow = [];
				for (let i = 0; i < perPaper; i++, n++) {
					const id = `bench-c${n}`;
					crow.push([
						id,
						`bench-p${p}`,
						`term-${i}`,
						`Term ${n} of paper ${p}`,
						`A short definition ${n}`,
						`A longer definition of concept ${n}, with some words.`,
						'core',
						i,
						now - (n % 365) * 86400
					]);
					const state = states[n % 5];
					if (state === 'untouched' && n % 2) continue;
					const due = state === 'flashcarded' ? (n % 10 === 4 ? now - 3600 : now + ((n % 30) + 1) * 86400) : null;
					srow.push([
						`bench-s${n}`,
						'local-default',
						id,
						state,
						2.5,
						n % 40,
						n % 6,
						due,
						now - ((n * 7) % 365) * 86400
					]);
				}
				await exec(
					`insert into concept (id, paper_id, slug, term, short, long, importance, order_idx, created_at) values ${crow.map(() => '(?,?,?,?,?,?,?,?,?)').join(',')}`,
					crow.flat()
				);
				await exec(
					`insert into concept_status (id, user_id, concept_id, state, ease_factor, interval_days, reps, due_at, updated_at) values ${srow.map(() => '(?,?,?,?,?,?,?,?,?)').join(',')}`,
					srow.flat()
				);
			}
			await exec('commit');
		} catch (e) {
			await exec('rollback').catch(() => {});
			throw e;
		}
		const q = (sql) => call('db_query', { sql, params: [] });
		const [[concepts, statuses, due]] = await q(
			`select (select count(*) from concept), (select count(*) from concept_status),
			 (select count(*) from concept_status where state = 'flashcarded' and (due_at is null or due_at <= unixepoch()))`
		);
		return { ms: performance.now() - t0, concepts, statuses, due };
	})().then(done, (e) => done({ failed: String(e) }));
}

// The route nodes' own loads, taken from the running app (same modules, same client).
function timeLoads(runs, done) {
	(async () => {
		const entry = document.querySelector('link[href*="/entry/app."]')?.href;
		if (!entry) throw new Error('no app entry in the document');
		const kit = await import(entry);
		const nodeLoad = async (index) => {
			const node = await kit.nodes[index]();
			if (typeof node.universal?.load !== 'function') throw new Error(`node ${index} has no load`);
			return node.universal.load;
		};
		const homeRoute = kit.dictionary['/app/home'];
		const loads = {
			'home dashboard load': await nodeLoad(homeRoute[0]),
			'flashcards load': await nodeLoad(kit.dictionary['/app/flashcards'][0]),
			'app layout load (reference)': await nodeLoad(homeRoute[1][homeRoute[1].length - 1])
		};
		const out = {};
		for (const [name, load] of Object.entries(loads)) {
			for (let i = 0; i < 3; i++) await load({ params: {} });
			const times = [];
			let size = null;
			for (let i = 0; i < runs; i++) {
				const t = performance.now();
				const data = await load({ params: {} });
				times.push(performance.now() - t);
				size = data.flashcards?.length ?? data.home?.heatmap12w?.length ?? data.papers?.length ?? null;
			}
			out[name] = { times, size };
		}
		const ping = [];
		for (let i = 0; i < runs; i++) {
			const t = performance.now();
			await window.__LUMORA_IPC__.invoke('db_query', JSON.stringify({ sql: 'select 1', params: [] }));
			ping.push(performance.now() - t);
		}
		out['bridge round trip, select 1 (reference)'] = { times: ping, size: null };
		// The flashcards read alone, as a bare bridge call: what the load pays for the rows themselves.
		const raw = [];
		let rows = 0;
		for (let i = 0; i < runs; i++) {
			const t = performance.now();
			const r = await window.__LUMORA_IPC__.invoke(
				'db_query',
				JSON.stringify({
					sql: `select c.id, c.slug, c.term, c.short, c.long, c.importance, c.created_at, s.state, s.reps, s.due_at, p.id, p.title, p.short_title
						from concept c join paper p on p.id = c.paper_id
						left join concept_status s on s.concept_id = c.id and s.user_id = 'local-default'
						where p.user_id = 'local-default' order by p.title, c.order_idx`,
					params: []
				})
			);
			raw.push(performance.now() - t);
			rows = r.length;
		}
		out['flashcards rows as a bare bridge call (reference)'] = { times: raw, size: rows };
		return out;
	})().then(done, (e) => done({ failed: String(e) }));
}

// What each page's first screen shows, read bare: the flashcards page's first 60 rows in its default
// order and its count; the home dashboard's figures, its queue, its two papers, its six learned concepts
// and its 84 days, each grouped in SQL.
function timeBareReads(runs, done) {
	const call = (sql, params = []) => window.__LUMORA_IPC__.invoke('db_query', JSON.stringify({ sql, params }));
	const own = `p.user_id = 'local-default'`;
	const status = `left join concept_status s on s.concept_id = c.id and s.user_id = 'local-default'`;
	const reads = {
		flashcards: () =>
			Promise.all([
				call(`select c.id, c.slug, c.term, c.short, c.long, c.importance, c.created_at, s.state, s.reps, s.due_at, p.id, p.title, p.short_title
					from concept c join paper p on p.id = c.paper_id ${status}
					where ${own} order by c.created_at desc, p.title, c.order_idx limit 60`),
				call(`select count(*) from concept c join paper p on p.id = c.paper_id where ${own}`)
			]),
		home: () => {
			const now = Math.floor(Date.now() / 1000);
			const day = 86400;
			const today = Math.floor(now / day) * day;
			return Promise.all([
				call(
					`select c.paper_id, count(*) n from concept_status s join concept c on c.id = s.concept_id join paper p on p.id = c.paper_id
					where ${own} and s.user_id = 'local-default' and s.state = 'flashcarded' and (s.due_at is null or s.due_at <= ?)
					group by c.paper_id order by n desc limit 5`,
					[now]
				),
				call(
					`select p.id, p.title, (select count(*) from concept c where c.paper_id = p.id) from paper p
					where ${own} and exists (select 1 from concept c where c.paper_id = p.id) order by p.updated_at desc limit 2`
				),
				call(
					`select count(*), sum(s.updated_at >= ?) from concept_status s join concept c on c.id = s.concept_id join paper p on p.id = c.paper_id
					where ${own} and s.user_id = 'local-default' and s.state in ('known', 'know-after-all')`,
					[today - 6 * day]
				),
				call(
					`select s.updated_at / 86400, count(*) from concept_status s join concept c on c.id = s.concept_id join paper p on p.id = c.paper_id
					where ${own} and s.user_id = 'local-default' and s.updated_at >= ? group by 1`,
					[today - 83 * day]
				),
				call(
					`select c.id, c.term, s.updated_at, p.short_title, p.title from concept_status s join concept c on c.id = s.concept_id
					join paper p on p.id = c.paper_id where ${own} and s.user_id = 'local-default' and s.state in ('known', 'know-after-all')
					order by s.updated_at desc limit 6`
				)
			]);
		}
	};
	(async () => {
		const out = {};
		for (const [name, read] of Object.entries(reads)) {
			for (let i = 0; i < 3; i++) await read();
			const times = [];
			for (let i = 0; i < runs; i++) {
				const t = performance.now();
				await read();
				times.push(performance.now() - t);
			}
			out[name] = times;
		}
		return out;
	})().then(done, (e) => done({ failed: String(e) }));
}

// From a click on a sidebar link to the frame after the page shows its heading.
function timeNavigation(href, ready, done) {
	const check = new Function(`return (${ready})();`);
	const link = document.querySelector(`aside.sidebar a.nav-item[href="${href}"]`);
	if (!link) return done({ failed: `no sidebar link to ${href}` });
	const t0 = performance.now();
	link.click();
	const tick = () => {
		if (!check()) return requestAnimationFrame(tick);
		const seen = performance.now() - t0;
		requestAnimationFrame(() => done({ seen, painted: performance.now() - t0 }));
	};
	requestAnimationFrame(tick);
}

// A grade by key to the frame after the next card is on screen.
function timeGrades(runs, done) {
	const counter = () => document.querySelector('.review .counter')?.textContent ?? '';
	const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
	const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
	(async () => {
		const out = [];
		for (let i = 0; i < runs; i++) {
			key(' ');
			await frame();
			await frame();
			const before = counter();
			const t0 = performance.now();
			key('3');
			while (counter() === before) await frame();
			await frame();
			out.push(performance.now() - t0);
			// Let this grade's write and reload settle before the next one.
			await new Promise((r) => setTimeout(r, 150));
		}
		return { times: out, counter: counter() };
	})().then(done, (e) => done({ failed: String(e) }));
}

const xvfb = startXvfb(200);
process.env.GSETTINGS_BACKEND = 'memory';
const dirs = makeProfile('bench-study');
let app;
try {
	await xvfb.ready();
	app = await launchApp({ name: 'bench-study', dirs });
	const { browser } = app;
	await waitFor(() => browser.execute(() => !!document.querySelector('.home .tiles')).catch(() => false), {
		timeout: 20000,
		what: 'the home dashboard'
	});

	const series = [];
	let papers = 0;
	for (const size of SIZES) {
		const upTo = size / PER_PAPER;
		const seeded = await browser.executeAsync(seedLibrary, papers, upTo, PER_PAPER);
		if (seeded.failed) throw new Error(`seeding failed: ${seeded.failed}`);
		papers = upTo;
		console.log(
			`library: ${papers} papers (+ the sample), ${seeded.concepts} concepts, ${seeded.statuses} status rows over a year, ` +
				`${seeded.due} cards due (added in ${seeded.ms.toFixed(0)} ms)`
		);
		const pages = [
			[
				'/app/flashcards',
				`() => document.querySelector(".flashcards h1")?.textContent === "${size + SAMPLE_CONCEPTS} concepts" && !!document.querySelector(".flashcards .row-head, .flashcards .card")`,
				'flashcards'
			],
			['/app/home', '() => !!document.querySelector(".home .tiles") && !document.querySelector(".flashcards")', 'home']
		];
		const nav = Object.fromEntries(pages.map(([, , name]) => [name, []]));
		for (let i = 0; i < Math.min(RUNS, 10); i++) {
			for (const [href, ready, name] of pages) {
				const r = await browser.executeAsync(timeNavigation, href, ready);
				if (r.failed) throw new Error(r.failed);
				nav[name].push(r.painted);
				// Work the page does after its first frame (the rest of the list) settles before the next click.
				await new Promise((res) => setTimeout(res, 400));
			}
		}
		const bare = await browser.executeAsync(timeBareReads, RUNS);
		if (bare.failed) throw new Error(`timing the bare reads failed: ${bare.failed}`);
		for (const name of Object.keys(nav)) {
			const row = { size, name, click: median(nav[name]), bare: median(bare[name]) };
			series.push(row);
			console.log(
				`${name} at ${size} concepts: click to first frame median ${f1(row.click)} (runs ${list(nav[name])} ms); ` +
					`bare first-screen read (reference) median ${f1(row.bare)}`
			);
		}
	}
	for (const name of ['flashcards', 'home']) {
		const at = (size) => series.find((r) => r.name === name && r.size === size);
		const small = at(SIZES[0]);
		const large = at(SIZES[SIZES.length - 1]);
		const growth = large.click - small.click;
		const bareGrowth = large.bare - small.bare;
		console.log(
			`${name}: growth ${SIZES[0]} to ${SIZES[SIZES.length - 1]} concepts ${f1(growth)} beside the bare read's ${f1(bareGrowth)} ` +
				`(target <= ${f1(bareGrowth + 40)}); at ${SIZES[SIZES.length - 1]} ${f1(large.click)} (target <= 150 ms)`
		);
	}

	const loads = await browser.executeAsync(timeLoads, RUNS);
	if (loads.failed) throw new Error(`timing the loads failed: ${loads.failed}`);
	for (const [name, { times, size }] of Object.entries(loads)) {
		console.log(
			`${name}${size != null ? ` (${size} items)` : ''}: median ${f1(median(times))} (runs ${list(times)} ms)`
		);
	}

	await browser.url(APP_ORIGIN + '/app/study');
	await waitFor(() => browser.execute(() => !!document.querySelector('.review .counter')).catch(() => false), {
		timeout: 15000,
		what: 'the review'
	});
	const grades = await browser.executeAsync(timeGrades, 20);
	if (grades.failed) throw new Error(`timing the grades failed: ${grades.failed}`);
	console.log(
		`library review (${grades.counter}): grade to the next card's frame median ${f1(median(grades.times))} ` +
			`(runs ${list(grades.times)} ms; target <= 50 ms)`
	);
} finally {
	await app?.stop();
	await stopPids([xvfb.pid]);
	rmSync(dirs.root, { recursive: true, force: true });
}
