// From sending a question in the Ask panel to its first streamed character on screen, with the fake
// gateway answering at once: the app's own work (reading the paper, extracting its text, building the
// request). On the sample and on a generated 100-page document; also the time until the request reached
// the gateway, to show where the time goes. Prints figures; asserts nothing.
import { readFileSync } from 'node:fs';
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

// In the page: type a question, press Enter, and time until the answer shows its first character.
function sendAndTime(question, done) {
	const box = document.querySelector('aside.ask textarea');
	const answers = () => document.querySelectorAll('aside.ask .msg.assistant .md');
	const before = answers().length;
	box.value = question;
	box.dispatchEvent(new Event('input', { bubbles: true }));
	const t0 = performance.now();
	window.__sentAt = Date.now();
	box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
	const tick = () => {
		const list = answers();
		if (list.length > before && list[list.length - 1].textContent.length > 0)
			return done({ ms: performance.now() - t0, sentAt: window.__sentAt });
		if (performance.now() - t0 > 30000) return done({ error: 'no answer' });
		requestAnimationFrame(tick);
	};
	requestAnimationFrame(tick);
}

const xvfb = startXvfb(150);
let app;
let gateway;
try {
	await xvfb.ready();
	gateway = await startGateway({ port: Number(new URL(settings.gatewayBaseUrl).port), token: TOKEN });
	const dirs = makeProfile('bench-assistant');
	const longId = placePdf(dirs, await makeLongPdf(100));
	app = await launchApp({ name: 'bench-assistant', dirs });
	const b = app.browser;
	await waitForHome(app);
	await b.execute((t) => localStorage.setItem('lumora:auth-token', t), TOKEN);
	await insertPaper(b, { id: longId, title: 'A Long Folio', venue: 'Fixture', year: 2020, pages: 100 });
	const papers = [
		['stand-in sample', await sampleId(b), 15],
		['100-page fixture', longId, 100]
	];
	for (const [label, id, pages] of papers) {
		await b.url(APP_ORIGIN + readerPath(id));
		await waitForReader(app, id, { pages });
		if (!(await b.execute(() => !!document.querySelector('aside.ask')))) await (await b.$('button.toggle.ask')).click();
		await waitFor(() => b.execute(() => !!document.querySelector('aside.ask textarea')), { what: 'the Ask panel' });
		const shown = [];
		const reached = [];
		for (let i = 0; i < RUNS; i++) {
			gateway.nextStream({
				events: [
					{ type: 'delta', text: 'A' },
					{ type: 'delta', text: 'nswer.' }
				]
			});
			const seen = gateway.log.length;
			const r = await b.executeAsync(sendAndTime, `Question ${i + 1}?`);
			if (r.error) throw new Error(`${label}: ${r.error}`);
			const req = gateway.log.slice(seen).find((x) => x.path === '/v1/converse-stream');
			shown.push(r.ms);
			if (req?.at) reached.push(req.at - r.sentAt);
			await waitFor(
				() =>
					b.execute(() => document.querySelector('aside.ask button.send')?.getAttribute('aria-label') !== 'Sending…'),
				{ what: 'the answer to end' }
			);
		}
		const wire = reached.length ? `, request at the gateway after ${median(reached).toFixed(0)} ms` : '';
		console.log(
			`${label}: first character shown after ${median(shown).toFixed(0)} ms (median of ${RUNS}; first run ${shown[0].toFixed(0)} ms)${wire}`
		);
	}
} finally {
	await app?.stop();
	await gateway?.close();
	await stopPids([xvfb.pid]);
}
