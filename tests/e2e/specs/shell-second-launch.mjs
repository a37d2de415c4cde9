// Process life: one instance per user, local storage kept across runs, a
// failing bootstrap ends the start with status 101.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
	launchApp,
	makeProfile,
	pageInvoke,
	profileEnv,
	appBinary,
	waitFor,
	repoRoot,
	alive,
	listenDeepLinks,
	deepLinksSeen
} from '../harness.mjs';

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

// Runs the app once more and resolves its exit status and standard error.
function launchOnce(args, env) {
	const child = spawn(appBinary(), args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
	let stderr = '';
	child.stderr.on('data', (d) => (stderr += d));
	return new Promise((res) => {
		const timer = setTimeout(() => {
			child.kill('SIGKILL');
			res({ status: 'timeout', stderr });
		}, 15000);
		child.on('exit', (code) => {
			clearTimeout(timer);
			res({ status: code, stderr });
		});
	});
}

test('a second launch without a display hands off its link and exits 0', { skip: !haveSingleInstance }, async () => {
	const app = await launchApp({ name: 'shell-second-launch-nodisplay' });
	try {
		await listenDeepLinks(app.browser);
		const env = profileEnv(app.dirs);
		delete env.DISPLAY;
		delete env.WAYLAND_DISPLAY;
		const link = 'lumora://callback?token=e2e-nodisplay';
		const second = await launchOnce([link], env);
		assert.equal(second.status, 0, second.stderr);
		const got = await deepLinksSeen(app.browser);
		assert.deepEqual(got, [[link]]);
	} finally {
		await app.stop();
	}
	// With nobody to hand off to, it cannot start: 101, and no socket is left.
	const dirs = makeProfile('nodisplay-alone');
	const env = profileEnv(dirs);
	delete env.DISPLAY;
	delete env.WAYLAND_DISPLAY;
	const alone = await launchOnce(['lumora://callback?token=x'], env);
	assert.equal(alone.status, 101, alone.stderr);
	assert.match(alone.stderr, /display/);
	assert.deepEqual(readdirSync(dirs.runtime), []);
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

test(
	'a termination signal quits like the user did: storage kept, no socket left',
	{ skip: !haveSingleInstance },
	async () => {
		const dirs = makeProfile('sigterm');
		const app = await launchApp({ name: 'shell-sigterm', dirs });
		try {
			await waitFor(() => readdirSync(app.dirs.runtime).length > 0, { what: 'the instance socket' });
			await app.browser.execute(() => localStorage.setItem('lumora:e2e-term', 'kept'));
			const pids = app.appPids();
			const lumora = pids.filter((p) => {
				try {
					return readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'lumora';
				} catch {
					return false;
				}
			});
			assert.ok(lumora.length > 0, 'the app process');
			for (const p of lumora) process.kill(p, 'SIGTERM');
			await waitFor(() => lumora.every((p) => !alive(p)), { timeout: 10000, what: 'the app to quit' });
			assert.deepEqual(readdirSync(app.dirs.runtime), []);
		} finally {
			await app.stop();
		}
		const again = await launchApp({ name: 'shell-sigterm-2', dirs });
		try {
			assert.equal(await again.browser.execute(() => localStorage.getItem('lumora:e2e-term')), 'kept');
		} finally {
			await again.stop();
		}
	}
);

test('local storage is kept in the data directory across runs', async () => {
	const dirs = makeProfile('storage');
	const first = await launchApp({ name: 'shell-storage-1', dirs });
	try {
		await first.browser.execute(() => localStorage.setItem('lumora:e2e-kept', 'yes'));
	} finally {
		await first.stop();
	}
	assert.ok(existsSync(join(dirs.appData, 'webview')), 'webview directory under the data directory');
	const second = await launchApp({ name: 'shell-storage-2', dirs });
	try {
		assert.equal(await second.browser.execute(() => localStorage.getItem('lumora:e2e-kept')), 'yes');
	} finally {
		await second.stop();
	}
});

test('the data directory and its webview folder are private to the user', async () => {
	for (const [name, existing] of [
		['fresh', null],
		['wide', { data: 0o755, webview: 0o777 }]
	]) {
		const dirs = makeProfile(`private-${name}`);
		if (existing) {
			mkdirSync(join(dirs.appData, 'webview'), { recursive: true });
			chmodSync(dirs.appData, existing.data);
			chmodSync(join(dirs.appData, 'webview'), existing.webview);
		}
		const app = await launchApp({ name: `shell-private-${name}`, dirs });
		try {
			await app.browser.execute(() => localStorage.setItem('lumora:e2e-private', 'x'));
			for (const dir of [dirs.appData, join(dirs.appData, 'webview')])
				assert.equal((statSync(dir).mode & 0o7777).toString(8), '700', `${name}: ${dir}`);
		} finally {
			await app.stop();
		}
	}
});

test('a failing bootstrap exits with status 101 and says why', async () => {
	const dirs = makeProfile('bootstrap');
	// The data directory's parent is a file: nothing can be created there.
	writeFileSync(join(dirs.root, 'not-a-dir'), 'x');
	const child = spawn(appBinary(), [], {
		env: profileEnv(dirs, { XDG_DATA_HOME: join(dirs.root, 'not-a-dir') }),
		stdio: ['ignore', 'ignore', 'pipe']
	});
	let stderr = '';
	child.stderr.on('data', (d) => (stderr += d));
	const status = await new Promise((res) => {
		const timer = setTimeout(() => {
			child.kill('SIGKILL');
			res('timeout');
		}, 20000);
		child.on('exit', (code) => {
			clearTimeout(timer);
			res(code);
		});
	});
	assert.equal(status, 101, stderr);
	assert.match(stderr, /^open sqlite/m);
});
