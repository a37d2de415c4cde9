// The gateway's bearer token, kept in the web view's local storage. Signed in means a token is stored.
import { AUTH_TOKEN_KEY as TOKEN_KEY, storageGet, storageRemove, storageSet } from '$lib/shell';

export { TOKEN_KEY };
export const AUTH_CHANGED = 'lumora:auth-changed';

export function getToken(): string | null {
	return storageGet(TOKEN_KEY) || null;
}

/** Stores the token, or removes it for null or empty; the caller announces the change. */
export function setToken(token: string | null): void {
	// Storage unavailable: the state stays as it was.
	if (token) storageSet(TOKEN_KEY, token);
	else storageRemove(TOKEN_KEY);
}

export function announceAuthChange(): void {
	window.dispatchEvent(new Event(AUTH_CHANGED));
}
