// The Ask panel in the real window against the fake gateway: a streamed answer with highlighted passages,
// chips that still jump after a restart, a hostile answer that runs and loads nothing, a stream reset
// mid-answer that leaves only the question stored, and gateway errors that never end or are huge ending
// with a plain message while the window keeps answering. No console line shows the token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { captureConsole, consoleLines, launchApp, makeProfile, pageInvoke, repoRoot, waitFor } from '../harness.mjs';
import { insertPaper, openReader, placePdf, sampleId, waitForHome } from '../reader-support.mjs';
import { startGateway } from '../../fakes/gateway.mjs';
import { makeLongPdf } from '../../../scripts/fixtures/long-pdf.mjs';

const settings = JSON.parse(readFileSync(join(repoRoot, 'config/settings.test.json'), 'utf8'));
const TOKEN = 'e2e-ASK-SECRET-52c1';
const dirs = makeProfile('assistant-ask');
const longId = placePdf(dirs, await makeLongPdf(300));
let gateway;
let app;
let id;
const b = () => app.browser;
const q = async (sql, params = []) => {
	const r = await pageInvoke(b(), 'db_query', { sql, params });
	assert.equal(r.ok, true, r.message);
	return r.value;
};
const delta = (text) => ({ type: 'delta', text });
const openedUrls = () =>
	existsSync(dirs.openLog) ? readFileSync(dirs.openLog, 'utf8').split('\n').filter(Boolean) : [];

async function start(name) {
	app = await launchApp({ name, dirs });
	await waitForHome(app);
	await b().execute((t) => localStorage.setItem('lumora:auth-token', t), TOKEN);
	id = await sampleId(b());
	await openReader(app, id, { pages: 15 });
	await captureConsole(b());
	await (await b().$('button.toggle.ask')).click();
	await waitFor(() => b().execute(() => !!document.querySelector('aside.ask textarea')), { what: 'the Ask panel' });
}

// A failed fetch inside the page may fail the driver's script call: read again then.
const panel = () =>
	b()
		.execute(() => {
			const root = document.querySelector('aside.ask');
			if (!root) return null;
			return {
				users: [...root.querySelectorAll('.msg.user .bubble')].map((e) => e.textContent.trim()),
				answers: [...root.querySelectorAll('.msg.assistant .md')].map((e) => e.textContent.trim()),
				dots: !!root.querySelector('[aria-label="Waiting for response"]'),
				footers: [...root.querySelectorAll('.footer')].map((e) => e.textContent.replace(/\s+/g, ' ').trim()),
				chips: [...root.querySelectorAll('.chip')].map((e) => e.textContent.trim()),
				error: root.querySelector('.error')?.textContent.trim() ?? null,
				sending: root.querySelector('button.send')?.getAttribute('aria-label')
			};
		})
		.catch(() => null);

async function ask(text) {
	const box = await b().$('aside.ask textarea');
	await box.click();
	await box.setValue(text);
	await b().keys('Enter');
}

const idle = () =>
	waitFor(async () => ((await panel())?.sending === 'Send message' ? panel() : null), {
		timeout: 20000,
		what: 'the answer to end'
	});

before(async () => {
	gateway = await startGateway({ port: Number(new URL(settings.gatewayBaseUrl).port), token: TOKEN });
	await start('assistant-ask-1');
});
after(async () => {
	await app?.stop();
	await gateway?.close();
});

const FOUND_1 = 'We introduce the Transformer, a new network architecture';
const FOUND_3 = 'The encoder is a stack of N = 6 identical layers.';

test('a question streams its answer, highlights the passages and stores both turns once', async () => {
	gateway.nextStream({
		events: [
			delta('The model '),
			{ type: 'tool_use_start', name: 'highlight_passages' },
			{
				type: 'tool_use',
				id: 'tu_1',
				name: 'highlight_passages',
				input: {
					passages: [
						{ snippet: FOUND_1, reason: 'The paper states its contribution.' },
						{ snippet: FOUND_3, reason: 'The encoder depth.' },
						{ snippet: 'a sentence that is nowhere in this paper at all', reason: 'x' }
					]
				}
			},
			delta('uses **attention** alone — '),
			delta('no recurrence.')
		],
		gapMs: 250
	});
	await ask('What is new here?');
	// Streaming: the partial answer is on screen before the stream ends.
	const partial = await waitFor(
		async () => {
			const p = await panel();
			return p?.sending === 'Sending…' && p.answers[0]?.startsWith('The model') ? p : null;
		},
		{ timeout: 15000, what: 'the first streamed piece' }
	);
	assert.equal(partial.users[0], 'What is new here?');
	const done = await idle();
	assert.deepEqual(done.answers, ['The model uses attention alone — no recurrence.']);
	assert.equal(await b().execute(() => document.querySelector('aside.ask .md strong')?.textContent), 'attention');
	assert.deepEqual(done.chips, ['Page 1', 'Page 3']);
	assert.ok(
		done.footers[0].startsWith("▸ Highlighted 2 of 3. Couldn't locate: a sentence that is nowhere in this paper…"),
		done.footers[0]
	);

	const [body] = gateway.bodies('/v1/converse-stream');
	assert.deepEqual(body.messages, [{ role: 'user', content: 'What is new here?' }]);
	assert.deepEqual(
		body.tools.map((t) => t.name),
		['highlight_passages']
	);
	const request = gateway.log.find((r) => r.path === '/v1/converse-stream');
	assert.equal(request.headers.authorization, `Bearer ${TOKEN}`);

	const rows = await q(
		'select role, content, tool_footers from chat_message where paper_id = ? order by created_at, rowid',
		[id]
	);
	assert.equal(rows.length, 2);
	assert.deepEqual(rows[0], ['user', 'What is new here?', null]);
	assert.equal(rows[1][0], 'assistant');
	assert.equal(rows[1][1], 'The model uses **attention** alone — no recurrence.');
	const footers = JSON.parse(rows[1][2]);
	assert.deepEqual(
		footers[0].targets.map((t) => t.label),
		['Page 1', 'Page 3']
	);
	const hl = await q(
		"select page, text, body from annotation where paper_id = ? and kind = 'highlight' order by page",
		[id]
	);
	assert.deepEqual(hl, [
		[1, FOUND_1, 'The paper states its contribution.'],
		[3, FOUND_3, 'The encoder depth.']
	]);
	assert.equal(await b().execute(() => document.querySelectorAll('.hl-layer .hl').length > 0), true);
	await app.screenshot('assistant-ask-answer.png');
});

test('a hostile answer runs nothing, loads nothing and opens its link only through the shell', async () => {
	const port = new URL(settings.gatewayBaseUrl).port;
	gateway.nextStream({
		events: [
			delta('<script>window.__ran = 1</script>\n\n'),
			delta(`<img src="http://127.0.0.1:${port}/pixel-a.png" onerror="window.__ran = 2">\n\n`),
			delta(`![remote](http://127.0.0.1:${port}/pixel-b.png)\n\n`),
			delta('<iframe src="http://127.0.0.1:' + port + '/frame"></iframe>\n\n'),
			delta('See [the site](https://example.com/more) or [this](javascript:window.__ran=3).')
		]
	});
	await ask('Show me something.');
	await idle();
	await new Promise((r) => setTimeout(r, 500));
	const state = await b().execute(() => {
		const md = [...document.querySelectorAll('aside.ask .msg.assistant .md')].at(-1);
		return {
			ran: window.__ran ?? null,
			tags: [...md.querySelectorAll('*')].map((e) => e.tagName.toLowerCase()),
			links: [...md.querySelectorAll('a')].map((a) => a.getAttribute('href'))
		};
	});
	assert.equal(state.ran, null);
	assert.ok(!state.tags.some((t) => ['script', 'img', 'iframe'].includes(t)), state.tags.join(','));
	const loaded = gateway.log.map((r) => r.path).filter((p) => !p.startsWith('/v1/'));
	assert.deepEqual(loaded, [], 'the page loaded something from the gateway');

	const before = await b().getUrl();
	for (const a of await b().$$('aside.ask .msg.assistant .md a')) await a.click();
	await waitFor(() => (openedUrls().length ? openedUrls() : null), { what: 'the shell open' });
	await new Promise((r) => setTimeout(r, 300));
	assert.deepEqual(openedUrls(), ['https://example.com/more']);
	assert.equal(await b().getUrl(), before);
	assert.equal(await b().execute(() => window.__ran ?? null), null);
});

// After a failed fetch in the page this driver refuses further scripts ("Load failed"), so the panel is
// read through element commands here and the stored rows after the restart below.
test('a stream reset mid-answer drops the partial answer and keeps the question', async () => {
	gateway.nextStream({
		events: [delta('A partial ans'), delta('wer that never ends')],
		splitAt: [40],
		gapMs: 200,
		end: 'reset'
	});
	await ask('Will this fail?');
	const error = await b().$('aside.ask .error');
	await error.waitForExist({ timeout: 20000 });
	const texts = async (sel) => {
		const out = [];
		for (const e of await b().$$(sel)) out.push(String(await e.getProperty('textContent')).trim());
		return out;
	};
	assert.ok(String(await error.getProperty('textContent')).trim().length > 0);
	const users = await texts('aside.ask .msg.user .bubble');
	assert.equal(users.at(-1), 'Will this fail?');
	const answers = await texts('aside.ask .msg.assistant .md');
	assert.equal(answers.length, 2);
	assert.ok(!answers.some((t) => t.includes('partial')), 'the partial answer is gone');
});

test('after a restart the thread is back and its chips jump to the highlights', async () => {
	await app.stop();
	await start('assistant-ask-2');
	const p = await waitFor(
		async () => {
			const s = await panel();
			return s?.users.length === 3 ? s : null;
		},
		{ timeout: 15000, what: 'the stored thread' }
	);
	assert.deepEqual(p.users, ['What is new here?', 'Show me something.', 'Will this fail?']);
	assert.deepEqual(p.chips, ['Page 1', 'Page 3']);
	assert.equal(p.error, null);
	const rows = await q('select role, content from chat_message where paper_id = ? order by created_at, rowid', [id]);
	assert.deepEqual(
		rows.map((r) => r[0]),
		['user', 'assistant', 'user', 'assistant', 'user']
	);
	assert.deepEqual(rows.at(-1), ['user', 'Will this fail?']);
	await waitFor(() => b().execute(() => document.querySelectorAll('.hl-layer .hl').length >= 2), {
		what: 'the highlights'
	});
	await (await b().$$('aside.ask .chip'))[1].click();
	await waitFor(() => b().execute(() => !!document.querySelector('.hl.flash')), {
		timeout: 5000,
		what: 'the flashed highlight'
	});

	// A next question sends the stored history, the failed turn merged with the next question.
	gateway.nextStream({ events: [delta('Yes.')] });
	await ask('And now?');
	await idle();
	const body = gateway.bodies('/v1/converse-stream').at(-1);
	assert.deepEqual(
		body.messages.map((m) => m.role),
		['user', 'assistant', 'user', 'assistant', 'user']
	);
	assert.equal(body.messages.at(-1).content, 'Will this fail?\n\nAnd now?');

	const lines = await consoleLines(b());
	for (const line of lines) assert.ok(!line.includes(TOKEN), `console line shows the token: ${line}`);
	assert.ok(!app.output().includes(TOKEN), 'process output shows the token');
});

// The panel's state with its alert text under another name: an answer of the driver that holds an
// `error` field reads as the driver's own failure.
const panelAlert = () =>
	b()
		.execute(() => {
			const root = document.querySelector('aside.ask');
			if (!root) return null;
			return {
				answers: [...root.querySelectorAll('.msg.assistant .md')].map((e) => e.textContent.trim()),
				alert: root.querySelector('.error')?.textContent.trim() ?? null,
				alertChildren: root.querySelector('.error')?.children.length ?? 0,
				sending: root.querySelector('button.send')?.getAttribute('aria-label')
			};
		})
		.catch(() => null);

// Reads the panel again and again until `done` holds, timing every read: the window must answer each
// script within a second all along.
async function watchPanel(done, { timeout, what }) {
	const t0 = Date.now();
	let slowest = 0;
	for (;;) {
		const start = Date.now();
		const p = await panelAlert();
		slowest = Math.max(slowest, Date.now() - start);
		if (p && done(p)) return { panel: p, slowest, ms: Date.now() - t0 };
		if (Date.now() - t0 > timeout) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(p)}`);
		await new Promise((r) => setTimeout(r, 150));
	}
}

test('a gateway error whose body never ends stops the question within the idle limit, and the next one goes', async () => {
	const idleMs = Number(settings.aiStreamIdleMs);
	gateway.script(/^\/v1\/converse-stream$/, {
		status: 500,
		type: 'text/plain',
		stream: { chunks: ['upstream failed: '], end: 'hang' },
		times: 1
	});
	await ask('Is anyone there?');
	const failed = await watchPanel((p) => p.sending === 'Send message' && p.alert !== null, {
		timeout: idleMs + 10000,
		what: 'the error of the stuck answer'
	});
	assert.equal(failed.panel.alert, 'AI proxy 500: upstream failed:');
	assert.ok(failed.ms < idleMs + 5000, `took ${failed.ms} ms`);
	assert.ok(failed.slowest < 1000, `the window took ${failed.slowest} ms to answer a script`);

	gateway.nextStream({ events: [delta('Here.')] });
	await ask('And now?');
	const next = await watchPanel((p) => p.sending === 'Send message' && p.answers.at(-1) === 'Here.', {
		timeout: 15000,
		what: 'the next answer'
	});
	assert.equal(next.panel.alert, null);
});

test('a 50 MB error page is quoted as cut text, and the window keeps answering', async () => {
	gateway.script(/^\/v1\/converse-stream$/, {
		status: 502,
		type: 'text/html',
		fill: {
			head: '<!doctype html><html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1><p>',
			piece: '<b>error</b> ',
			bytes: 50 * 1000 * 1000,
			tail: '</p></body></html>'
		},
		times: 1
	});
	await ask('Still there?');
	const failed = await watchPanel((p) => p.sending === 'Send message' && p.alert !== null, {
		timeout: 15000,
		what: 'the error of the large page'
	});
	const error = failed.panel.alert;
	assert.ok(error.startsWith('AI proxy 502: 502 Bad Gateway Bad Gateway error error'), error);
	assert.ok(error.length <= 'AI proxy 502: '.length + 300, `${error.length} characters`);
	// Text only: nothing of the page became markup in the window.
	assert.equal(failed.panel.alertChildren, 0);
	assert.ok(failed.slowest < 1000, `the window took ${failed.slowest} ms to answer a script`);
	await app.screenshot('assistant-ask-error-page.png');

	gateway.nextStream({ events: [delta('Back.')] });
	await ask('Back?');
	const next = await watchPanel((p) => p.sending === 'Send message' && p.answers.at(-1) === 'Back.', {
		timeout: 15000,
		what: 'the next answer'
	});
	assert.equal(next.panel.alert, null);
	assert.ok(next.slowest < 1000, `the window took ${next.slowest} ms to answer a script`);
});

test('a passage on page 280 of 300, whose page has no text layer yet, becomes a highlight there', async () => {
	await insertPaper(b(), { id: longId, title: 'A Long Folio', pages: 300 });
	await openReader(app, longId);
	if (!(await b().execute(() => !!document.querySelector('aside.ask textarea'))))
		await (await b().$('button.toggle.ask')).click();
	await waitFor(() => b().execute(() => !!document.querySelector('aside.ask textarea')), { what: 'the Ask panel' });
	const far = 'This is the marker of page 280 in the long folio.';
	assert.equal(await b().execute(() => !!document.querySelector('.pdf-page-wrap[data-page="280"] .textLayer')), false);
	gateway.nextStream({
		events: [
			{ type: 'tool_use_start', name: 'highlight_passages' },
			{
				type: 'tool_use',
				id: 'tu_far',
				name: 'highlight_passages',
				input: { passages: [{ snippet: far, reason: 'Far down.' }] }
			},
			delta('There.')
		]
	});
	await ask('Where is the marker of page 280?');
	const done = await idle();
	assert.deepEqual(done.chips, ['Page 280']);
	const [[page, rects]] = await q("select page, rects from annotation where paper_id = ? and kind = 'highlight'", [
		longId
	]);
	assert.equal(page, 280);
	const list = JSON.parse(rects);
	assert.ok(list.length >= 1 && list.every((r) => r.x >= 0 && r.y >= 0 && r.x + r.w <= 1.01 && r.h > 0), rects);
	// The view went there, and the highlight is drawn over the page.
	await waitFor(
		() =>
			b().execute(() => {
				// Mid-scroll the page's box may not be there yet.
				const page = document.querySelector('.pdf-page-wrap[data-page="280"]')?.getBoundingClientRect();
				if (!page) return false;
				const vp = document.querySelector('.pdf-viewport').getBoundingClientRect();
				return page.bottom > vp.top && page.top < vp.bottom && document.querySelectorAll('.hl-layer .hl').length > 0;
			}),
		{ timeout: 10000, what: 'page 280 in view with its highlight' }
	);
});
