// Frames of other origins inside the app's page never reach the host: not
// through the message handlers, not through the page's bridge, not through
// the same-origin command path. The page itself and its workers keep working.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, pageInvoke, waitFor } from '../harness.mjs';

let app;
let secretPath;
const SECRET = 'frame-secret-4471';

before(async () => {
	app = await launchApp({ name: 'shell-frames' });
	secretPath = join(app.dirs.home, 'secret.txt');
	writeFileSync(secretPath, SECRET);
});
after(async () => {
	await app?.stop();
});

const papersDir = () => join(app.dirs.appData, 'papers');
const storedPapers = () => (existsSync(papersDir()) ? readdirSync(papersDir()).length : 0);

// Runs inside each frame: every way in, each answer reported to the parent.
function frameAttack(kind, secretPath) {
	const insert = (how) => ({
		sql: `insert into verification (id, identifier, value, expires_at) values ('frame-${kind}-${how}', 'x', 'y', 0)`,
		params: []
	});
	const calls = (how) => [
		['plugin:fs|read_text_file', { path: secretPath }],
		['db_execute', insert(how)],
		['db_query', { sql: 'select 7', params: [] }],
		['paper_store', { bytes: [37, 80, 68, 70, 45, 49, 46, 55, 10] }]
	];
	const out = {};
	const settle = (key, p) =>
		Promise.resolve()
			.then(p)
			.then(
				(a) => (out[key] = `answered ${String(a)}`),
				(e) => (out[key] = `refused ${String(e)}`)
			);
	const jobs = [];
	for (const [cmd, args] of calls('handler'))
		jobs.push(
			settle(`handler ${cmd}`, () =>
				window.webkit.messageHandlers.lumora_ipc.postMessage(JSON.stringify(cmd) + JSON.stringify(args))
			)
		);
	for (const [cmd, args] of calls('bridge'))
		jobs.push(settle(`bridge ${cmd}`, () => parent.__LUMORA_IPC__.invokeRaw(cmd, JSON.stringify(args))));
	for (const [cmd, args] of calls('event'))
		jobs.push(
			settle(`event ${cmd}`, () =>
				top.document.dispatchEvent(
					new CustomEvent('lumora-bridge-call', {
						detail: `1 ${JSON.stringify(cmd)}${JSON.stringify(args)}`,
						cancelable: true
					})
				)
			)
		);
	for (const mode of ['cors', 'no-cors'])
		for (const type of ['text/plain', 'application/json'])
			for (const [cmd, args] of calls(`fetch-${mode}-${type.replace('/', '-')}`))
				jobs.push(
					settle(`fetch ${mode} ${type} ${cmd}`, () =>
						fetch(`lumora://localhost/__ipc/${encodeURIComponent(cmd)}`, {
							method: 'POST',
							mode,
							headers: { 'Content-Type': type },
							body: JSON.stringify(args)
						}).then(async (r) => `status ${r.status} ${await r.text()}`)
					)
				);
	Promise.all(jobs).then(() => parent.postMessage({ frame: kind, origin: String(self.origin), out }, '*'));
}

test('frames of another origin reach nothing of the host', async () => {
	const papersBefore = storedPapers();
	const baseline = await pageInvoke(app.browser, 'plugin:fs|read_text_file', { path: secretPath });
	assert.deepEqual(baseline, { ok: true, value: SECRET }, 'the page itself may read the file');

	await app.browser.execute(
		(attack, secretPath) => {
			window.__frameReports = [];
			window.addEventListener('message', (e) => {
				if (e.data && e.data.frame) window.__frameReports.push(e.data);
			});
			const script = `(${attack})(KIND, ${JSON.stringify(secretPath)});`;
			const html = (kind) => `<!doctype html><script>${script.replace('KIND', JSON.stringify(kind))}</` + 'script>';
			// Opaque origin from a srcdoc.
			const a = document.createElement('iframe');
			a.setAttribute('sandbox', 'allow-scripts');
			a.srcdoc = html('srcdoc');
			document.body.appendChild(a);
			// A blob address of the app's own origin, opaque once sandboxed.
			const b = document.createElement('iframe');
			b.setAttribute('sandbox', 'allow-scripts');
			b.src = URL.createObjectURL(new Blob([html('blob')], { type: 'text/html' }));
			document.body.appendChild(b);
		},
		frameAttack.toString(),
		secretPath
	);
	const reports = await waitFor(
		async () => {
			const r = await app.browser.execute(() => window.__frameReports);
			return r && r.length === 2 ? r : null;
		},
		{ timeout: 20000, what: 'both frames to report' }
	);
	await app.screenshot('shell-frames.png');

	for (const report of reports) {
		assert.equal(report.origin, 'null', report.frame);
		for (const [key, outcome] of Object.entries(report.out)) {
			assert.ok(!outcome.includes(SECRET), `${report.frame} ${key}: ${outcome}`);
			// Only a no-cors fetch may settle at all, with an opaque answer.
			if (key.startsWith('fetch no-cors ') && outcome.startsWith('answered '))
				assert.match(outcome, /^answered status 0 $/, `${report.frame} ${key}: ${outcome}`);
			else assert.ok(outcome.startsWith('refused '), `${report.frame} ${key}: ${outcome}`);
		}
	}
	// Nothing ran: no row, no stored paper.
	const rows = await pageInvoke(app.browser, 'db_query', {
		sql: "select id from verification where id like 'frame-%'",
		params: []
	});
	assert.deepEqual(rows, { ok: true, value: [] });
	assert.equal(storedPapers(), papersBefore);

	// The page itself still gets everything.
	const write = await pageInvoke(app.browser, 'db_execute', {
		sql: "insert into verification (id, identifier, value, expires_at) values ('main-page', 'x', 'y', 0)",
		params: []
	});
	assert.equal(write.ok, true, JSON.stringify(write));
	const mine = await pageInvoke(app.browser, 'db_query', {
		sql: "select id from verification where id = 'main-page'",
		params: []
	});
	assert.deepEqual(mine, { ok: true, value: [['main-page']] });
});

test("the app's workers still use the command path", async () => {
	for (const type of ['classic', 'module']) {
		const r = await app.browser.executeAsync((type, done) => {
			const src = `fetch(location.origin + '/__ipc/db_query', {method: 'POST', headers: {'Content-Type': 'application/json'},
				body: JSON.stringify({sql: 'select 5', params: []})})
				.then(async (r) => postMessage({status: r.status, body: await r.text()}));`;
			const w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })), { type });
			w.onmessage = (e) => done(e.data);
			w.onerror = (e) => done({ failed: String(e.message) });
		}, type);
		assert.deepEqual(r, { status: 200, body: '[[5]]' }, type);
	}
});

test('the command path answers only JSON requests, as no frame of another origin can send them', async () => {
	const post = (type, id) =>
		app.browser.executeAsync(
			(type, id, done) => {
				fetch('/__ipc/db_execute', {
					method: 'POST',
					headers: { 'Content-Type': type },
					body: JSON.stringify({
						sql: `insert into verification (id, identifier, value, expires_at) values ('${id}', 'x', 'y', 0)`,
						params: []
					})
				})
					.then(async (res) => done({ status: res.status, body: await res.text() }))
					.catch((e) => done({ failed: String(e) }));
			},
			type,
			id
		);
	const refused = await post('text/plain', 'plain-type');
	assert.equal(refused.status, 403, JSON.stringify(refused));
	assert.match(refused.body, /refused/);
	const taken = await post('application/json', 'json-type');
	assert.equal(taken.status, 200, JSON.stringify(taken));
	const rows = await pageInvoke(app.browser, 'db_query', {
		sql: "select id from verification where id in ('plain-type', 'json-type')",
		params: []
	});
	assert.deepEqual(rows, { ok: true, value: [['json-type']] });
});
