// @vitest-environment jsdom
// The reader's small controllers: zoom and page jump, find bar, selection, panel states and widths, tab keys.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ZoomController, PageJumpController } from '$lib/reader/zoom.svelte';
import { FindController, OPEN_SEARCH_EVENT } from '$lib/reader/find/controller.svelte';
import { SelectionController, foldTerm } from '$lib/reader/selection.svelte';
import {
	PANEL_PREFIX,
	clampPanel,
	loadPanelState,
	makePanelState,
	persistedNumber,
	savePanelState,
	togglePanel,
	RAIL_WIDTH
} from '$lib/reader/panels/state.svelte';
import { attachTabShortcuts, closeTab } from '$lib/reader/tabs/shortcuts';
import { PaperTabStore } from '$lib/frame/tabs.svelte';

beforeEach(() => localStorage.clear());

describe('zoom', () => {
	it.each([
		{ from: 1, op: 'zoomIn', to: 1.15 },
		{ from: 1, op: 'zoomOut', to: 0.85 },
		{ from: 3, op: 'zoomIn', to: 3 },
		{ from: 0.5, op: 'zoomOut', to: 0.5 },
		{ from: 1.1, op: 'zoomIn', to: 1.15 },
		{ from: 1.1, op: 'zoomOut', to: 1 },
		{ from: 2.5, op: 'reset', to: 1 }
	] as const)('$op from $from gives $to', ({ from, op, to }) => {
		const z = new ZoomController();
		z.value = from;
		z[op]();
		expect(z.value).toBe(to);
	});

	it('shows a whole percentage and disables the ends', () => {
		const z = new ZoomController();
		z.value = 0.67;
		expect(z.percent).toBe('67%');
		z.value = 0.5;
		expect([z.canZoomOut, z.canZoomIn]).toEqual([false, true]);
		z.value = 3;
		expect([z.canZoomOut, z.canZoomIn]).toEqual([true, false]);
	});

	it.each([
		{ key: '=', ctrlKey: true, value: 1.15, prevented: true },
		{ key: '+', ctrlKey: true, value: 1.15, prevented: true },
		{ key: '-', ctrlKey: true, value: 0.85, prevented: true },
		{ key: '_', metaKey: true, value: 0.85, prevented: true },
		{ key: '0', ctrlKey: true, value: 1, prevented: true },
		{ key: '=', value: 1, prevented: false },
		{ key: '=', ctrlKey: true, inField: true, value: 1, prevented: false }
	])(
		'key $key (ctrl $ctrlKey, meta $metaKey, in a field $inField)',
		({ key, ctrlKey, metaKey, inField, value, prevented }) => {
			const z = new ZoomController();
			const off = z.attachShortcuts();
			const target = inField ? document.body.appendChild(document.createElement('input')) : document.body;
			const e = new KeyboardEvent('keydown', {
				key,
				ctrlKey: !!ctrlKey,
				metaKey: !!metaKey,
				bubbles: true,
				cancelable: true
			});
			target.dispatchEvent(e);
			off();
			expect(z.value).toBe(value);
			expect(e.defaultPrevented).toBe(prevented);
		}
	);

	it.each([
		{ typed: '7', jumps: [7] },
		{ typed: '99', jumps: [12] },
		{ typed: '-3', jumps: [1] },
		{ typed: 'x', jumps: [] },
		{ typed: '0', jumps: [] },
		{ typed: '4', jumps: [] }
	])('page jump typed $typed from page 4 of 12', ({ typed, jumps }) => {
		const jumped: number[] = [];
		const j = new PageJumpController(
			() => 4,
			() => 12,
			(n) => jumped.push(n)
		);
		j.start();
		expect([j.editing, j.value]).toEqual([true, '4']);
		j.value = typed;
		j.commit();
		expect(j.editing).toBe(false);
		expect(jumped).toEqual(jumps);
	});

	it('page jump does not start without pages, Escape leaves without a jump', () => {
		const jumped: number[] = [];
		const none = new PageJumpController(
			() => 1,
			() => 0,
			(n) => jumped.push(n)
		);
		none.start();
		expect(none.editing).toBe(false);
		const j = new PageJumpController(
			() => 1,
			() => 5,
			(n) => jumped.push(n)
		);
		j.start();
		j.value = '3';
		j.onKey(new KeyboardEvent('keydown', { key: 'Escape' }));
		expect([j.editing, jumped]).toEqual([false, []]);
	});
});

describe('find bar', () => {
	function fakeViewer(counts: number) {
		let active = counts > 0 ? 0 : -1;
		return {
			scrollTop: 500,
			getScrollTop() {
				return this.scrollTop;
			},
			setScrollTop: vi.fn(function (this: { scrollTop: number }, top: number) {
				this.scrollTop = top;
			}),
			searchFor: vi.fn(async (_q: string) => ({ count: counts, active })),
			clearSearch: vi.fn(),
			nextMatch: vi.fn(() => (counts ? (active = (active + 1) % counts) : -1)),
			prevMatch: vi.fn(() => (counts ? (active = (active - 1 + counts) % counts) : -1))
		};
	}

	it('closing goes back to where the view was when the bar opened; reopening keeps that spot', () => {
		const v = fakeViewer(3);
		const f = new FindController(() => v);
		f.openBar();
		v.scrollTop = 900;
		f.openBar();
		v.scrollTop = 1400;
		f.close();
		expect(v.setScrollTop).toHaveBeenCalledWith(500, 'auto');
		expect(v.clearSearch).toHaveBeenCalled();
		expect([f.open, f.count, f.active]).toEqual([false, 0, -1]);
	});

	it('Enter searches again with no matches, else steps; Shift-Enter steps back; Escape closes', async () => {
		const v = fakeViewer(0);
		const f = new FindController(() => v);
		f.openBar();
		const key = (k: string, shiftKey = false) => {
			const e = new KeyboardEvent('keydown', { key: k, shiftKey, cancelable: true });
			f.onKey(e);
			return e.defaultPrevented;
		};
		expect(key('Enter')).toBe(true);
		expect(v.searchFor).toHaveBeenCalledTimes(1);
		const w = fakeViewer(5);
		const g = new FindController(() => w);
		g.query = 'the';
		await g.run();
		for (const shiftKey of [false, true, true]) g.onKey(new KeyboardEvent('keydown', { key: 'Enter', shiftKey }));
		expect(g.active).toBe(4);
		g.onKey(new KeyboardEvent('keydown', { key: 'Escape' }));
		expect(g.open).toBe(false);
	});

	it('a slow answer to an earlier query is dropped; "searching" shows until the latest answers', async () => {
		const answers: ((r: { count: number; active: number }) => void)[] = [];
		const v = {
			...fakeViewer(0),
			searchFor: vi.fn((_q: string) => new Promise<{ count: number; active: number }>((r) => answers.push(r)))
		};
		const f = new FindController(() => v);
		f.openBar();
		f.query = 'a';
		const first = f.run();
		f.query = 'ab';
		const second = f.run();
		expect(f.searching).toBe(true);
		answers[1]({ count: 2, active: 0 });
		await second;
		answers[0]({ count: 9, active: 0 });
		await first;
		expect([f.count, f.active, f.searching]).toEqual([2, 0, false]);
	});

	it('Ctrl+F, also in a field, and the open-search event open the bar', () => {
		const f = new FindController(() => fakeViewer(0));
		const off = f.attachShortcuts();
		const input = document.body.appendChild(document.createElement('input'));
		const e = new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true });
		input.dispatchEvent(e);
		expect([f.open, e.defaultPrevented]).toEqual([true, true]);
		f.close();
		window.dispatchEvent(new CustomEvent(OPEN_SEARCH_EVENT));
		expect(f.open).toBe(true);
		off();
	});
});

describe('selection', () => {
	const sel = (text: string) => ({
		text,
		rect: { x: 100, y: 200, width: 60, height: 14 },
		page: 3,
		rectsByPage: new Map()
	});

	it.each([
		{ length: 1, visible: false },
		{ length: 2, visible: true },
		{ length: 300, visible: true },
		{ length: 301, visible: false }
	])('$length characters: popover shown $visible', ({ length, visible }) => {
		const s = new SelectionController();
		s.onPdfSelection(sel('a'.repeat(length)));
		expect(s.visible).toBe(visible);
	});

	it('anchors at the middle of the bottom edge of the last rectangle; null hides', () => {
		const s = new SelectionController();
		s.onPdfSelection(sel('  attention  '));
		expect([s.text, s.x, s.y, s.page]).toEqual(['attention', 130, 214, 3]);
		s.onPdfSelection(null);
		expect(s.visible).toBe(false);
	});

	it('terms compare without case and doubled spaces', () => {
		expect(foldTerm('  Multi-Head   Attention ')).toBe(foldTerm('multi-head attention'));
	});
});

describe('panel state', () => {
	it.each([
		{
			name: 'nothing stored',
			stored: null,
			want: { placement: 'floating', lastOpenPlacement: 'floating', x: 80, y: 80, w: 300, h: 360 }
		},
		{ name: 'not JSON', stored: '{', want: { placement: 'floating', x: 80 } },
		{
			name: 'an unknown placement is ignored',
			stored: { placement: 'top', x: 10 },
			want: { placement: 'floating', x: 10 }
		},
		{
			name: 'a stored lastOpenPlacement "hidden" is ignored',
			stored: { placement: 'hidden', lastOpenPlacement: 'hidden' },
			want: { placement: 'hidden', lastOpenPlacement: 'floating' }
		},
		{
			name: 'a placement also becomes the last open one',
			stored: { placement: 'left' },
			want: { placement: 'left', lastOpenPlacement: 'left' }
		},
		{
			name: 'numbers only when numbers',
			stored: { x: '5', y: 7, w: null, h: 200 },
			want: { x: 80, y: 7, w: 300, h: 200 }
		}
	])('tools panel, $name', ({ stored, want }) => {
		if (stored !== null)
			localStorage.setItem(PANEL_PREFIX + 'tools', typeof stored === 'string' ? stored : JSON.stringify(stored));
		expect(loadPanelState('tools', makePanelState('tools'))).toMatchObject(want);
	});

	it('defaults per panel', () => {
		expect(makePanelState('concepts')).toEqual({
			placement: 'floating',
			lastOpenPlacement: 'floating',
			x: 396,
			y: 80,
			w: 300,
			h: 440
		});
		expect(makePanelState('notes')).toMatchObject({ placement: 'right', lastOpenPlacement: 'right', y: 260, h: 320 });
		expect(makePanelState('data')).toMatchObject({ placement: 'right', y: 320, h: 360 });
	});

	it('the two floating panels start side by side, and a stored place still wins', () => {
		const tools = makePanelState('tools');
		const concepts = makePanelState('concepts');
		expect(concepts.x).toBeGreaterThanOrEqual(tools.x + tools.w);
		localStorage.setItem(PANEL_PREFIX + 'concepts', JSON.stringify({ placement: 'floating', x: 80, y: 200 }));
		expect(loadPanelState('concepts', concepts)).toMatchObject({ x: 80, y: 200, w: 300, h: 440 });
	});

	it('hidden by its own button, the toggle reopens it where it was last open', () => {
		const s = makePanelState('tools');
		s.placement = 'right';
		s.placement = 'hidden';
		togglePanel(s);
		expect(s.placement).toBe('floating');
		togglePanel(s);
		expect([s.placement, s.lastOpenPlacement]).toEqual(['hidden', 'floating']);
		savePanelState('tools', s);
		expect(JSON.parse(localStorage.getItem(PANEL_PREFIX + 'tools')!)).toEqual(s);
	});

	it.each([
		{
			name: 'dragged past the right and bottom edges',
			s: { x: 5000, y: 5000, w: 300, h: 360 },
			W: 1000,
			H: 700,
			want: { x: 920, y: 660, w: 300, h: 360 }
		},
		{
			name: 'above and left of the pane',
			s: { x: -50, y: -9, w: 300, h: 360 },
			W: 1000,
			H: 700,
			want: { x: 0, y: 0, w: 300, h: 360 }
		},
		{
			name: 'resized below the minimum',
			s: { x: 0, y: 0, w: 100, h: 50 },
			W: 1000,
			H: 700,
			want: { x: 0, y: 0, w: 220, h: 160 }
		},
		{
			name: 'larger than the pane',
			s: { x: 0, y: 0, w: 2000, h: 2000 },
			W: 1000,
			H: 700,
			want: { x: 0, y: 0, w: 980, h: 680 }
		},
		{
			name: 'a pane smaller than the minimum: the minimum wins',
			s: { x: 30, y: 30, w: 300, h: 300 },
			W: 60,
			H: 30,
			want: { x: 0, y: 0, w: 220, h: 160 }
		}
	])('bounds: $name', ({ s, W, H, want }) => expect(clampPanel(s, W, H)).toEqual(want));

	it.each([
		{ stored: null, value: 290 },
		{ stored: '700', value: 290 },
		{ stored: 'wide', value: 290 },
		{ stored: '220', value: 220 },
		{ stored: '600', value: 600 }
	])('rail width stored $stored reads $value', ({ stored, value }) => {
		if (stored !== null) localStorage.setItem(RAIL_WIDTH.key, stored);
		const n = persistedNumber(RAIL_WIDTH);
		n.load();
		expect(n.value).toBe(value);
	});

	it('a width is written as text on every change after loading, not before', () => {
		const n = persistedNumber(RAIL_WIDTH);
		n.value = 400;
		expect(localStorage.getItem(RAIL_WIDTH.key)).toBeNull();
		n.load();
		n.value = 500;
		expect(localStorage.getItem(RAIL_WIDTH.key)).toBe('500');
	});
});

describe('tab keys', () => {
	let store: PaperTabStore;
	let went: string[];
	let off: () => void;
	beforeEach(() => {
		store = new PaperTabStore();
		for (const id of ['a', 'b', 'c']) store.openOrActivate({ id, title: id, venue: null, year: null });
		went = [];
		off = attachTabShortcuts(store, (h) => went.push(h));
	});
	afterEach(() => off());
	const press = (init: KeyboardEventInit) => {
		const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
		document.body.dispatchEvent(e);
		return e.defaultPrevented;
	};

	it.each([
		{
			name: 'Ctrl+Tab on the last tab wraps to the first',
			keys: { key: 'Tab', ctrlKey: true },
			to: '/app/papers/a/reader'
		},
		{
			name: 'Ctrl+Shift+Tab goes back',
			keys: { key: 'Tab', ctrlKey: true, shiftKey: true },
			to: '/app/papers/b/reader'
		},
		{
			name: 'Ctrl+Alt+Right goes on',
			keys: { key: 'ArrowRight', ctrlKey: true, altKey: true },
			to: '/app/papers/a/reader'
		},
		{
			name: 'Ctrl+Alt+Left goes back',
			keys: { key: 'ArrowLeft', ctrlKey: true, altKey: true },
			to: '/app/papers/b/reader'
		}
	])('$name', ({ keys, to }) => {
		expect(press(keys)).toBe(true);
		expect(went).toEqual([to]);
	});

	it('Alt+Left alone switches nothing', () => {
		expect(press({ key: 'ArrowLeft', altKey: true })).toBe(false);
		expect(went).toEqual([]);
	});

	it('Ctrl+W closes the active tab and goes to the new active one, then to the library after the last', () => {
		press({ key: 'w', ctrlKey: true });
		expect(went).toEqual(['/app/papers/b/reader']);
		press({ key: 'w', ctrlKey: true });
		press({ key: 'w', ctrlKey: true });
		expect(went.at(-1)).toBe('/app/library');
		expect(store.tabs).toEqual([]);
	});

	it('closing an inactive tab keeps the current paper', () => {
		closeTab(store, 'a', (h) => went.push(h));
		expect(went).toEqual([]);
		expect(store.tabs.map((t) => t.id)).toEqual(['b', 'c']);
	});
});
