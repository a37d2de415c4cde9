// Web storage, guarded: it can be missing, switched off, full, or throw on any access, and none of that
// may break the page. Every read and write of local and session storage goes through these functions.

/** The stored text, or null when absent; `unreadable` (null unless given) when storage cannot be read. */
export function storageGet(key: string): string | null;
export function storageGet<T>(key: string, unreadable: T): string | null | T;
export function storageGet(key: string, unreadable: unknown = null): unknown {
	try {
		return localStorage.getItem(key);
	} catch {
		return unreadable;
	}
}

/** Stores the text; false when storage refused it. */
export function storageSet(key: string, value: string): boolean {
	try {
		localStorage.setItem(key, value);
		return true;
	} catch {
		return false;
	}
}

/** Removes the key; false when storage refused. */
export function storageRemove(key: string): boolean {
	try {
		localStorage.removeItem(key);
		return true;
	} catch {
		return false;
	}
}

/** Session storage (lives as long as the page's process): the stored text, or null. */
export function sessionGet(key: string): string | null {
	try {
		return sessionStorage.getItem(key);
	} catch {
		return null;
	}
}

/** Stores the text in session storage; false when refused. */
export function sessionSet(key: string, value: string): boolean {
	try {
		sessionStorage.setItem(key, value);
		return true;
	} catch {
		return false;
	}
}
