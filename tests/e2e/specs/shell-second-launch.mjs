// One instance per user: a second launch hands over and opens no window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, pageInvoke, profileEnv, appBinary, waitFor, repoRoot, alive } from '../harness.mjs';

const haveSingleInstance = existsSync(join(repoRoot, 'src/shell/plugins/single_instance_factory.cpp'));

// Top-level X windows titled "Lumora" (null when xwininfo is missing).
function lumoraWindows() {
	const r = spawnSync('xwininfo', ['-root', '-children'], { encoding: 'utf8', env: process.env });
	if (r.error) return null;
	return (r.stdout || '').split('\n').filter((l) => / "Lumora": /.test(l)).length;
}

test('a second launch opens no second window and exits 0', { skip: !haveSingleInstance }, async () => {
	const app = await launchApp({ name: 'shell-second-launch' });
	try {
		const windowsBefore = lumoraWindows();
		if (windowsBefore !== null) assert.equal(windowsBefore, 1);
		const second = spawn(appBinary(), ['lumora://auth/return?state=1'], {
			env: profileEnv(app.dirs),
			stdio: ['ignore', 'ignore', 'pipe']
		});
		const status = await new Promise((res) => {
			const timer = setTimeout(() => res('timeout'), 15000);
			second.on('exit', (code) => {
				clearTimeout(timer);
				res(code);
			});
		});
		if (status === 'timeout' && alive(second.pid)) process.kill(second.pid, 'SIGKILL');
		assert.equal(status, 0);
		if (windowsBefore !== null) assert.equal(lumoraWindows(), 1);
		assert.equal((await app.browser.getWindowHandles()).length, 1);
		const r = await pageInvoke(app.browser, 'db_query', { sql: 'select 3', params: [] });
		assert.deepEqual(r, { ok: true, value: [[3]] });
		await app.screenshot('shell-second-launch.png');
	} finally {
		await app.stop();
	}
});

test('closing the window quits and leaves no socket behind', { skip: !haveSingleInstance }, async () => {
	const app = await launchApp({ name: 'shell-quit' });
	try {
		await waitFor(() => readdirSync(app.dirs.runtime).length > 0, { what: 'the instance socket' });
		const pids = app.appPids();
		await app.browser.closeWindow().catch(() => {});
		await waitFor(() => pids.every((p) => !alive(p)), { timeout: 10000, what: 'the app to quit' });
		assert.deepEqual(readdirSync(app.dirs.runtime), []);
	} finally {
		await app.stop();
	}
});
