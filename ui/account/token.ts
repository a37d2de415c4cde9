// The gateway's bearer token, kept in the web view's local storage. Signed in means a token is stored.
export const TOKEN_KEY = 'lumora:auth-token';
export const AUTH_CHANGED = 'lumora:auth-changed';

export function getToken(): string | null {
	try {
		return localStorage.getItem(TOKEN_KEY) || null;
	} catch {
		return null;
	}
}

/** Stores the token, or removes it for null or empty; the caller announces the change. */
export function setToken(token: string | null): void {
	try {
		if (token) localStorage.setItem(TOKEN_KEY, token);
		else localStorage.removeItem(TOKEN_KEY);
	} catch {
		// Storage unavailable: the state stays as it was.
	}
}

export function announceAuthChange(): void {
	window.dispatchEvent(new Event(AUTH_CHANGED));
}
