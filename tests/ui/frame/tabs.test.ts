import { beforeEach, describe, expect, it } from 'vitest';
import { PaperTabStore, type OpenTab } from '$lib/frame/tabs.svelte';
import { PAPER_TABS_KEY as TABS_KEY } from '$lib/shell/keys';

class MemoryStorage {
	data = new Map<string, string>();
	reads = 0;
	getItem(k: string) {
		this.reads++;
		return this.data.has(k) ? this.data.get(k)! : null;
	}
	setItem(k: string, v: string) {
		this.data.set(k, String(v));
	}
	removeItem(k: string) {
		this.data.delete(k);
	}
}

let storage: MemoryStorage;
beforeEach(() => {
	storage = new MemoryStorage();
	(globalThis as { localStorage?: unknown }).localStorage = storage;
});

const tab = (id: string, title = id.toUpperCase()): OpenTab => ({ id, title, venue: null, year: null });

function storeWith(ids: string[], active: string | null) {
	storage.setItem(TABS_KEY, JSON.stringify({ tabs: ids.map((i) => tab(i)), activeId: active }));
	const s = new PaperTabStore();
	s.hydrate();
	return s;
}

const ids = (s: PaperTabStore) => s.tabs.map((t) => t.id);

describe('opening tabs', () => {
	it('keeps the 20 most recently opened of 21 and activates the last', () => {
		const s = new PaperTabStore();
		for (let i = 1; i <= 21; i++) s.openOrActivate(tab(`p${i}`));
		expect(s.tabs).toHaveLength(20);
		expect(ids(s)[0]).toBe('p2');
		expect(s.activeId).toBe('p21');
		expect(JSON.parse(storage.getItem(TABS_KEY)!).tabs).toHaveLength(20);
	});

	it('relabels an open tab in place and activates it', () => {
		const s = storeWith(['a', 'b', 'c'], 'c');
		s.openOrActivate({ id: 'a', title: 'New A', venue: 'ICML', year: 2020 });
		expect(ids(s)).toEqual(['a', 'b', 'c']);
		expect(s.tabs[0]).toEqual({ id: 'a', title: 'New A', venue: 'ICML', year: 2020 });
		expect(s.activeId).toBe('a');
	});

	it('writes tabs before activeId', () => {
		const s = new PaperTabStore();
		s.openOrActivate(tab('a'));
		expect(storage.getItem(TABS_KEY)).toBe('{"tabs":[{"id":"a","title":"A","venue":null,"year":null}],"activeId":"a"}');
	});
});

describe('closing tabs', () => {
	it.each([
		{ tabs: ['a', 'b', 'c'], active: 'c', close: 'c', left: ['a', 'b'], result: 'b' },
		{ tabs: ['a', 'b', 'c'], active: 'b', close: 'b', left: ['a', 'c'], result: 'c' },
		{ tabs: ['a'], active: 'a', close: 'a', left: [], result: null },
		{ tabs: ['a', 'b', 'c'], active: 'a', close: 'b', left: ['a', 'c'], result: 'a' }
	])('closing $close of $tabs with $active active gives $result', ({ tabs, active, close, left, result }) => {
		const s = storeWith(tabs, active);
		expect(s.close(close)).toBe(result);
		expect(ids(s)).toEqual(left);
		expect(s.activeId).toBe(result);
		expect(JSON.parse(storage.getItem(TABS_KEY)!).activeId).toBe(result);
	});

	it('leaves everything untouched for an id that is not open', () => {
		const s = storeWith(['a', 'b'], 'b');
		const before = storage.getItem(TABS_KEY);
		storage.setItem = () => {
			throw new Error('must not write');
		};
		expect(s.close('zzz')).toBe('b');
		expect(storage.data.get(TABS_KEY)).toBe(before);
	});

	it('setActive of an unknown id changes nothing', () => {
		const s = storeWith(['a', 'b'], 'a');
		s.setActive('zzz');
		expect(s.activeId).toBe('a');
	});
});

describe('neighbor', () => {
	it.each([
		{ tabs: ['a', 'b', 'c'], active: 'c', step: 1, want: 'a' },
		{ tabs: ['a', 'b', 'c'], active: 'a', step: -1, want: 'c' },
		{ tabs: ['a', 'b', 'c'], active: 'a', step: 1, want: 'b' },
		{ tabs: ['a', 'b', 'c'], active: 'gone', step: 1, want: 'a' },
		{ tabs: [], active: null, step: -1, want: null }
	] as const)('from $active by $step gives $want', ({ tabs, active, step, want }) => {
		expect(storeWith([...tabs], active).neighbor(step)).toBe(want);
	});
});

describe('reading stored state', () => {
	it.each([
		['not JSON', '{oops'],
		['tabs not a list', '{"tabs":{"a":1},"activeId":"a"}'],
		['null', 'null']
	])('%s gives an empty store', (_name, text) => {
		storage.setItem(TABS_KEY, text);
		const s = new PaperTabStore();
		expect(() => s.hydrate()).not.toThrow();
		expect(s.tabs).toEqual([]);
		expect(s.activeId).toBeNull();
	});

	it('reads storage once however often it is hydrated', () => {
		storage.setItem(TABS_KEY, JSON.stringify({ tabs: [tab('a')], activeId: 'a' }));
		const s = new PaperTabStore();
		s.hydrate();
		s.hydrate();
		s.neighbor(1);
		expect(storage.reads).toBe(1);
		expect(ids(s)).toEqual(['a']);
	});

	it('works without local storage', () => {
		delete (globalThis as { localStorage?: unknown }).localStorage;
		const s = new PaperTabStore();
		s.openOrActivate(tab('a'));
		expect(s.activeId).toBe('a');
	});
});
