// Bridge round trips, a 25 MiB store, cold start to first paint and idle
// memory, measured in the real window. Prints figures; asserts nothing.
import { readFileSync } from 'node:fs';
import { launchApp, stopPids, processTree, waitFor, childPids } from '../../tests/e2e/harness.mjs';
import { injectCore } from '../../tests/e2e/page-api.mjs';
import { startXvfb } from '../support.mjs';

const clockTick = 100; // USER_HZ on Linux
const bootTime = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]);
function startEpochMs(pid) {
	const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
	const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
	return (bootTime + Number(fields[19]) / clockTick) * 1000;
}
function memoryOf(pid) {
	const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
	const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
	const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
	return { pid, name, rss: kb('Rss') / 1024, pss: kb('Pss') / 1024 };
}
const fmt = (x, d = 2) => x.toFixed(d);

const xvfb = startXvfb(150);
let app;
try {
	await xvfb.ready();
	const t0 = Date.now();
	app = await launchApp({ name: 'bench-window' });
	const { browser } = app;
	const appPid = childPids(app.driverPid)[0];

	// Cold start: process start to the first frame with content.
	const firstFrame = await waitFor(() => browser.execute(() => window.__lumoraFirstFrameAt || 0).catch(() => 0), {
		timeout: 20000,
		what: 'first frame'
	}).catch(() => null);
	const started = startEpochMs(appPid);
	console.log(`session start (driver + app + page): ${Date.now() - t0} ms`);
	if (firstFrame)
		console.log(
			`cold start to first frame with content: ${fmt(firstFrame - started, 0)} ms (from process start, 10 ms resolution)`
		);
	else console.log('cold start to first frame: not reported');

	await new Promise((r) => setTimeout(r, 8000));
	const procs = processTree(appPid).map(memoryOf);
	let rss = 0,
		pss = 0;
	for (const p of procs) {
		rss += p.rss;
		pss += p.pss;
		console.log(`  ${p.name.padEnd(22)} RSS ${fmt(p.rss, 0).padStart(4)} MB  PSS ${fmt(p.pss, 0).padStart(4)} MB`);
	}
	console.log(
		`idle memory after start (${procs.length} processes, hardware acceleration off): RSS ${fmt(rss, 0)} MB, PSS ${fmt(pss, 0)} MB`
	);

	assert(await injectCore(browser));
	const rt = await browser.executeAsync((done) => {
		const c = window.__lumoraCore;
		(async () => {
			const out = {};
			const q = { sql: 'select 1', params: [] };
			const cases = [
				['echo', () => c.invoke('__lumora_bench_echo', q)],
				['db_query', () => c.invoke('db_query', q)]
			];
			for (const [, fn] of cases) for (let i = 0; i < 200; i++) await fn(); // warm up
			for (const [name, fn] of cases) {
				const n = 2000;
				let t = performance.now();
				for (let i = 0; i < n; i++) await fn();
				out[`${name} sequential`] = ((performance.now() - t) / n) * 1000;
				t = performance.now();
				await Promise.all(Array.from({ length: 1000 }, fn));
				out[`${name} 1000 in flight`] = performance.now() - t;
			}
			return out;
		})().then(done, (e) => done({ failed: String(e) }));
	});
	console.log(
		`round trip, sequential: echo ${fmt(rt['echo sequential'], 1)} µs, db_query ${fmt(rt['db_query sequential'], 1)} µs (ratio ${fmt(rt['db_query sequential'] / rt['echo sequential'])})`
	);
	console.log(
		`1,000 in flight: echo ${fmt(rt['echo 1000 in flight'], 1)} ms, db_query ${fmt(rt['db_query 1000 in flight'], 1)} ms (ratio ${fmt(rt['db_query 1000 in flight'] / rt['echo 1000 in flight'])})`
	);

	const store = await browser.executeAsync((done) => {
		const c = window.__lumoraCore;
		(async () => {
			const size = 25 * 1024 * 1024;
			const bytes = new Uint8Array(size);
			let x = 12345;
			for (let i = 0; i < size; i++) {
				x = (x * 1103515245 + 12345) >>> 0;
				bytes[i] = x >>> 24;
			}
			bytes.set([37, 80, 68, 70, 45], 0);
			const runs = [];
			for (let r = 0; r < 3; r++) {
				const t0 = performance.now();
				const json = c.encodeArgs({ bytes });
				const t1 = performance.now();
				const [, key] = await c.invoke('paper_store', { bytes });
				const t2 = performance.now();
				runs.push({ encode: t1 - t0, total: t2 - t1, jsonLength: json.length, key });
			}
			const t3 = performance.now();
			const back = await c.invokeBytes('paper_read', { key: runs[0].key });
			const t4 = performance.now();
			return { runs, read: t4 - t3, readOk: back.length === size && back[100] === bytes[100] };
		})().then(done, (e) => done({ failed: String(e) }));
	});
	if (store.failed) console.log(`paper_store 25 MiB failed: ${store.failed}`);
	else {
		const best = store.runs.reduce((a, b) => (a.total < b.total ? a : b));
		console.log(
			`paper_store 25 MiB from a page Uint8Array: best ${fmt(best.total, 0)} ms of ${store.runs.map((r) => fmt(r.total, 0)).join(', ')} (encode alone ${fmt(best.encode, 0)} ms, ${(best.jsonLength / 1e6).toFixed(1)} MB JSON)`
		);
		console.log(`paper_read of it back into a Uint8Array: ${fmt(store.read, 0)} ms (intact: ${store.readOk})`);
	}
} finally {
	await app?.stop();
	await stopPids([xvfb.pid]);
}

function assert(v) {
	if (v !== true) throw new Error(`page module failed to load: ${v}`);
}
