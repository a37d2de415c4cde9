// @vitest-environment jsdom
// Sign-in hand-off: the start page, which links are taken (only the return address, only while a
// sign-in started here is pending, once), held links applied once per process, the console never
// showing a token or a link, and the profile look-up against the fake gateway.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startGateway } from '../../fakes/gateway.mjs';
import { expectBounded, rows, timed } from '../support/hostile';

const shell = vi.hoisted(() => ({
	opened: [] as string[],
	openFails: null as Error | null,
	held: null as string[] | null | Error,
	handler: null as ((urls: string[]) => void) | null,
	listenFails: null as Error | null,
	unlistened: 0
}));
const config = vi.hoisted(() => ({ settings: { siteBaseUrl: 'http://site.test', gatewayBaseUrl: '' } }));

vi.mock('$lib/shell/settings', () => config);
vi.mock('$lib/shell/opener', () => ({
	openUrl: async (url: string) => {
		if (shell.openFails) throw shell.openFails;
		shell.opened.push(url);
	}
}));
vi.mock('$lib/shell/deep-link', () => ({
	getCurrent: async () => {
		if (shell.held instanceof Error) throw shell.held;
		return shell.held;
	},
	onOpenUrl: async (fn: (urls: string[]) => void) => {
		if (shell.listenFails) throw shell.listenFails;
		shell.handler = fn;
		return () => {
			shell.unlistened++;
			shell.handler = null;
		};
	}
}));

type Account = typeof import('$lib/account');
let account: Account;
// A fresh module, as after a reload of the page in the same process (storage stays).
async function load(): Promise<Account> {
	vi.resetModules();
	account = await import('$lib/account');
	return account;
}

const TOKEN = 'tok-3f9a-SECRET';
const link = (token = TOKEN, host = 'callback') => `lumora://${host}?token=${encodeURIComponent(token)}`;

let lines: string[];
let events: number;
const countEvent = () => events++;

beforeEach(async () => {
	localStorage.clear();
	sessionStorage.clear();
	Object.assign(shell, { opened: [], openFails: null, held: null, handler: null, listenFails: null, unlistened: 0 });
	lines = [];
	events = 0;
	for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
		vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
			lines.push(args.map((a) => (typeof a === 'string' ? a : (JSON.stringify(a) ?? String(a)))).join(' '));
		});
	}
	window.addEventListener('lumora:auth-changed', countEvent);
	await load();
});
afterEach(() => {
	window.removeEventListener('lumora:auth-changed', countEvent);
	// Whatever a test did, no console line carries a token or a link.
	for (const line of lines) {
		expect(line).not.toContain('SECRET');
		expect(line).not.toMatch(/lumora:\/\/\S/);
	}
	vi.restoreAllMocks();
	vi.useRealTimers();
});

async function startAndReceive(urls: string[]) {
	await account.startSignIn();
	await account.installDeepLinkHandler();
	shell.handler!(urls);
}

describe('starting a sign-in', () => {
	it('opens the hand-off page with the encoded return address', async () => {
		await account.startSignIn();
		expect(shell.opened).toEqual(['http://site.test/auth/desktop-start?return=lumora%3A%2F%2Fcallback']);
		expect(localStorage.getItem('lumora:signin-pending')).not.toBeNull();
	});

	it('a browser that cannot be opened fails the call and leaves nothing pending', async () => {
		shell.openFails = new Error('no browser');
		await expect(account.startSignIn()).rejects.toThrow('no browser');
		expect(localStorage.getItem('lumora:signin-pending')).toBeNull();
	});
});

describe('links handed to the running app', () => {
	it.each([
		{ name: 'the return link', urls: [link()], token: TOKEN, events: 1 },
		{ name: 'the return link with a slash', urls: [`lumora://callback/?token=${TOKEN}`], token: TOKEN, events: 1 },
		{
			name: 'an empty token',
			urls: ['lumora://callback?token='],
			token: null,
			events: 0,
			warn: 'had no `token` param'
		},
		{
			name: 'another host',
			urls: [link(TOKEN, 'elsewhere')],
			token: null,
			events: 0,
			warn: 'not the sign-in return address'
		},
		{
			name: 'another path',
			urls: [`lumora://callback/steal?token=${TOKEN}`],
			token: null,
			events: 0,
			warn: 'not the sign-in return address'
		},
		{
			name: 'an https link, then the return link',
			urls: [`https://evil.example/?token=${TOKEN}x`, link()],
			token: TOKEN,
			events: 1
		},
		{
			name: 'an unparsable link, then the return link',
			urls: ['lumora//SECRET:', link()],
			token: TOKEN,
			events: 1,
			warn: 'URL parse failed'
		},
		{
			name: 'two return links: only the first is taken',
			urls: [link(), link('tok-other-SECRET')],
			token: TOKEN,
			events: 1,
			warn: 'no sign-in was started'
		}
	])('$name', async ({ urls, token, events: n, warn }) => {
		await startAndReceive(urls);
		expect(account.getToken()).toBe(token);
		expect(events).toBe(n);
		if (warn) expect(lines.some((l) => l.includes(warn))).toBe(true);
	});

	it('an https link is skipped after its parsed line, without a warning', async () => {
		await startAndReceive([`https://example.org/x?token=abc`]);
		expect(lines).toContain('[deep-link] parsed {"scheme":"https:","host":"example.org","params":["token"]}');
		expect(console.warn).not.toHaveBeenCalled();
	});

	it('logs the steps, the token only by its length', async () => {
		await startAndReceive([link()]);
		expect(lines).toEqual([
			'[deep-link] installing handler',
			'[deep-link] getCurrent() => null',
			'[deep-link] handler installed, listening for onOpenUrl',
			'[deep-link] onOpenUrl fired 1',
			'[deep-link] handleUrl called with 1',
			'[deep-link] parsed {"scheme":"lumora:","host":"callback","params":["token"]}',
			`[deep-link] got token, length=${TOKEN.length}`
		]);
	});

	it.each([
		{ name: 'no sign-in started', started: null },
		{ name: 'a sign-in started eleven minutes ago', started: -11 * 60_000 },
		{ name: 'a sign-in started in the future', started: 60_000 }
	])('a token link is ignored with $name', async ({ started }) => {
		if (started !== null) localStorage.setItem('lumora:signin-pending', String(Date.now() + started));
		await account.installDeepLinkHandler();
		shell.handler!([link()]);
		expect(account.getToken()).toBeNull();
		expect(events).toBe(0);
	});

	it.each([
		{ name: 'a line feed', token: 'tok-SECRET\nx' },
		{ name: 'a carriage return and line feed', token: 'tok-SECRET\r\nx-injected: 1' },
		{ name: 'another control character', token: 'tok-SECRET\u0001' },
		{ name: 'a space', token: 'tok SECRET' },
		{ name: 'a character outside ASCII', token: 'tok-SECRET-\u00e9' },
		{ name: 'more than 4 KiB', token: 'SECRET'.padEnd(4097, 'x') }
	])('a token with $name is refused and the sign-in stays pending', async ({ token }) => {
		await startAndReceive([link(token)]);
		expect(account.getToken()).toBeNull();
		expect(events).toBe(0);
		expect(lines.filter((l) => l.includes('token cannot be sent'))).toHaveLength(1);
		// The good link that follows still signs in.
		shell.handler!([link()]);
		expect(account.getToken()).toBe(TOKEN);
	});

	it('a token of exactly 4 KiB of visible ASCII is taken as it is', async () => {
		const token = 'SECRET-~!$&()*+,;=:@/?'.padEnd(4096, 'Z');
		await startAndReceive([link(token)]);
		expect(account.getToken()).toBe(token);
	});

	it('a sign-in started nine minutes ago is still taken', async () => {
		localStorage.setItem('lumora:signin-pending', String(Date.now() - 9 * 60_000));
		await account.installDeepLinkHandler();
		shell.handler!([link()]);
		expect(account.getToken()).toBe(TOKEN);
	});

	it('the same link a second time replaces nothing', async () => {
		await startAndReceive([link()]);
		account.setToken('tok-later');
		shell.handler!([link()]);
		expect(account.getToken()).toBe('tok-later');
		expect(events).toBe(1);
	});
});

describe('held links', () => {
	it('a link the app was opened with signs in once, not again when the layout mounts anew', async () => {
		localStorage.setItem('lumora:signin-pending', String(Date.now() - 60_000));
		shell.held = [link()];
		const stop = await account.installDeepLinkHandler();
		expect(account.getToken()).toBe(TOKEN);
		stop();
		expect(shell.unlistened).toBe(1);
		// Signed out, a new sign-in started, the page reloaded: the old link must not sign in again.
		account.setToken(null);
		await account.startSignIn();
		await load();
		await account.installDeepLinkHandler();
		expect(account.getToken()).toBeNull();
		expect(events).toBe(1);
		expect(lines).toContain('[deep-link] already applied: 1');
	});

	it('a link received while running is not applied again as a held link', async () => {
		await startAndReceive([link()]);
		shell.held = [link()];
		account.setToken(null);
		await account.startSignIn();
		await load();
		await account.installDeepLinkHandler();
		expect(account.getToken()).toBeNull();
	});

	it('an empty held list is handled, a failed query warned about, and the subscription still made', async () => {
		shell.held = [];
		await account.installDeepLinkHandler();
		expect(lines).toContain('[deep-link] handleUrl called with 0');
		shell.held = new Error('no plugin');
		await account.installDeepLinkHandler();
		expect(lines.some((l) => l.startsWith('[deep-link] getCurrent failed'))).toBe(true);
		expect(shell.handler).not.toBeNull();
	});

	it('a failed subscription fails the install after the held links were applied', async () => {
		await account.startSignIn();
		shell.held = [link()];
		shell.listenFails = new Error('no events');
		await expect(account.installDeepLinkHandler()).rejects.toThrow('no events');
		expect(account.getToken()).toBe(TOKEN);
	});
});

describe('token store', () => {
	it('keeps a token, removes it for null and empty, and reads null when storage fails', () => {
		account.setToken('t1');
		expect(localStorage.getItem('lumora:auth-token')).toBe('t1');
		account.setToken('');
		expect(account.getToken()).toBeNull();
		account.setToken('t2');
		account.setToken(null);
		expect(localStorage.getItem('lumora:auth-token')).toBeNull();
		vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
			throw new Error('denied');
		});
		vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
			throw new Error('denied');
		});
		expect(account.getToken()).toBeNull();
		expect(() => account.setToken('t3')).not.toThrow();
	});
});

describe('profile look-up', () => {
	let gateway: Awaited<ReturnType<typeof startGateway>>;
	beforeAll(async () => {
		gateway = await startGateway({ token: TOKEN });
	});
	afterAll(() => gateway.close());
	beforeEach(() => {
		gateway.reset();
		config.settings.gatewayBaseUrl = gateway.url + '/';
	});

	it('makes no request without a token', async () => {
		expect(await account.fetchMe()).toBeNull();
		expect(gateway.log).toEqual([]);
	});

	it('posts with the bearer token only and keeps the two fields it shows', async () => {
		account.setToken(TOKEN);
		gateway.state.profile = { email: 'ada@lumora.example', name: null, plan: 'pro', avatar: 'x' };
		expect(await account.fetchMe()).toEqual({ email: 'ada@lumora.example', name: null });
		const [r] = gateway.log;
		expect([r.method, r.path, r.body]).toEqual(['POST', '/v1/me', '']);
		expect(r.headers.authorization).toBe(`Bearer ${TOKEN}`);
		expect(r.headers['content-type']).toBeUndefined();
		expect(r.headers.cookie).toBeUndefined();
	});

	it.each([
		{ name: 'a refused token', script: { status: 401, text: 'no' } },
		{ name: 'a body that is not JSON', script: { text: '<html>' } },
		{ name: 'JSON that is not an object', script: { json: ['a'] } },
		{ name: 'a server error', script: { status: 500, json: { email: 'x@y' } } }
	])('$name gives null', async ({ script }) => {
		account.setToken(TOKEN);
		gateway.script('/v1/me', { ...script, times: 1 });
		expect(await account.fetchMe()).toBeNull();
	});

	it('a gateway that never answers gives null after the limit', async () => {
		account.setToken(TOKEN);
		gateway.script('/v1/me', { never: true, times: 1 });
		expect(await account.fetchMe(200)).toBeNull();
	});

	it('a name and an e-mail are cut to 256 characters', async () => {
		account.setToken(TOKEN);
		gateway.state.profile = { email: 'e'.repeat(300) + '@x', name: 'N'.repeat(255) + '\u{1F600}' };
		const me = await account.fetchMe();
		expect(me?.email).toBe('e'.repeat(256));
		// No half of a character at the cut.
		expect(me?.name).toBe('N'.repeat(255));
	});

	describe('a misbehaving profile answer gives null, or only what it has of the two fields', () => {
		const LIMIT = 1500;
		const table = rows({
			big: { head: '{"email":"a@lumora.example","name":"', tail: '"}' },
			wrongTypes: { json: { email: 42, name: { first: 'Ada' } } },
			drip: '{"name":"slow"}'
		});
		it.each(table)('$name', async (row) => {
			account.setToken(TOKEN);
			gateway.state.profile = { email: 'reader@lumora.example', name: 'Ada Reader' };
			gateway.script('/v1/me', { ...row.behaviour, times: 1 });
			const r = await timed(() => account.fetchMe(LIMIT));
			expect(r.value).toEqual(row.name === '200 with wrong types' ? {} : null);
			expect(r.ms).toBeLessThan(LIMIT + 2500);
			await expectBounded(gateway.log.filter((q) => q.path === '/v1/me').at(-1), row, 8 * 1024 * 1024);
			expect(await account.fetchMe(LIMIT)).toEqual({ email: 'reader@lumora.example', name: 'Ada Reader' });
		});

		it('a profile just over 64 KiB is no profile', async () => {
			account.setToken(TOKEN);
			gateway.script('/v1/me', { json: { email: 'a@b', name: 'n'.repeat(64 * 1024) }, times: 1 });
			expect(await account.fetchMe()).toBeNull();
		});
	});

	it('an unreachable gateway gives null', async () => {
		account.setToken(TOKEN);
		config.settings.gatewayBaseUrl = 'http://127.0.0.1:9';
		expect(await account.fetchMe()).toBeNull();
	});
});
