// Sign-in in the real window: the sidebar's button opens the site's start page, the site's return link
// reaches the running app through a second launch, and the sidebar shows the account from the fake
// gateway. A link without a sign-in started here is ignored, and a held link is not applied twice. A huge
// profile answer is no profile and never stalls the window.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
	launchApp,
	profileEnv,
	appBinary,
	waitFor,
	repoRoot,
	alive,
	APP_ORIGIN,
	captureConsole,
	consoleLines
} from '../harness.mjs';
import { startGateway, startSite } from '../../fakes/gateway.mjs';

const settings = JSON.parse(readFileSync(join(repoRoot, 'config/settings.test.json'), 'utf8'));
const portOf = (url) => Number(new URL(url).port);
const TOKEN = 'e2e-SECRET-7f3a91';
const EMAIL = 'reader@lumora.example';
const haveSingleInstance = existsSync(join(repoRoot, 'src/shell/plugins/single_instance_factory.cpp'));

let gateway;
let site;
before(async () => {
	gateway = await startGateway({
		port: portOf(settings.gatewayBaseUrl),
		token: TOKEN,
		profile: { email: EMAIL, name: 'Ada Reader' }
	});
	site = await startSite({ port: portOf(settings.siteBaseUrl), token: TOKEN });
});
after(async () => {
	await gateway?.close();
	await site?.close();
});
afterEach(() => {
	gateway.reset();
	site.reset();
});

async function secondLaunch(dirs, link) {
	const child = spawn(appBinary(), [link], { env: profileEnv(dirs), stdio: ['ignore', 'pipe', 'pipe'] });
	let out = '';
	child.stdout.on('data', (d) => (out += d));
	child.stderr.on('data', (d) => (out += d));
	const status = await new Promise((res) => {
		const timer = setTimeout(() => res('timeout'), 15000);
		child.on('exit', (code) => {
			clearTimeout(timer);
			res(code);
		});
	});
	if (status === 'timeout' && alive(child.pid)) process.kill(child.pid, 'SIGKILL');
	return { status, out };
}

const sidebarAccount = (browser) =>
	browser.execute(() => {
		const f = document.querySelector('.sidebar .sidebar-footer');
		if (!f) return null;
		const link = f.querySelector('a.account-link .me-email');
		return link ? { signedIn: true, text: link.textContent.trim() } : { signedIn: false, text: f.textContent.trim() };
	});
const storedToken = (browser) => browser.execute(() => localStorage.getItem('lumora:auth-token'));
const openedUrls = (dirs) =>
	existsSync(dirs.openLog) ? readFileSync(dirs.openLog, 'utf8').split('\n').filter(Boolean) : [];

async function openApp(name) {
	const app = await launchApp({ name });
	await waitFor(() => sidebarAccount(app.browser).catch(() => null), {
		timeout: 20000,
		what: 'the sidebar account block'
	});
	await captureConsole(app.browser);
	return app;
}

function assertNoSecrets(lines, ...outputs) {
	for (const line of lines) {
		assert.ok(!line.includes(TOKEN), `console line shows the token: ${line}`);
		assert.ok(!/lumora:\/\/\S/.test(line), `console line shows a link: ${line}`);
	}
	for (const out of outputs) assert.ok(!out.includes(TOKEN), 'process output shows the token');
}

test('signing in through the site and a second launch shows the account', { skip: !haveSingleInstance }, async () => {
	const app = await openApp('account-signin');
	try {
		assert.deepEqual(await sidebarAccount(app.browser), { signedIn: false, text: 'Sign in for full features' });
		await (await app.browser.$('.sidebar button.signin-hint')).click();
		const [start] = await waitFor(() => (openedUrls(app.dirs).length ? openedUrls(app.dirs) : null), {
			what: 'the start page to be opened'
		});
		assert.equal(start, `${settings.siteBaseUrl}/auth/desktop-start?return=lumora%3A%2F%2Fcallback`);

		// What the browser would do: load the start page and follow its return link.
		const back = await site.returnLink(start);
		assert.equal(back, `lumora://callback?token=${TOKEN}`);
		const second = await secondLaunch(app.dirs, back);
		assert.equal(second.status, 0);

		const shown = await waitFor(
			async () => {
				const s = await sidebarAccount(app.browser);
				return s?.signedIn && s.text === EMAIL ? s : null;
			},
			{ timeout: 15000, what: 'the signed-in sidebar' }
		);
		assert.deepEqual(shown, { signedIn: true, text: EMAIL });
		assert.equal(await storedToken(app.browser), TOKEN);
		const me = gateway.log.filter((r) => r.path === '/v1/me');
		assert.ok(me.length >= 1);
		assert.equal(me[0].method, 'POST');
		assert.equal(me[0].headers.authorization, `Bearer ${TOKEN}`);
		assert.equal(me[0].headers.cookie, undefined);

		// A reload applies the held link again only if it was not applied before: signed out, it stays so.
		await app.browser.execute(() => {
			localStorage.removeItem('lumora:auth-token');
			localStorage.setItem('lumora:signin-pending', String(Date.now()));
		});
		await app.browser.refresh();
		await waitFor(() => sidebarAccount(app.browser).catch(() => null), { what: 'the sidebar after the reload' });
		await new Promise((r) => setTimeout(r, 500));
		assert.equal(await storedToken(app.browser), null);
		assert.deepEqual(await sidebarAccount(app.browser), { signedIn: false, text: 'Sign in for full features' });

		assertNoSecrets(await consoleLines(app.browser), app.output(), second.out);
	} finally {
		await app.stop();
	}
});

test('a sign-in link without a sign-in started here is ignored', { skip: !haveSingleInstance }, async () => {
	const app = await openApp('account-unasked');
	try {
		const second = await secondLaunch(app.dirs, `lumora://callback?token=${TOKEN}`);
		assert.equal(second.status, 0);
		const lines = await waitFor(
			async () => {
				const l = await consoleLines(app.browser);
				return l.some((x) => x.includes('sign-in link ignored')) ? l : null;
			},
			{ what: 'the ignored link warning' }
		);
		assert.equal(await storedToken(app.browser), null);
		assert.deepEqual(await sidebarAccount(app.browser), { signedIn: false, text: 'Sign in for full features' });
		assert.equal(gateway.log.length, 0);
		assertNoSecrets(lines, app.output(), second.out);
	} finally {
		await app.stop();
	}
});

test('the account page shows the profile, signs out, and then offers the sign-in', async () => {
	const app = await openApp('account-page');
	try {
		await app.browser.execute((t) => localStorage.setItem('lumora:auth-token', t), TOKEN);
		await app.browser.url(APP_ORIGIN + '/app/account');
		const page = await waitFor(
			() =>
				app.browser.execute(() => {
					const cards = [...document.querySelectorAll('.account-page .card h2')].map((h) => h.textContent.trim());
					// The sidebar asks for the profile on its own; wait for both.
					const me = document.querySelector('.sidebar .me-email')?.textContent ?? '';
					if (cards.length < 3 || !me.includes('@')) return null;
					return {
						title: document.title,
						cards,
						rows: [...document.querySelectorAll('.account-page dd')].map((d) => d.textContent),
						telemetry: document.querySelector('.privacy input').checked,
						sidebar: document.querySelector('.sidebar a.account-link.active .me-email')?.textContent.trim()
					};
				}),
			{ timeout: 15000, what: 'the signed-in account page' }
		);
		assert.deepEqual(page, {
			title: 'Account — Lumora',
			cards: ['Profile', 'Privacy', 'Sign out'],
			rows: [EMAIL, 'Ada Reader'],
			telemetry: true,
			sidebar: EMAIL
		});
		await new Promise((r) => setTimeout(r, 700));
		await app.screenshot('account-page.png');

		await (await app.browser.$('.signout button')).click();
		await waitFor(async () => (await sidebarAccount(app.browser))?.signedIn === false, {
			what: 'the sidebar sign-in button after sign-out'
		});
		assert.equal(await storedToken(app.browser), null);

		// Entering the page again shows the signed-out view.
		await app.browser.url(APP_ORIGIN + '/app/home');
		await waitFor(() => app.browser.execute(() => location.pathname === '/app/home'), { what: 'home' });
		await app.browser.url(APP_ORIGIN + '/app/account');
		const out = await waitFor(
			() =>
				app.browser.execute(() => {
					const cards = [...document.querySelectorAll('.account-page .card h2')].map((h) => h.textContent.trim());
					return cards.length ? cards : null;
				}),
			{ what: 'the signed-out account page' }
		);
		assert.deepEqual(out, ['Sign in']);
		await new Promise((r) => setTimeout(r, 700));
		await app.screenshot('account-page-signed-out.png');
		assertNoSecrets(await consoleLines(app.browser), app.output());
	} finally {
		await app.stop();
	}
});

test('with a token the gateway refuses, the account page still offers sign-out', async () => {
	const app = await openApp('account-refused');
	try {
		await app.browser.execute(() => localStorage.setItem('lumora:auth-token', 'expired-token'));
		await app.browser.url(APP_ORIGIN + '/app/account');
		const page = await waitFor(
			() =>
				app.browser.execute(() => {
					const cards = [...document.querySelectorAll('.account-page .card h2')].map((h) => h.textContent.trim());
					if (!cards.length) return null;
					return {
						cards,
						rows: [...document.querySelectorAll('.account-page dd')].map((d) => d.textContent),
						sidebar: document.querySelector('.sidebar a.account-link .me-email')?.textContent.trim()
					};
				}),
			{ timeout: 15000, what: 'the account page' }
		);
		assert.deepEqual(page, { cards: ['Profile', 'Privacy', 'Sign out'], rows: ['—', '—'], sidebar: 'Account' });
	} finally {
		await app.stop();
	}
});

test('a 50 MB profile is no profile, the window answers all along, and a long name is shown cut', async () => {
	const app = await openApp('account-large');
	const profile = () =>
		app.browser.execute(() => {
			const cards = [...document.querySelectorAll('.account-page .card h2')].map((h) => h.textContent.trim());
			if (!cards.length) return null;
			return {
				note: document.querySelector('.account-page .profile .note')?.textContent.trim() ?? null,
				rows: [...document.querySelectorAll('.account-page dd')].map((d) => d.textContent)
			};
		});
	try {
		// Every profile request, the sidebar's and the page's, gets the huge answer.
		gateway.script('/v1/me', {
			fill: { head: `{"email":"${EMAIL}","name":"`, piece: 'N', bytes: 50 * 1000 * 1000, tail: '"}' }
		});
		await app.browser.execute((t) => localStorage.setItem('lumora:auth-token', t), TOKEN);
		await app.browser.url(APP_ORIGIN + '/app/account');
		let slowest = 0;
		let page = null;
		const t0 = Date.now();
		while (!page?.note && Date.now() - t0 < 20000) {
			const start = Date.now();
			page = await profile().catch(() => null);
			slowest = Math.max(slowest, Date.now() - start);
			await new Promise((r) => setTimeout(r, 150));
		}
		assert.deepEqual(page, { note: 'Your profile could not be loaded right now.', rows: ['—', '—'] });
		assert.ok(slowest < 1000, `the window took ${slowest} ms to answer a script`);
		// The next look-up works; a name longer than 256 characters is shown cut.
		gateway.reset();
		gateway.state.profile = { email: EMAIL, name: 'Ada '.repeat(100) };
		await app.browser.url(APP_ORIGIN + '/app/home');
		await waitFor(() => app.browser.execute(() => location.pathname === '/app/home'), { what: 'home' });
		await app.browser.url(APP_ORIGIN + '/app/account');
		const shown = await waitFor(async () => ((await profile())?.rows[0] === EMAIL ? profile() : null), {
			timeout: 15000,
			what: 'the profile'
		});
		assert.deepEqual(shown, { note: null, rows: [EMAIL, 'Ada '.repeat(64)] });
	} finally {
		gateway.state.profile = { email: EMAIL, name: 'Ada Reader' };
		await app.stop();
	}
});
