// @vitest-environment jsdom
// A text layer made in slices and shown a chunk a frame: the text layer gets every item in order, the
// slices yield once their time is used up, a hurried layer finishes at once, a stopped one ends, and marks
// and citation markers see the whole layer.
import { describe, expect, it, vi } from 'vitest';
import {
	FILLING_ATTR,
	hurry,
	LayerCancelled,
	PENDING_CLASS,
	showInChunks,
	slicedSource,
	SLICE_MS,
	type Clock,
	type Pace
} from '$lib/reader/pdf/layer-build';
import { MarkKeeper, type ConceptMark } from '$lib/reader/marks/marks';
import { APPLIED_ATTR, applyCitationMarkers } from '$lib/reader/citations/markers';

/** A clock that moves only when told; pauses and frames wait until run. */
function fakeClock() {
	let t = 0;
	const pauses: (() => void)[] = [];
	const frames: (() => void)[] = [];
	const clock: Clock = {
		now: () => t,
		pause: () => new Promise<void>((r) => pauses.push(r)),
		frame: (fn) => frames.push(fn)
	};
	return {
		clock,
		advance: (ms: number) => (t += ms),
		pauses,
		frames,
		runFrame: () => frames.splice(0).forEach((f) => f()),
		resume: () => pauses.splice(0).forEach((r) => r())
	};
}

const items = (n: number) => Array.from({ length: n }, (_, i) => ({ str: `w${i}` }));
const strs = (chunk: { items: readonly object[] } | undefined) =>
	(chunk?.items ?? []).map((i) => (i as { str: string }).str);
const flush = async () => {
	for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('the text content in slices', () => {
	it('hands every item in order, in chunks, pausing once a slice has used its time', async () => {
		const c = fakeClock();
		const pace: Pace = { hurry: false, cancelled: false };
		const text = { items: items(10), styles: { f1: {} }, lang: 'en' } as never;
		const reader = slicedSource(text, pace, c.clock, 4).getReader();
		const got: string[][] = [];
		const first = await reader.read();
		got.push(strs(first.value));
		expect(first.value!.styles).toEqual({ f1: {} });
		expect(first.value!.lang).toBe('en');
		// The slice's time is used up: the next chunk waits for a later task.
		c.advance(SLICE_MS);
		const next = reader.read();
		await flush();
		expect(c.pauses).toHaveLength(1);
		c.resume();
		got.push(strs((await next).value));
		const last = await reader.read();
		got.push(strs(last.value));
		expect((await reader.read()).done).toBe(true);
		expect(got).toEqual([
			['w0', 'w1', 'w2', 'w3'],
			['w4', 'w5', 'w6', 'w7'],
			['w8', 'w9']
		]);
	});

	it.each([
		{ name: 'hurried: the rest in one chunk, no pause', hurried: true, chunks: [4, 6] },
		{ name: 'a page without text: one empty chunk', hurried: false, chunks: [0], n: 0 }
	])('$name', async ({ hurried, chunks, n = 10 }) => {
		const c = fakeClock();
		const pace: Pace = { hurry: false, cancelled: false };
		const reader = slicedSource({ items: items(n), styles: {} } as never, pace, c.clock, 4).getReader();
		const sizes: number[] = [];
		for (let r = await reader.read(); !r.done; r = await reader.read()) {
			sizes.push(r.value.items.length);
			if (hurried) {
				pace.hurry = true;
				c.advance(SLICE_MS * 10);
			}
		}
		expect(sizes).toEqual(chunks);
		expect(c.pauses).toHaveLength(0);
	});

	it('a stopped layer ends its stream with LayerCancelled', async () => {
		const c = fakeClock();
		const pace: Pace = { hurry: false, cancelled: false };
		const reader = slicedSource({ items: items(10), styles: {} } as never, pace, c.clock, 4).getReader();
		await reader.read();
		pace.cancelled = true;
		await expect(reader.read()).rejects.toBeInstanceOf(LayerCancelled);
	});
});

function madeLayer(n: number): HTMLDivElement {
	const el = document.createElement('div');
	el.className = 'textLayer';
	for (let i = 0; i < n; i++) {
		const s = document.createElement('span');
		s.textContent = `attention ${i} [${i + 1}]`;
		el.append(s);
	}
	return el;
}
const shownSpans = (el: Element) => [...el.children].filter((c) => c.tagName === 'SPAN').length;

describe('showing a made layer a chunk a frame', () => {
	it('moves the spans out in order, a chunk a frame, and marks the layer filling until the last one', async () => {
		const c = fakeClock();
		const el = madeLayer(10);
		document.body.append(el);
		const pace: Pace = { hurry: false, cancelled: false };
		const done = showInChunks(el, pace, c.clock, 4);
		expect(shownSpans(el)).toBe(0);
		expect(el.hasAttribute(FILLING_ATTR)).toBe(true);
		const seen: number[] = [];
		while (c.frames.length > 0) {
			c.runFrame();
			seen.push(shownSpans(el));
		}
		expect(seen).toEqual([4, 8, 10]);
		await expect(done).resolves.toBe(true);
		expect(el.hasAttribute(FILLING_ATTR)).toBe(false);
		expect(el.querySelector(`.${PENDING_CLASS}`)).toBeNull();
		expect([...el.children].map((s) => s.textContent)).toEqual(
			Array.from({ length: 10 }, (_, i) => `attention ${i} [${i + 1}]`)
		);
	});

	it('hurried midway, it shows the rest at once; stopped, it ends false and shows no more', async () => {
		const c = fakeClock();
		const a = madeLayer(10);
		const pa: Pace = { hurry: false, cancelled: false };
		const doneA = showInChunks(a, pa, c.clock, 4);
		c.runFrame();
		hurry(pa);
		await expect(doneA).resolves.toBe(true);
		expect(shownSpans(a)).toBe(10);

		const b = madeLayer(10);
		const pb: Pace = { hurry: false, cancelled: false };
		const doneB = showInChunks(b, pb, c.clock, 4);
		c.runFrame();
		pb.cancelled = true;
		c.runFrame();
		await expect(doneB).resolves.toBe(false);
		expect(shownSpans(b)).toBe(4);
	});

	it('a view that stops scrolling gets the rest at the next frame', async () => {
		const c = fakeClock();
		const el = madeLayer(10);
		let still = false;
		const done = showInChunks(el, { hurry: false, cancelled: false, still: () => still }, c.clock, 4);
		c.runFrame();
		expect(shownSpans(el)).toBe(4);
		still = true;
		c.runFrame();
		await expect(done).resolves.toBe(true);
		expect(shownSpans(el)).toBe(10);
	});

	it('a concept list changed while the layer is shown marks the spans still waiting too', async () => {
		const c = fakeClock();
		const el = madeLayer(6);
		const root = document.createElement('div');
		root.append(el);
		const keeper = new MarkKeeper();
		const term = (t: string): ConceptMark => ({ term: t, slug: t, className: 's-untouched' });
		keeper.update([term('attention')], null);
		keeper.layer(el);
		const pace: Pace = { hurry: false, cancelled: false };
		const done = showInChunks(el, pace, c.clock, 2);
		c.runFrame();
		keeper.update([term('attention'), term('nothing')], root);
		while (c.frames.length > 0) c.runFrame();
		await done;
		expect(el.querySelectorAll('mark.lumora-mark')).toHaveLength(6);
	});

	it('citation markers wait for the last chunk, then mark the whole layer once', async () => {
		const c = fakeClock();
		const el = madeLayer(6);
		document.body.append(el);
		const keys = new Set(['1', '2', '3', '4', '5', '6']);
		const onClick = vi.fn();
		vi.spyOn(console, 'info').mockImplementation(() => {});
		const done = showInChunks(el, { hurry: false, cancelled: false }, c.clock, 2);
		c.runFrame();
		expect(applyCitationMarkers(el, keys, onClick)).toBe(0);
		expect(el.getAttribute(APPLIED_ATTR)).toBeNull();
		while (c.frames.length > 0) c.runFrame();
		await done;
		expect(applyCitationMarkers(el, keys, onClick)).toBe(6);
		expect(el.querySelectorAll('.cite-mark')).toHaveLength(6);
	});
});
