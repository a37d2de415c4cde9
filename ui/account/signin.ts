// Sign-in through the maker's web site: the browser opens the hand-off page, the site sends the
// browser to a "lumora://callback?token=…" link, and the system hands that link to the app.
// Nothing here ever logs a token or the text of a link.
import {
	DEEP_LINK_APPLIED_KEY as APPLIED_KEY,
	deepLink,
	SIGNIN_PENDING_KEY as PENDING_KEY,
	opener,
	sessionGet,
	sessionSet,
	settings,
	storageGet,
	storageRemove,
	storageSet
} from '$lib/shell';
import { announceAuthChange, setToken } from './token';

export const RETURN_LINK = 'lumora://callback';
// A token link is taken only while the last sign-in started here is recent.
export { PENDING_KEY };
export const PENDING_MS = 10 * 60_000;
// Links already applied by this process, by fingerprint: a layout mounted again asks for the
// held links once more and must not apply them twice.
const APPLIED_MAX = 20;
// A token goes out in a header: visible ASCII only, and not longer than a header can reasonably be.
const TOKEN_MAX = 4096;
const SENDABLE = /^[\x21-\x7e]+$/;

export function signInStartUrl(): string {
	return `${settings.siteBaseUrl}/auth/desktop-start?return=${encodeURIComponent(RETURN_LINK)}`;
}

function markPending(now: number): void {
	// Without storage no link can be taken: the sign-in simply does not complete.
	storageSet(PENDING_KEY, String(now));
}

function clearPending(): void {
	storageRemove(PENDING_KEY);
}

/** True once for a sign-in started here within the last ten minutes; the sign-in is no longer pending after. */
function takePending(now = Date.now()): boolean {
	const at = Number(storageGet(PENDING_KEY) ?? NaN);
	clearPending();
	return Number.isFinite(at) && now >= at && now - at <= PENDING_MS;
}

export async function startSignIn(): Promise<void> {
	const { openUrl } = opener;
	markPending(Date.now());
	try {
		await openUrl(signInStartUrl());
	} catch (err) {
		clearPending();
		throw err;
	}
}

// FNV-1a, 32 bits: enough to tell links apart, far too little to recover one.
function fingerprint(link: string): string {
	let h = 0x811c9dc5;
	for (let i = 0; i < link.length; i++) {
		h ^= link.charCodeAt(i);
		h = Math.imul(h, 0x01000193) >>> 0;
	}
	return h.toString(16);
}

function appliedLinks(): string[] {
	try {
		const list = JSON.parse(sessionGet(APPLIED_KEY) ?? '[]');
		return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
	} catch {
		return [];
	}
}

function rememberApplied(urls: string[]): void {
	const list = appliedLinks();
	for (const u of urls) {
		const f = fingerprint(u);
		if (!list.includes(f)) list.push(f);
	}
	// Refused: the pending check still stops a second use.
	sessionSet(APPLIED_KEY, JSON.stringify(list.slice(-APPLIED_MAX)));
}

function handleUrl(raw: string): void {
	let url: URL;
	try {
		url = new URL(raw);
	} catch (err) {
		// Only the error's kind: some engines quote the input in the message.
		console.warn('[deep-link] URL parse failed', err instanceof Error ? err.name : 'Error');
		return;
	}
	console.log('[deep-link] parsed', {
		scheme: url.protocol,
		host: url.host,
		params: [...new Set(url.searchParams.keys())]
	});
	if (url.protocol !== 'lumora:') return;
	const token = url.searchParams.get('token');
	if (!token) {
		console.warn('[deep-link] lumora:// URL had no `token` param');
		return;
	}
	if (url.host !== 'callback' || (url.pathname !== '' && url.pathname !== '/')) {
		console.warn('[deep-link] sign-in link ignored: not the sign-in return address');
		return;
	}
	if (token.length > TOKEN_MAX || !SENDABLE.test(token)) {
		// Before the pending check: a refused link leaves the sign-in pending for a good one.
		console.warn('[deep-link] sign-in link ignored: the token cannot be sent to the gateway');
		return;
	}
	if (!takePending()) {
		console.warn('[deep-link] sign-in link ignored: no sign-in was started in the last 10 minutes');
		return;
	}
	console.log(`[deep-link] got token, length=${token.length}`);
	setToken(token);
	announceAuthChange();
}

export function handleUrls(urls: string[]): void {
	console.log('[deep-link] handleUrl called with', urls.length);
	for (const raw of urls) {
		if (typeof raw === 'string') handleUrl(raw);
	}
}

/** Applies the links the app holds, then listens for later ones; resolves to the unsubscribe function. */
export async function installDeepLinkHandler(): Promise<() => void> {
	console.log('[deep-link] installing handler');
	try {
		const held = await deepLink.getCurrent();
		console.log('[deep-link] getCurrent() =>', Array.isArray(held) ? held.length : null);
		if (Array.isArray(held)) {
			const applied = appliedLinks();
			const fresh = held.filter((u) => !applied.includes(fingerprint(String(u))));
			if (fresh.length < held.length) console.log('[deep-link] already applied:', held.length - fresh.length);
			rememberApplied(fresh);
			handleUrls(fresh);
		}
	} catch (err) {
		console.warn('[deep-link] getCurrent failed', err);
	}
	const unlisten = await deepLink.onOpenUrl((urls) => {
		const list = Array.isArray(urls) ? urls : [];
		console.log('[deep-link] onOpenUrl fired', list.length);
		// What arrives here is what the app holds from now on.
		rememberApplied(list);
		handleUrls(list);
	});
	console.log('[deep-link] handler installed, listening for onOpenUrl');
	return unlisten;
}
