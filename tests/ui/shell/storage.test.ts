// The guarded local-storage helper: every way storage can fail gives an answer instead of an exception.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { storageGet, storageRemove, storageSet } from '$lib/shell/storage';
import * as keys from '$lib/shell/keys';

const refuse = () => {
	throw new DOMException('denied', 'SecurityError');
};

class MemoryStorage {
	data = new Map<string, string>();
	getItem = (k: string) => this.data.get(k) ?? null;
	setItem = (k: string, v: string) => void this.data.set(k, String(v));
	removeItem = (k: string) => void this.data.delete(k);
}

afterEach(() => vi.unstubAllGlobals());

describe('storage helper', () => {
	it('reads, writes and removes through working storage', () => {
		vi.stubGlobal('localStorage', new MemoryStorage());
		expect(storageGet('k')).toBeNull();
		expect(storageSet('k', 'v')).toBe(true);
		expect(storageGet('k', false)).toBe('v');
		expect(storageRemove('k')).toBe(true);
		expect(storageGet('k', false)).toBeNull();
	});

	it.each([
		{ name: 'no storage at all', storage: undefined },
		{ name: 'every access refused', storage: { getItem: refuse, setItem: refuse, removeItem: refuse } }
	])('$name: reads give null or the marker, writes false', ({ storage }) => {
		vi.stubGlobal('localStorage', storage);
		expect(storageGet('k')).toBeNull();
		expect(storageGet('k', false)).toBe(false);
		expect(storageSet('k', 'v')).toBe(false);
		expect(storageRemove('k')).toBe(false);
	});

	it('a full store still reads, and says a write did not happen', () => {
		const full = new MemoryStorage();
		full.data.set('k', 'old');
		full.setItem = () => {
			throw new DOMException('full', 'QuotaExceededError');
		};
		vi.stubGlobal('localStorage', full);
		expect(storageSet('k', 'new')).toBe(false);
		expect(storageGet('k', false)).toBe('old');
	});
});

describe('storage keys', () => {
	it('are distinct', () => {
		const values = Object.values(keys);
		expect(new Set(values).size).toBe(values.length);
	});
});
