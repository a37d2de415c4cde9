// The page API's own encoding, in Node and in the real page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { importCore, injectCore } from '../page-api.mjs';
import { launchApp } from '../harness.mjs';

const core = await importCore();

test('byte arrays cross as JSON arrays of numbers', () => {
	const cases = [
		[[], '[]'],
		[[0], '[0]'],
		[[9, 10, 99, 100, 255], '[9,10,99,100,255]'],
		[Array.from({ length: 256 }, (_, i) => i), JSON.stringify(Array.from({ length: 256 }, (_, i) => i))]
	];
	for (const [bytes, text] of cases) {
		assert.equal(core.bytesToJsonArray(Uint8Array.from(bytes)), text);
		assert.deepEqual(Array.from(core.bytesFromJsonArray(text)), bytes);
	}
	assert.deepEqual(Array.from(core.bytesFromJsonArray('[ 1, 2 ,\n3 ]')), [1, 2, 3]);
	assert.throws(() => core.bytesFromJsonArray('[256]'));
	assert.throws(() => core.bytesFromJsonArray('["1"]'));
});

test('arguments keep their shape with byte arrays inside', () => {
	const ch = new core.Channel();
	const cases = [
		[undefined, '{}'],
		[{}, '{}'],
		[{ bytes: Uint8Array.from([1, 2, 3]) }, '{"bytes":[1,2,3]}'],
		[
			{ paperId: 'p1', bytes: new Uint8Array(0), nested: { b: Uint8Array.from([7]) } },
			'{"paperId":"p1","bytes":[],"nested":{"b":[7]}}'
		],
		[{ list: [Uint8Array.from([1]), Uint8Array.from([2])] }, '{"list":[[1],[2]]}'],
		[{ text: '\u0000x:0\u0000 stays' }, JSON.stringify({ text: '\u0000x:0\u0000 stays' })],
		[{ handler: ch }, `{"handler":{"__channel":${ch.id}}}`]
	];
	for (const [args, json] of cases) assert.equal(core.encodeArgs(args), json);
});

test('file paths become asset URLs', () => {
	assert.equal(
		core.convertFileSrc('/home/u/.local/share/app.lumora.desktop/covers/p 1.png'),
		'asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fapp.lumora.desktop%2Fcovers%2Fp%201.png'
	);
	assert.equal(core.convertFileSrc('/a#b?c', 'other'), 'other://localhost/%2Fa%23b%3Fc');
});

test('outside the app window invoke rejects and isHost is false', async () => {
	assert.equal(core.isHost(), false);
	await assert.rejects(core.invoke('db_query', {}), (e) => e === 'not running inside the app window');
});

let app;
before(async () => {
	app = await launchApp({ name: 'shell-page-api' });
	assert.equal(await injectCore(app.browser), true);
});
after(async () => {
	await app?.stop();
});

test('in the window: invoke, rejections, events and the window object', async () => {
	const r = await app.browser.executeAsync((done) => {
		const c = window.__lumoraCore;
		(async () => {
			const out = { isHost: c.isHost(), label: c.getCurrentWindow().label };
			out.rows = await c.invoke('db_query', { sql: 'select length(?)', params: ['abc'] });
			out.refusal = await c.invoke('plugin:fs|remove', { path: '/x' }).catch((e) => ({ rejected: e }));
			const seen = [];
			const stop = await c.listen('e2e://core', (e) => seen.push(e.payload));
			await c.emit('e2e://core', { a: 1 });
			await new Promise((res) => setTimeout(res, 100));
			stop();
			await new Promise((res) => setTimeout(res, 50));
			await c.emit('e2e://core', { a: 2 });
			await new Promise((res) => setTimeout(res, 100));
			out.seen = seen;
			out.stored = await c.invoke('paper_store', { bytes: Uint8Array.from([37, 80, 68, 70, 45, 49]) });
			out.read = Array.from(await c.invokeBytes('paper_read', { key: out.stored[1] }));
			return out;
		})().then(done, (e) => done({ failed: String(e) }));
	});
	assert.equal(r.isHost, true, JSON.stringify(r));
	assert.equal(r.label, 'main');
	assert.deepEqual(r.rows, [[3]]);
	assert.equal(typeof r.refusal.rejected, 'string');
	assert.match(r.refusal.rejected, /not allowed/);
	assert.deepEqual(r.seen, [{ a: 1 }]);
	assert.deepEqual(r.read, [37, 80, 68, 70, 45, 49]);
});

test('in the window: deep nesting is refused and the bridge keeps working; robots.txt is built in', async () => {
	const r = await app.browser.executeAsync((done) => {
		const c = window.__lumoraCore;
		(async () => {
			// Written by hand: the page's own JSON.stringify would give up first.
			const deep = '['.repeat(48000) + ']'.repeat(48000);
			const raw = window.__LUMORA_IPC__.invokeRaw;
			const refused = (p) =>
				p.then(
					() => 'answered',
					(e) => String(e)
				);
			const out = {};
			out.query = await refused(raw('db_query', `{"sql":"select ?","params":[${deep}]}`));
			out.emit = await refused(raw('plugin:event|emit', `{"event":"e2e://deep","payload":${deep}}`));
			out.after = await c.invoke('db_query', { sql: 'select 1', params: [] });
			const res = await fetch('/robots.txt');
			out.robots = { type: res.headers.get('content-type'), text: await res.text() };
			return out;
		})().then(done, (e) => done({ failed: String(e) }));
	});
	assert.match(r.query, /nesting deeper than 512 levels/, JSON.stringify(r));
	assert.match(r.emit, /nesting deeper than 512 levels/);
	assert.deepEqual(r.after, [[1]]);
	assert.match(r.robots.type, /^text\/plain/);
	assert.match(r.robots.text, /^User-agent: \*/);
});
