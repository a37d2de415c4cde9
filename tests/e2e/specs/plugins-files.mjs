// Dialogs, scoped files, opening links and deep links from the page of the
// real window. Dialog answers come from the automation build's queue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, appendFileSync, symlinkSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeProfile, profileEnv, appBinary, listenDeepLinks, deepLinksSeen } from '../harness.mjs';

// Calls the bridge's raw form, which answers "1" + the value or another first
// character + the error text. (WebKit's automation reports an exception thrown
// in the page, even one that is caught, as a failure of the driver's script;
// invoke's JSON.parse of an answer may throw.)
async function pageInvoke(browser, cmd, args = {}) {
	const answer = await browser.executeAsync(
		(cmd, argsJson, done) => {
			window.__LUMORA_IPC__.invokeRaw(cmd, argsJson).then(
				(text) => done('1' + text),
				(e) => done('0' + String(e))
			);
		},
		cmd,
		JSON.stringify(args)
	);
	if (answer.charAt(0) !== '1') return { ok: false, error: answer.slice(1) };
	const text = answer.slice(1);
	return { ok: true, value: text.length === 0 ? null : JSON.parse(text) };
}

let app;
let dirs;
let queue;
let docs;
let outside;

before(async () => {
	dirs = makeProfile('plugins-files');
	queue = join(dirs.root, 'dialog-queue.jsonl');
	writeFileSync(queue, '');
	docs = join(dirs.home, 'Documents');
	outside = join(dirs.root, 'outside');
	mkdirSync(docs, { recursive: true });
	mkdirSync(outside, { recursive: true });
	writeFileSync(join(docs, 'paper.pdf'), Buffer.from([37, 80, 68, 70, 0, 255, 10]));
	writeFileSync(join(outside, 'secret.txt'), 'secret');
	writeFileSync(join(outside, 'picked.pdf'), Buffer.from([1, 2, 3]));
	symlinkSync(join(outside, 'secret.txt'), join(dirs.home, 'link-out'));
	app = await launchApp({ name: 'plugins-files', dirs, env: { LUMORA_TEST_DIALOG_QUEUE: queue } });
});
after(async () => {
	await app?.stop();
});

const queueAnswer = (answer) => appendFileSync(queue, `${JSON.stringify(answer)}\n`);

test('a queued open-dialog answer reaches the page', async () => {
	const options = { multiple: true, filters: [{ name: 'PDF', extensions: ['pdf'] }] };
	const path = join(docs, 'paper.pdf');
	queueAnswer([path]);
	assert.deepEqual(await pageInvoke(app.browser, 'plugin:dialog|open', { options }), { ok: true, value: [path] });
	queueAnswer(null);
	assert.deepEqual(await pageInvoke(app.browser, 'plugin:dialog|open', { options }), { ok: true, value: null });
	queueAnswer(path);
	assert.deepEqual(await pageInvoke(app.browser, 'plugin:dialog|open', { options: {} }), { ok: true, value: path });
});

test('file reads inside the scope succeed, outside are refused', async () => {
	const inside = await pageInvoke(app.browser, 'plugin:fs|read_file', { path: join(docs, 'paper.pdf'), options: {} });
	assert.deepEqual(inside, { ok: true, value: [37, 80, 68, 70, 0, 255, 10] });
	const cases = [
		join(outside, 'secret.txt'),
		join(dirs.home, '..', 'outside', 'secret.txt'),
		join(dirs.home, 'link-out'),
		'/etc/passwd'
	];
	for (const path of cases) {
		const r = await pageInvoke(app.browser, 'plugin:fs|read_file', { path, options: {} });
		assert.deepEqual(r, { ok: false, error: `forbidden path: ${path}` }, path);
	}
	const exists = await pageInvoke(app.browser, 'plugin:fs|exists', { path: join(docs, 'paper.pdf'), options: {} });
	assert.deepEqual(exists, { ok: true, value: true });
});

test('a path picked in the dialog is readable outside the scope', async () => {
	const picked = join(outside, 'picked.pdf');
	assert.equal((await pageInvoke(app.browser, 'plugin:fs|read_file', { path: picked })).ok, false);
	queueAnswer([picked]);
	await pageInvoke(app.browser, 'plugin:dialog|open', { options: { multiple: true } });
	assert.deepEqual(await pageInvoke(app.browser, 'plugin:fs|read_file', { path: picked }), {
		ok: true,
		value: [1, 2, 3]
	});
});

test('the save dialog and the text write export a file', async () => {
	const target = join(dirs.home, 'Downloads', 'digitization-p3-2026-01-02.csv');
	mkdirSync(join(dirs.home, 'Downloads'), { recursive: true });
	queueAnswer(target);
	const chosen = await pageInvoke(app.browser, 'plugin:dialog|save', {
		options: { defaultPath: 'digitization-p3-2026-01-02.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] }
	});
	assert.deepEqual(chosen, { ok: true, value: target });
	const w = await pageInvoke(app.browser, 'plugin:fs|write_text_file', { path: target, contents: 'x,y\n1,2\n' });
	assert.deepEqual(w, { ok: true, value: null });
	assert.equal(readFileSync(target, 'utf8'), 'x,y\n1,2\n');
	const refused = await pageInvoke(app.browser, 'plugin:fs|write_text_file', {
		path: join(outside, 'x.csv'),
		contents: 'x'
	});
	assert.equal(refused.ok, false);
	assert.equal(existsSync(join(outside, 'x.csv')), false);
});

test('links open through the shell, other schemes are refused', async () => {
	const url = 'https://example.org/paper?id=1';
	assert.deepEqual(await pageInvoke(app.browser, 'plugin:shell|open', { path: url }), { ok: true, value: null });
	for (const path of ['file:///etc/passwd', 'javascript:alert(1)', 'relative/x']) {
		assert.equal((await pageInvoke(app.browser, 'plugin:shell|open', { path })).ok, false, path);
	}
	const opened = readFileSync(dirs.openLog, 'utf8').split('\n').filter(Boolean);
	assert.ok(opened.includes(url), opened.join(', '));
	assert.ok(!opened.some((u) => u.startsWith('file:') || u.startsWith('javascript:')));
});

test("a later launch's lumora: link reaches the page as deep-link://new-url", async () => {
	assert.deepEqual(await pageInvoke(app.browser, 'plugin:deep-link|get_current'), { ok: true, value: null });
	await listenDeepLinks(app.browser);
	const link = 'lumora://callback?token=e2e-token';
	const second = spawn(appBinary(), [link, '/some/file.pdf'], { env: profileEnv(dirs), stdio: 'ignore' });
	const status = await new Promise((res) => second.on('exit', (code) => res(code)));
	assert.equal(status, 0);
	const got = await deepLinksSeen(app.browser);
	assert.deepEqual(got, [[link]]);
	assert.deepEqual(await pageInvoke(app.browser, 'plugin:deep-link|get_current'), { ok: true, value: [link] });
	assert.ok(!app.output().includes('e2e-token'), 'no log line carries the link');
});
