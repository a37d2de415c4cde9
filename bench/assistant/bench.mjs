// From sending a question in the Ask panel to its first streamed character on screen, with the fake
// gateway answering at once: the app's own work (getting the paper's text, building the request) on top
// of the request itself. For the stand-in sample and generated 30- and 100-page papers: the first question
// after the reader is opened afresh (its text not yet extracted in this window), the second question, and
// the first question on a copy imported in this window. Beside them, in the same run: pdftotext on the same
// file, the bare extraction of the same bytes in the page, and the bare request (the body the app sent,
// posted again from the page, to the first streamed byte). Prints figures; asserts nothing.
// LUMORA_BENCH_ONLY=<part of a label> runs one paper; LUMORA_BENCH_PROFILE=1 prints each question's steps
// (ms from the key press: name at+duration), the frames drawn and the main thread's busy stretches.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, makeProfile, repoRoot, stopPids, waitFor, APP_ORIGIN } from '../../tests/e2e/harness.mjs';
import {
	insertPaper,
	placePdf,
	readerPath,
	sampleId,
	waitForHome,
	waitForReader
} from '../../tests/e2e/reader-support.mjs';
import { makeLongPdf } from '../../scripts/fixtures/long-pdf.mjs';
import { startGateway } from '../../tests/fakes/gateway.mjs';
import { startXvfb, median } from '../support.mjs';

const RUNS = Number(process.env.LUMORA_BENCH_RUNS || 5);
const settings = JSON.parse(readFileSync(join(repoRoot, 'config/settings.test.json'), 'utf8'));
const TOKEN = 'bench-token';
const ANSWER = [
	{ type: 'delta', text: 'A' },
	{ type: 'delta', text: 'nswer.' }
];

// In the page: type a question, press Enter, and time until the answer shows its first character. Beside
// the time: the app's own steps (user-timing measures, from the send) and the stretches the page's main
// thread was busy (gaps of more than 8 ms between turns of a timer loop), both from the key press.
function sendAndTime(question, done) {
	const box = document.querySelector('aside.ask textarea');
	const answers = () => document.querySelectorAll('aside.ask .msg.assistant .md');
	const before = answers().length;
	window.__lumoraMeasure = true;
	performance.clearMeasures();
	box.value = question;
	box.dispatchEvent(new Event('input', { bubbles: true }));
	const busy = [];
	let last = performance.now();
	let probing = true;
	const probe = () => {
		const now = performance.now();
		if (now - last > 8) busy.push([last - t0, now - last]);
		last = now;
		if (probing) setTimeout(probe, 0);
	};
	const t0 = performance.now();
	window.__sentAt = Date.now();
	setTimeout(probe, 0);
	box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
	const handled = performance.now() - t0;
	const frames = [];
	const tick = () => {
		frames.push(performance.now() - t0);
		const list = answers();
		if (list.length > before && list[list.length - 1].textContent.length > 0) {
			const ms = performance.now() - t0;
			probing = false;
			const steps = performance
				.getEntriesByType('measure')
				.filter((m) => m.name.startsWith('lumora:ask') && m.startTime >= t0 - 1)
				.map((m) => [m.name.slice(7), m.startTime - t0, m.duration]);
			return done({
				ms,
				sentAt: window.__sentAt,
				steps: [['key', 0, handled], ...steps],
				frames,
				busy: busy.filter(([at]) => at < ms)
			});
		}
		if (performance.now() - t0 > 60000) return done({ error: 'no answer' });
		requestAnimationFrame(tick);
	};
	requestAnimationFrame(tick);
}

// In the page: the same request body posted straight to the gateway, to its first streamed byte.
function bareRequest(url, token, body, done) {
	const t0 = performance.now();
	fetch(url, {
		method: 'POST',
		headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
		body,
		credentials: 'omit'
	})
		.then(async (res) => {
			const reader = res.body.getReader();
			await reader.read();
			const ms = performance.now() - t0;
			while (!(await reader.read()).done);
			done({ ms });
		})
		.catch((e) => done({ error: String(e) }));
}

// In the page: the bare text extraction of the bytes behind `src`, read in before the clock starts.
function bareExtraction(src, runs, done) {
	(async () => {
		const m = await window.__lumoraImportTest();
		const bytes = new Uint8Array(await (await fetch(src)).arrayBuffer());
		await m.extractPdfText(bytes);
		const out = [];
		for (let i = 0; i < runs; i++) {
			const t = performance.now();
			await m.extractPdfText(bytes);
			out.push(performance.now() - t);
		}
		return out;
	})().then(done, (e) => done({ error: String(e?.stack ?? e) }));
}

// In the page: imports the bytes behind `src` as a new paper; its id.
function importCopy(src, done) {
	(async () => {
		const m = await window.__lumoraImportTest();
		const bytes = new Uint8Array(await (await fetch(src)).arrayBuffer());
		return (await m.uploadBytes(bytes, 'bench-copy.pdf')).paperId;
	})().then(done, (e) => done({ error: String(e?.stack ?? e) }));
}

// In the page: a client-side move to another address, keeping the window's state.
function navigate(path) {
	const a = document.createElement('a');
	a.href = path;
	// Inside the app's root, where the router takes the click instead of loading the page anew.
	(document.body.firstElementChild ?? document.body).append(a);
	window.__sameWindow = true;
	a.click();
	a.remove();
}

function pdftotext(file, out) {
	const times = [];
	for (let i = 0; i < RUNS; i++) {
		const t = process.hrtime.bigint();
		const r = spawnSync('pdftotext', [file, join(out, 'text.txt')], { stdio: ['ignore', 'ignore', 'pipe'] });
		if (r.error || r.status !== 0) throw new Error(`pdftotext failed: ${r.error?.message ?? r.stderr}`);
		times.push(Number(process.hrtime.bigint() - t) / 1e6);
	}
	return median(times);
}

const xvfb = startXvfb(150);
const work = mkdtempSync(join(tmpdir(), 'lumora-bench-assistant-'));
let app;
let gateway;
try {
	await xvfb.ready();
	gateway = await startGateway({ port: Number(new URL(settings.gatewayBaseUrl).port), token: TOKEN });
	const streamUrl = settings.gatewayBaseUrl.replace(/\/+$/, '') + '/v1/converse-stream';
	const dirs = makeProfile('bench-assistant');
	const samplePath = join(repoRoot, 'ui/static/papers/attention-is-all-you-need.pdf');
	const fixtures = [];
	for (const pages of [30, 100]) {
		const bytes = await makeLongPdf(pages);
		const id = placePdf(dirs, bytes);
		fixtures.push({ label: `${pages}-page paper`, id, pages, file: join(dirs.appData, 'papers', `${id}.pdf`) });
	}
	app = await launchApp({ name: 'bench-assistant', dirs });
	const b = app.browser;
	await b.setTimeout({ script: 600000 });
	await waitForHome(app);
	await b.execute((t) => localStorage.setItem('lumora:auth-token', t), TOKEN);
	for (const f of fixtures)
		await insertPaper(b, { id: f.id, title: f.label, venue: 'Fixture', year: 2020, pages: f.pages });
	const only = process.env.LUMORA_BENCH_ONLY;
	const papers = [{ label: 'stand-in sample', id: await sampleId(b), pages: 15, file: samplePath }, ...fixtures].filter(
		(p) => !only || p.label.includes(only)
	);

	const openAsk = async () => {
		if (!(await b.execute(() => !!document.querySelector('aside.ask')))) await (await b.$('button.toggle.ask')).click();
		await waitFor(() => b.execute(() => !!document.querySelector('aside.ask textarea')), { what: 'the Ask panel' });
	};
	const ask = async (label, question) => {
		gateway.nextStream({ events: ANSWER });
		const seen = gateway.log.length;
		const r = await b.executeAsync(sendAndTime, question);
		if (r.error) throw new Error(`${label}: ${r.error}`);
		const req = gateway.log.slice(seen).find((x) => x.path === '/v1/converse-stream');
		await waitFor(
			() => b.execute(() => document.querySelector('aside.ask button.send')?.getAttribute('aria-label') !== 'Sending…'),
			{ what: 'the answer to end' }
		);
		return { ms: r.ms, leftAfter: req?.at ? req.at - r.sentAt : NaN, body: req?.body, ...r };
	};
	const fmt = (xs) => `${median(xs).toFixed(0)} ms`;
	// Each step as "name at+duration" (ms from the key press), the frames and the busy stretches, of one question.
	const profile = (r) =>
		r.steps.map(([name, at, d]) => `${name} ${at.toFixed(0)}+${d.toFixed(0)}`).join(', ') +
		`; frames at ${r.frames.map((f) => f.toFixed(0)).join(' ')}` +
		(r.busy.length ? `; busy ${r.busy.map(([at, d]) => `${at.toFixed(0)}+${d.toFixed(0)}`).join(' ')}` : '');

	console.log(`first streamed character on screen, medians of ${RUNS}; "left after": the request reached the gateway`);
	for (const p of papers) {
		const profiles = [];
		const first = [];
		const second = [];
		const imported = [];
		const leftFirst = [];
		const leftSecond = [];
		let body = '';
		for (let i = 0; i < RUNS; i++) {
			// A fresh page load: nothing of the paper is kept yet.
			await b.url(APP_ORIGIN + readerPath(p.id));
			await waitForReader(app, p.id, { pages: p.pages });
			await openAsk();
			const a = await ask(p.label, `Question ${i + 1}?`);
			const c = await ask(p.label, `Follow-up ${i + 1}?`);
			first.push(a.ms);
			second.push(c.ms);
			profiles.push(`    first:  ${profile(a)}`, `    second: ${profile(c)}`);
			leftFirst.push(a.leftAfter);
			leftSecond.push(c.leftAfter);
			body = c.body ?? body;
		}
		// Imported in this window, then opened without a page load.
		const fileSrc =
			p.file === samplePath
				? '/papers/attention-is-all-you-need.pdf'
				: await b.execute((path) => `asset://localhost/${encodeURIComponent(path)}`, p.file);
		for (let i = 0; i < RUNS; i++) {
			const id = await b.executeAsync(importCopy, fileSrc);
			if (typeof id !== 'string') throw new Error(`${p.label}: import failed: ${id?.error}`);
			await b.execute(navigate, readerPath(id));
			await waitForReader(app, id, { pages: p.pages });
			if (!(await b.execute(() => window.__sameWindow === true))) throw new Error('the reader was loaded anew');
			await openAsk();
			const d = await ask(p.label, `Imported ${i + 1}?`);
			imported.push(d.ms);
			profiles.push(`    import: ${profile(d)}`);
		}

		const extraction = await b.executeAsync(bareExtraction, fileSrc, RUNS);
		if (extraction.error) throw new Error(`${p.label}: ${extraction.error}`);
		const bare = [];
		for (let i = 0; i < RUNS; i++) {
			gateway.nextStream({ events: ANSWER });
			const r = await b.executeAsync(bareRequest, streamUrl, TOKEN, body);
			if (r.error) throw new Error(`${p.label}: bare request: ${r.error}`);
			bare.push(r.ms);
		}
		const text = pdftotext(p.file, work);
		const req = median(bare);
		const ext = median(extraction);
		console.log(`${p.label}:`);
		console.log(
			`  first question ${fmt(first)} (runs ${first.map((x) => x.toFixed(0)).join(', ')}; left after ${fmt(leftFirst)}); ` +
				`target <= 1.2 x extraction + request = ${(1.2 * ext + req).toFixed(0)} ms`
		);
		console.log(
			`  second question ${fmt(second)} (left after ${fmt(leftSecond)}); first after import ${fmt(imported)}; ` +
				`target <= 1.1 x request + 20 = ${(1.1 * req + 20).toFixed(0)} ms`
		);
		console.log(
			`  reference: bare request ${req.toFixed(0)} ms (body ${(body.length / 1024).toFixed(0)} KiB), ` +
				`bare extraction in the page ${ext.toFixed(0)} ms, pdftotext ${text.toFixed(0)} ms`
		);
		if (process.env.LUMORA_BENCH_PROFILE) console.log(profiles.join('\n'));
	}
} finally {
	await app?.stop();
	await gateway?.close();
	await stopPids([xvfb.pid]);
	rmSync(work, { recursive: true, force: true });
}
