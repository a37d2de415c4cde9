// The real window: assets from the app scheme, the command bridge, refused
// navigations and permissions, the asset scheme for local files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, symlinkSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, pageInvoke, waitFor, APP_ORIGIN } from '../harness.mjs';

let app;
before(async () => {
	app = await launchApp({ name: 'shell-window' });
});
after(async () => {
	await app?.stop();
});

const fetchInPage = (browser, url, init = {}) =>
	browser.executeAsync(
		(url, init, done) => {
			fetch(url, init)
				.then(async (r) => {
					const buf = new Uint8Array(await r.arrayBuffer());
					done({
						status: r.status,
						type: r.headers.get('content-type'),
						range: r.headers.get('content-range'),
						length: buf.length,
						head: Array.from(buf.slice(0, 16)),
						text: new TextDecoder().decode(buf.slice(0, 4096))
					});
				})
				.catch((e) => done({ failed: String(e) }));
		},
		url,
		init
	);

test('the page comes from the app scheme', async () => {
	const url = await app.browser.getUrl();
	assert.ok(url.startsWith(`${APP_ORIGIN}/`), url);
	const origin = await app.browser.execute(() => location.origin);
	assert.equal(origin, APP_ORIGIN);
	const scripts = await app.browser.execute(() => Array.from(document.scripts).length);
	assert.ok(scripts > 0);
	await app.screenshot('shell-window-first-page.png');
});

test('the window opens at 1440 x 900 and the page never gets less than 900 x 600', async () => {
	const pageSize = () => app.browser.execute(() => [window.innerWidth, window.innerHeight]);
	assert.deepEqual(await pageSize(), [1440, 900]);
	const opened = await app.browser.getWindowSize();
	try {
		for (const [width, height] of [
			[300, 200],
			[1200, 300],
			[500, 800]
		]) {
			const before = String(await pageSize());
			await app.browser.setWindowSize(width, height);
			await waitFor(async () => String(await pageSize()) !== before, { what: `a resize towards ${width} x ${height}` });
			const [w, h] = await pageSize();
			assert.ok(w >= 900 && h >= 600, `${width} x ${height} asked: the page is ${w} x ${h}`);
		}
	} finally {
		await app.browser.setWindowSize(opened.width, opened.height);
	}
});

test('the app scheme resolves paths and content types', async () => {
	const root = await fetchInPage(app.browser, '/');
	assert.equal(root.status, 200);
	assert.match(root.type, /^text\/html/);
	const cases = [
		['/index.html', 'text/html'],
		['/app/home', 'text/html'],
		['/app/home/', 'text/html'],
		['/app/home?x=1#frag', 'text/html'],
		['/_app/version.json', 'application/json'],
		['/no/such/route', 'text/html']
	];
	for (const [path, type] of cases) {
		const r = await fetchInPage(app.browser, path);
		assert.equal(r.status, 200, path);
		assert.ok(r.type.startsWith(type), `${path}: ${r.type}`);
		if (type === 'text/html') assert.equal(r.text, root.text, `${path} answers the root document`);
	}
});

test('a host command answers through the page', async () => {
	const r = await pageInvoke(app.browser, 'db_query', { sql: 'select 1', params: [] });
	assert.deepEqual(r, { ok: true, value: [[1]] });
	const missing = await pageInvoke(app.browser, 'Db_query', { sql: 'select 1', params: [] });
	assert.deepEqual(missing, { ok: false, message: 'Command Db_query not found' });
});

test('plugin keys pass the allow-list or are refused', async () => {
	const cases = [
		['plugin:app|version', {}, true, '0.1.7'],
		['plugin:app|name', {}, true, 'Lumora'],
		['plugin:path|basename', { path: '/a/b/c.pdf' }, true, 'c.pdf'],
		['plugin:window|is_resizable', { label: 'main' }, true, true],
		['plugin:window|title', { label: 'main' }, true, 'Lumora'],
		['plugin:fs|remove', { path: '/tmp/x' }, false, /not allowed/],
		['plugin:window|close', { label: 'main' }, false, /not allowed/],
		['plugin:window|create', {}, false, /not allowed/],
		['plugin:menu|new', {}, false, /not supported on this platform/],
		['plugin:nothing', {}, false, /invalid command key/]
	];
	for (const [cmd, args, ok, expected] of cases) {
		const r = await pageInvoke(app.browser, cmd, args);
		assert.equal(r.ok, ok, `${cmd}: ${JSON.stringify(r)}`);
		if (ok) assert.deepEqual(r.value, expected, cmd);
		else assert.match(r.message, expected, cmd);
	}
});

test('events reach page listeners and stop after unlisten', async () => {
	const got = await app.browser.executeAsync((done) => {
		const ipc = window.__LUMORA_IPC__;
		const seen = [];
		const channel = ipc.registerChannel((m) => seen.push(m));
		(async () => {
			const id = await ipc.invoke(
				'plugin:event|listen',
				JSON.stringify({ event: 'e2e://ping', target: { kind: 'Any' }, handler: { __channel: channel } })
			);
			await ipc.invoke('plugin:event|emit', JSON.stringify({ event: 'e2e://ping', payload: { n: 1 } }));
			await ipc.invoke('plugin:event|emit', JSON.stringify({ event: 'e2e://other', payload: 2 }));
			await new Promise((r) => setTimeout(r, 100));
			await ipc.invoke('plugin:event|unlisten', JSON.stringify({ event: 'e2e://ping', eventId: id }));
			await ipc.invoke('plugin:event|emit', JSON.stringify({ event: 'e2e://ping', payload: { n: 2 } }));
			await new Promise((r) => setTimeout(r, 100));
			return { id, seen };
		})().then(done, (e) => done({ failed: String(e) }));
	});
	assert.equal(typeof got.id, 'number', JSON.stringify(got));
	assert.deepEqual(got.seen, [{ event: 'e2e://ping', id: got.id, payload: { n: 1 } }]);
});

test('workers reach the host through the same-origin command path', async () => {
	const r = await app.browser.executeAsync((done) => {
		const src = `fetch(location.origin + '/__ipc/db_query', {method: 'POST', headers: {'Content-Type': 'application/json'},
			body: JSON.stringify({sql: 'select 2', params: []})})
			.then(async (r) => postMessage({status: r.status, body: await r.text()}));`;
		const w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
		w.onmessage = (e) => done(e.data);
		w.onerror = (e) => done({ failed: String(e.message) });
	});
	assert.deepEqual(r, { status: 200, body: '[[2]]' });
});

test('a reload of a client route returns the root document', async () => {
	await app.browser.url(`${APP_ORIGIN}/app/library`);
	await waitFor(() => app.browser.execute(() => document.readyState === 'complete'), { what: 'reload' });
	const state = await app.browser.execute(() => ({
		path: location.pathname,
		bridge: typeof window.__LUMORA_IPC__,
		text: document.body.innerText
	}));
	assert.equal(state.path, '/app/library');
	assert.equal(state.bridge, 'object');
	assert.doesNotMatch(state.text, /404/);
	await app.screenshot('shell-window-library-reload.png');
});

test('foreign navigations are refused; links open in the browser', async () => {
	const before = await app.browser.getUrl();
	for (const target of [
		'https://example.org/',
		'file:///etc/passwd',
		'lumora://elsewhere/x',
		'asset://localhost/%2Fetc%2Fpasswd'
	]) {
		await app.browser.execute((t) => {
			location.href = t;
		}, target);
		await new Promise((r) => setTimeout(r, 400));
		assert.equal(await app.browser.getUrl(), before, target);
	}
	await app.browser.execute(() => {
		const a = document.createElement('a');
		a.id = 'e2e-link';
		a.href = 'https://example.org/paper?id=1';
		a.textContent = 'outside link';
		a.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999;font-size:30px;background:#fff';
		document.body.appendChild(a);
	});
	await (await app.browser.$('#e2e-link')).click();
	await waitFor(() => existsSync(app.dirs.openLog), { what: 'the browser hand-over' });
	assert.equal(readFileSync(app.dirs.openLog, 'utf8').trim(), 'https://example.org/paper?id=1');
	assert.equal(await app.browser.getUrl(), before);
	const opened = await app.browser.execute(() => window.open('https://example.org/w') === null);
	assert.equal(opened, true);
	assert.equal((await app.browser.getWindowHandles()).length, 1);
});

test('the asset scheme serves files inside the data directory only', async () => {
	const covers = join(app.dirs.appData, 'covers');
	mkdirSync(covers, { recursive: true });
	const png = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
	const inside = join(covers, 'cover one.png');
	writeFileSync(inside, Buffer.concat([png, Buffer.alloc(100, 7)]));
	const outside = join(app.dirs.root, 'outside.txt');
	writeFileSync(outside, 'secret');
	const link = join(covers, 'link.txt');
	symlinkSync(outside, link);
	const url = (p) => `asset://localhost/${encodeURIComponent(p)}`;

	const whole = await fetchInPage(app.browser, url(inside));
	assert.equal(whole.status, 200);
	assert.equal(whole.type, 'image/png');
	assert.equal(whole.length, 116);

	const part = await fetchInPage(app.browser, url(inside), { headers: { Range: 'bytes=1-3' } });
	assert.equal(part.status, 206);
	assert.equal(part.range, 'bytes 1-3/116');
	assert.deepEqual(part.head, [0x50, 0x4e, 0x47]);

	for (const p of [outside, link, join(covers, '..', '..', '..', 'outside.txt'), '/etc/hostname']) {
		const r = await fetchInPage(app.browser, url(p));
		assert.ok(r.failed || r.status === 403, `${p}: ${JSON.stringify(r)}`);
	}
	const missing = await fetchInPage(app.browser, url(join(covers, 'none.png')));
	assert.ok(missing.failed || missing.status === 404, JSON.stringify(missing));
});

test('page console lines reach standard error without sign-in links', async () => {
	await app.browser.execute(() => {
		console.warn('e2e-console-line lumora://auth/callback?token=abc123 done');
		console.log('e2e-console-forms token\t=abc123', { token: 'abc123' }, 'Bearer\tabc123 token%3Dabc123');
		console.error('e2e-console-encoded lumora%3a%2f%2fcallback%3ftoken%3dabc123 authorization: Basic abc123');
		console.log('e2e-console-key lumora:paper-tabs');
	});
	await waitFor(() => app.output().includes('e2e-console-key'), { what: 'console forwarding' });
	const out = app.output();
	assert.match(out, /e2e-console-line lumora:\[redacted\] done/);
	assert.match(out, /e2e-console-forms token\t=\[redacted\]/);
	assert.match(out, /e2e-console-encoded lumora:\[redacted\] authorization: Basic \[redacted\]/);
	assert.doesNotMatch(out, /abc123/);
});
