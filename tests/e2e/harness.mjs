// Starts the real app under WebKitWebDriver with private HOME and XDG
// directories, and stops every process it started by process id.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, existsSync, createWriteStream } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { createServer, connect } from 'node:net';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const artifactsDir = join(repoRoot, 'tests/e2e/.artifacts');
export const APP_ORIGIN = 'lumora://localhost';
export const IDENTIFIER = 'app.lumora.desktop';

export function appBinary() {
	const bin = process.env.LUMORA_BIN;
	if (!bin) throw new Error('LUMORA_BIN must name the lumora executable');
	return resolve(bin);
}

export function freePort() {
	return new Promise((res, rej) => {
		const srv = createServer();
		srv.unref();
		srv.on('error', rej);
		srv.listen(0, '127.0.0.1', () => {
			const { port } = srv.address();
			srv.close(() => res(port));
		});
	});
}

function portOpen(port) {
	return new Promise((res) => {
		const s = connect(port, '127.0.0.1');
		s.once('connect', () => {
			s.destroy();
			res(true);
		});
		s.once('error', () => res(false));
	});
}

export async function waitFor(check, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
	const end = Date.now() + timeout;
	for (;;) {
		const v = await check();
		if (v) return v;
		if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
		await new Promise((r) => setTimeout(r, interval));
	}
}

/** Private home and XDG directories for one test. */
export function makeProfile(name = 'app') {
	const root = mkdtempSync(join(tmpdir(), `lumora-e2e-${name}-`));
	const dirs = {
		root,
		home: join(root, 'home'),
		data: join(root, 'data'),
		config: join(root, 'config'),
		cache: join(root, 'cache'),
		runtime: join(root, 'runtime')
	};
	for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
	dirs.appData = join(dirs.data, IDENTIFIER);
	dirs.openLog = join(root, 'opened-urls.txt');
	return dirs;
}

export function profileEnv(dirs, extra = {}) {
	return {
		...process.env,
		HOME: dirs.home,
		XDG_DATA_HOME: dirs.data,
		XDG_CONFIG_HOME: dirs.config,
		XDG_CACHE_HOME: dirs.cache,
		XDG_RUNTIME_DIR: dirs.runtime,
		GSETTINGS_BACKEND: 'memory',
		LUMORA_E2E_OPEN_LOG: dirs.openLog,
		...extra
	};
}

/** Process ids whose parent is `pid`, read from /proc. */
export function childPids(pid) {
	const out = [];
	for (const entry of readdirSync('/proc')) {
		if (!/^\d+$/.test(entry)) continue;
		try {
			const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
			const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
			if (Number(fields[1]) === pid) out.push(Number(entry));
		} catch {
			// gone meanwhile
		}
	}
	return out;
}

/** The pid and its descendants, deepest first. */
export function processTree(pid) {
	const all = [];
	const walk = (p) => {
		for (const c of childPids(p)) walk(c);
		all.push(p);
	};
	walk(pid);
	return all;
}

export function alive(pid) {
	try {
		process.kill(pid, 0);
		return true;
	} catch {
		return false;
	}
}

export async function stopPids(pids) {
	for (const p of pids) {
		try {
			process.kill(p, 'SIGTERM');
		} catch {
			// already gone
		}
	}
	const end = Date.now() + 3000;
	while (pids.some(alive) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
	for (const p of pids.filter(alive)) {
		try {
			process.kill(p, 'SIGKILL');
		} catch {
			// already gone
		}
	}
}

const SHOT_TIMEOUT_MS = 10000;

// The whole X screen into artifactsDir/file with ImageMagick's import:
// {path}, or {why} it failed.
function grab(file) {
	mkdirSync(artifactsDir, { recursive: true });
	const path = join(artifactsDir, file);
	const r = spawnSync('import', ['-window', 'root', path], {
		env: process.env,
		timeout: SHOT_TIMEOUT_MS,
		encoding: 'utf8'
	});
	if (!r.error && r.status === 0) return { path };
	if (r.error?.code === 'ENOENT')
		return { why: "ImageMagick's import is missing (scripts/install-deps.sh installs it)" };
	if (r.error) return { why: `import failed: ${r.error.message}` };
	return { why: `import exited with ${r.status ?? r.signal}: ${(r.stderr || '').trim()}` };
}

/** A grab of the whole X screen; the path, or null (logged) when it failed. */
export function grabScreen(file) {
	const { path, why } = grab(file);
	if (why) console.error(`screenshot ${file} not taken: ${why}`);
	return path ?? null;
}

// WebKitWebDriver answers a screenshot after the page's next frame, and a
// page at rest draws none: keep nudging one (an invisible outline for a
// frame) until the answer comes, within a bound.
async function driverScreenshot(browser, path) {
	let answered = false;
	const shot = browser.saveScreenshot(path).finally(() => (answered = true));
	const settled = shot.catch(() => {});
	const end = Date.now() + SHOT_TIMEOUT_MS;
	while (!answered && Date.now() < end) {
		await browser
			.execute(() => {
				const style = document.documentElement.style;
				style.setProperty('outline', '1px solid transparent');
				requestAnimationFrame(() => requestAnimationFrame(() => style.removeProperty('outline')));
			})
			.catch(() => {});
		await Promise.race([settled, new Promise((r) => setTimeout(r, 250))]);
	}
	if (!answered) throw new Error(`no answer within ${SHOT_TIMEOUT_MS / 1000} s`);
	await shot;
}

/**
 * Starts WebKitWebDriver and, through it, the app. Returns the WebDriver
 * client, the profile and stop().
 */
export async function launchApp({
	name = 'app',
	dirs = makeProfile(name),
	env = {},
	waitForBridge = true,
	binary = appBinary(),
	capabilities = {}
} = {}) {
	mkdirSync(artifactsDir, { recursive: true });
	const port = await freePort();
	const log = createWriteStream(join(artifactsDir, `${name}.log`));
	const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
		env: profileEnv(dirs, env),
		stdio: ['ignore', 'pipe', 'pipe']
	});
	const output = [];
	const collect = (chunk) => {
		output.push(chunk.toString());
		log.write(chunk);
	};
	driver.stdout.on('data', collect);
	driver.stderr.on('data', collect);
	await waitFor(() => portOpen(port), { what: 'WebKitWebDriver' });
	let browser;
	try {
		browser = await remote({
			hostname: '127.0.0.1',
			port,
			logLevel: 'error',
			connectionRetryCount: 0,
			capabilities: {
				...capabilities,
				'webkitgtk:browserOptions': { binary, args: [] }
			}
		});
	} catch (err) {
		await stopPids(processTree(driver.pid));
		throw new Error(`session failed: ${err.message}\n${output.join('')}`);
	}
	const appPids = () => childPids(driver.pid);
	const app = {
		browser,
		dirs,
		port,
		driverPid: driver.pid,
		appPids,
		output: () => output.join(''),
		// A picture to look at, never a reason to fail or to hang: the whole X
		// screen (the window with its title bar), else the driver's picture of
		// the page. Returns the path, or null when neither worked (logged).
		async screenshot(file) {
			const { path, why } = grab(file);
			if (path) return path;
			const to = join(artifactsDir, file);
			try {
				await driverScreenshot(browser, to);
				console.error(`screenshot ${file}: the page only (${why})`);
				return to;
			} catch (err) {
				console.error(`screenshot ${file} not taken: ${why}; the driver's screenshot: ${err.message}`);
				return null;
			}
		},
		async stop() {
			const pids = processTree(driver.pid);
			try {
				await Promise.race([browser.deleteSession(), new Promise((r) => setTimeout(r, 3000))]);
			} catch {
				// the app may already be gone
			}
			await stopPids(pids.filter(alive));
			log.end();
		}
	};
	if (waitForBridge) {
		try {
			await waitFor(
				() =>
					browser
						.execute(() => document.readyState === 'complete' && typeof window.__LUMORA_IPC__ === 'object')
						.catch(() => false),
				{ timeout: 15000, what: 'the app page' }
			);
		} catch (err) {
			await app.stop();
			throw new Error(`${err.message}\n${output.join('')}`);
		}
	}
	return app;
}

/**
 * Calls the bridge from the page: resolves {ok, value} or {ok: false, message}.
 * (An "error" key in a script result is taken by the driver as its own error.)
 */
export async function pageInvoke(browser, cmd, args = {}) {
	return browser.executeAsync(
		(cmd, argsJson, done) => {
			window.__LUMORA_IPC__
				.invoke(cmd, argsJson)
				.then((value) => done({ ok: true, value: value === undefined ? null : value }))
				.catch((error) => done({ ok: false, message: String(error) }));
		},
		cmd,
		JSON.stringify(args)
	);
}

/** Keeps every console line of the page from now on, in the page; read them with consoleLines. */
export function captureConsole(browser) {
	return browser.execute(() => {
		window.__lines = [];
		for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
			const orig = console[level].bind(console);
			console[level] = (...args) => {
				window.__lines.push(
					args
						.map((a) =>
							typeof a === 'string'
								? a
								: (() => {
										try {
											return JSON.stringify(a);
										} catch {
											return String(a);
										}
									})()
						)
						.join(' ')
				);
				orig(...args);
			};
		}
	});
}

export const consoleLines = (browser) => browser.execute(() => window.__lines ?? []);

/** Collects the payloads of deep-link://new-url events in the page; wait for them with deepLinksSeen. */
export function listenDeepLinks(browser) {
	return browser.executeAsync((done) => {
		const ipc = window.__LUMORA_IPC__;
		window.__deepLinks = [];
		const channel = ipc.registerChannel((msg) => window.__deepLinks.push(msg.payload));
		ipc
			.invoke(
				'plugin:event|listen',
				JSON.stringify({ event: 'deep-link://new-url', target: { kind: 'Any' }, handler: { __channel: channel } })
			)
			.then(
				() => done(true),
				() => done(false)
			);
	});
}

export const deepLinksSeen = (browser) =>
	waitFor(() => browser.execute(() => (window.__deepLinks.length ? window.__deepLinks : null)), {
		what: 'the deep-link event'
	});

export { existsSync };
