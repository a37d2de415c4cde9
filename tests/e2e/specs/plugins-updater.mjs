// Self-update in the real window: a release signed with the test key and
// served by the local HTTPS fake replaces a test bundle, and restart runs
// the executable now installed there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
	chmodSync,
	copyFileSync,
	mkdirSync,
	mkdtempSync,
	readFileSync,
	readdirSync,
	readlinkSync,
	rmSync,
	writeFileSync
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appBinary, launchApp, pageInvoke, repoRoot, stopPids, waitFor } from '../harness.mjs';
import { UPDATE_PORT, startUpdateServer } from '../update-support.mjs';

let place;
let bundle;
let server;

function makeBundle(dir, marker) {
	mkdirSync(join(dir, 'bin'), { recursive: true });
	mkdirSync(join(dir, 'share'), { recursive: true });
	copyFileSync(appBinary(), join(dir, 'bin/lumora'));
	chmodSync(join(dir, 'bin/lumora'), 0o755);
	writeFileSync(join(dir, 'share/marker'), marker);
}

before(async () => {
	place = mkdtempSync(join(tmpdir(), 'lumora-e2e-self-update-'));
	bundle = join(place, 'bundle');
	makeBundle(bundle, 'old');
	const release = join(place, 'release');
	makeBundle(release, 'new');

	const www = join(place, 'www');
	mkdirSync(join(www, 'releases/latest'), { recursive: true });
	const archive = join(www, 'releases/lumora-0.1.8.tar.gz');
	execFileSync('tar', ['-czf', archive, '-C', release, '.']);
	execFileSync(
		'minisign',
		[
			'-S',
			'-s',
			join(repoRoot, 'tests/keys/update-test.key'),
			'-m',
			archive,
			'-x',
			`${archive}.minisig`,
			'-t',
			'lumora 0.1.8'
		],
		{
			stdio: 'ignore'
		}
	);
	writeFileSync(
		join(www, 'releases/latest/latest.json'),
		JSON.stringify({
			version: '0.1.8',
			notes: 'Signed test release',
			pub_date: '2026-12-01T00:00:00Z',
			platforms: {
				'linux-x86_64': {
					url: `https://127.0.0.1:${UPDATE_PORT}/releases/lumora-0.1.8.tar.gz`,
					signature: readFileSync(`${archive}.minisig`).toString('base64')
				}
			}
		})
	);
	server = await startUpdateServer(www);
});

after(async () => {
	if (server) await stopPids([server.pid]);
	if (place) rmSync(place, { recursive: true, force: true });
});

const exeOf = (pid) => {
	try {
		return readlinkSync(`/proc/${pid}/exe`);
	} catch {
		return null;
	}
};

test('a signed release replaces the bundle and restart runs the new executable', async () => {
	const saved = process.env.LUMORA_BIN;
	process.env.LUMORA_BIN = join(bundle, 'bin/lumora');
	let app;
	try {
		app = await launchApp({ name: 'plugins-updater' });
	} finally {
		process.env.LUMORA_BIN = saved;
	}
	try {
		const checked = await pageInvoke(app.browser, 'plugin:updater|check', {});
		assert.equal(checked.ok, true, checked.error);
		assert.equal(checked.value.version, '0.1.8');
		assert.equal(checked.value.currentVersion, '0.1.7');
		assert.equal(checked.value.body, 'Signed test release');

		const installed = await app.browser.executeAsync((rid, done) => {
			const events = [];
			const ipc = window.__LUMORA_IPC__;
			const id = ipc.registerChannel((m) => events.push(m));
			ipc.invoke('plugin:updater|download_and_install', JSON.stringify({ rid, onEvent: { __channel: id } })).then(
				() => done({ ok: true, events }),
				(e) => done({ ok: false, error: String(e), events })
			);
		}, checked.value.rid);
		assert.equal(installed.ok, true, installed.error);
		const { events } = installed;
		assert.equal(events[0].event, 'Started');
		assert.equal(events.at(-1).event, 'Finished');
		const received = events.filter((e) => e.event === 'Progress').reduce((n, e) => n + e.data.chunkLength, 0);
		assert.equal(received, events[0].data.contentLength);

		assert.equal(readFileSync(join(bundle, 'share/marker'), 'utf8'), 'new');
		assert.deepEqual(readdirSync(place).sort(), ['bundle', 'release', 'www'], 'no staging or old bundle left');

		const [pid] = app.appPids();
		assert.match(exeOf(pid), /\(deleted\)$/, 'the running image belonged to the replaced bundle');
		const cmdline = readFileSync(`/proc/${pid}/cmdline`);
		// restart never answers: call it after this script has returned
		await app.browser.execute(() => {
			setTimeout(() => window.__LUMORA_IPC__.invoke('plugin:process|restart', '{}'), 50);
		});
		await waitFor(() => exeOf(pid) === join(bundle, 'bin/lumora'), {
			timeout: 10000,
			what: 'the restarted executable'
		});
		assert.deepEqual(readFileSync(`/proc/${pid}/cmdline`), cmdline, 'same arguments');
	} finally {
		await app.stop();
	}
});
