// @vitest-environment jsdom
// The reading position keeper with fake timers: when it saves, what it restores, and paper switches.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ReadingPositionKeeper, POSITION_PREFIX } from '$lib/reader/position';

let pane: HTMLElement;
let paperId: string;
let viewer: { restorePosition: ReturnType<typeof vi.fn>; setContentHidden: ReturnType<typeof vi.fn> } | null;
let keeper: ReadingPositionKeeper;

/** Page wrappers 1..n, each `height` px tall once laid out. */
function layOut(n: number, height = 800) {
	pane.innerHTML = '';
	for (let p = 1; p <= n; p++) {
		const w = document.createElement('div');
		w.className = 'pdf-page-wrap';
		w.dataset.page = String(p);
		w.getBoundingClientRect = () => ({ height }) as DOMRect;
		pane.appendChild(w);
	}
}

const saved = (id: string) => localStorage.getItem(POSITION_PREFIX + id);
const save = (id: string, v: unknown) =>
	localStorage.setItem(POSITION_PREFIX + id, typeof v === 'string' ? v : JSON.stringify(v));

beforeEach(() => {
	vi.useFakeTimers();
	localStorage.clear();
	pane = document.createElement('div');
	paperId = 'A';
	viewer = { restorePosition: vi.fn(), setContentHidden: vi.fn() };
	keeper = new ReadingPositionKeeper(
		() => viewer as never,
		() => pane,
		() => paperId
	);
});
afterEach(() => vi.useRealTimers());

describe('saving', () => {
	it('writes only after 300 ms of stillness, the last spot winning', () => {
		keeper.restore(10);
		keeper.scheduleSave('A', 2, 0.1);
		vi.advanceTimersByTime(200);
		keeper.scheduleSave('A', 3, 0.4);
		vi.advanceTimersByTime(299);
		expect(saved('A')).toBeNull();
		vi.advanceTimersByTime(1);
		expect(JSON.parse(saved('A')!)).toEqual({ page: 3, frac: 0.4 });
	});

	it('flush writes a pending save at once and only once', () => {
		keeper.restore(10);
		keeper.scheduleSave('A', 5, 0.5);
		keeper.flush();
		expect(JSON.parse(saved('A')!)).toEqual({ page: 5, frac: 0.5 });
		localStorage.clear();
		vi.advanceTimersByTime(1000);
		expect(saved('A')).toBeNull();
	});

	it('a paper whose restore has not run saves nothing', () => {
		keeper.scheduleSave('A', 4, 0.2);
		vi.advanceTimersByTime(1000);
		expect(saved('A')).toBeNull();
	});

	it('a full storage is ignored', () => {
		keeper.restore(10);
		vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
			throw new DOMException('full', 'QuotaExceededError');
		});
		keeper.scheduleSave('A', 2, 0.5);
		expect(() => vi.advanceTimersByTime(300)).not.toThrow();
		vi.restoreAllMocks();
	});
});

describe('restoring', () => {
	it.each([
		{ name: 'nothing saved', value: null },
		{ name: 'not JSON', value: '{page' },
		{ name: 'page 1 near the top', value: { page: 1, frac: 0.03 } },
		{ name: 'page 1 without a fraction', value: { page: 1 } },
		{ name: 'a page past the end', value: { page: 40, frac: 0.2 } },
		{ name: 'page 0', value: { page: 0, frac: 0.5 } }
	])('$name: the paper opens at the top without hiding the pages', ({ value }) => {
		if (value !== null) save('A', value);
		layOut(30);
		keeper.restore(30);
		expect(viewer!.setContentHidden).not.toHaveBeenCalled();
		expect(viewer!.restorePosition).not.toHaveBeenCalled();
		expect(keeper.restoreInFlight).toBe(false);
	});

	it('hides, waits for the first pages to be laid out, jumps, shows on the next frame, saves again 300 ms later', () => {
		save('A', { page: 9, frac: 0.25 });
		keeper.restore(10);
		expect(viewer!.setContentHidden).toHaveBeenLastCalledWith(true);
		keeper.scheduleSave('A', 1, 0);
		vi.advanceTimersByTime(500);
		expect(viewer!.restorePosition).not.toHaveBeenCalled();
		layOut(3, 40);
		vi.advanceTimersByTime(100);
		expect(viewer!.restorePosition).not.toHaveBeenCalled();
		// Boxes exist only near the view: page 9 has none yet, and needs none to be jumped to.
		layOut(3);
		vi.advanceTimersByTime(100);
		expect(viewer!.restorePosition).toHaveBeenCalledWith(9, 0.25);
		vi.advanceTimersByTime(20);
		expect(viewer!.setContentHidden).toHaveBeenLastCalledWith(false);
		keeper.scheduleSave('A', 9, 0.26);
		vi.advanceTimersByTime(300);
		expect(JSON.parse(saved('A')!)).toEqual({ page: 9, frac: 0.25 });
		keeper.scheduleSave('A', 9, 0.3);
		vi.advanceTimersByTime(300);
		expect(JSON.parse(saved('A')!)).toEqual({ page: 9, frac: 0.3 });
	});

	it('a spot reported while the restore settles is saved once it has settled', () => {
		save('A', { page: 2, frac: 0.5 });
		layOut(5);
		keeper.restore(5);
		expect(viewer!.restorePosition).toHaveBeenCalledWith(2, 0.5);
		keeper.scheduleSave('A', 2, 0.5);
		keeper.scheduleSave('A', 4, 0.1);
		vi.advanceTimersByTime(299);
		expect(JSON.parse(saved('A')!)).toEqual({ page: 2, frac: 0.5 });
		vi.advanceTimersByTime(301);
		expect(JSON.parse(saved('A')!)).toEqual({ page: 4, frac: 0.1 });
	});

	it('pages that need 9 s are shown unmoved after 8 s', () => {
		save('A', { page: 5, frac: 0.5 });
		keeper.restore(10);
		vi.advanceTimersByTime(8200);
		expect(viewer!.setContentHidden).toHaveBeenLastCalledWith(false);
		expect(keeper.restoreInFlight).toBe(false);
		layOut(10);
		vi.advanceTimersByTime(1000);
		expect(viewer!.restorePosition).not.toHaveBeenCalled();
	});

	it('without a viewer the restore ends at once', () => {
		save('A', { page: 5, frac: 0.5 });
		viewer = null;
		keeper.restore(10);
		expect(keeper.restoreInFlight).toBe(false);
	});
});

describe('switching papers', () => {
	it("writes the old paper's last spot, cancels its restore and saves nothing for the new one before its restore", () => {
		save('A', { page: 2, frac: 0.5 });
		save('B', { page: 7, frac: 0.1 });
		keeper.restore(10);
		expect(keeper.restoreInFlight).toBe(true);
		keeper.switchPaper();
		expect(keeper.restoreInFlight).toBe(false);
		expect(viewer!.setContentHidden).toHaveBeenLastCalledWith(false);
		paperId = 'B';
		layOut(10);
		vi.advanceTimersByTime(200);
		// The cancelled restore of A does not jump the view of B.
		expect(viewer!.restorePosition).not.toHaveBeenCalled();
		// B's pages report page 1 before B's restore ran: that is not B's spot.
		keeper.scheduleSave('B', 1, 0);
		vi.advanceTimersByTime(400);
		expect(JSON.parse(saved('B')!)).toEqual({ page: 7, frac: 0.1 });
		keeper.restore(10);
		expect(viewer!.restorePosition).toHaveBeenCalledWith(7, 0.1);
	});

	it('a pending save of the old paper is flushed on the switch', () => {
		keeper.restore(10);
		keeper.scheduleSave('A', 6, 0.7);
		keeper.switchPaper();
		expect(JSON.parse(saved('A')!)).toEqual({ page: 6, frac: 0.7 });
	});
});
