// @vitest-environment node
// Zoom steps, figure conversations (the explanation request, streaming, stopping, failures) and the
// figure cache, without a page.
import { afterEach, describe, expect, it } from 'vitest';
import type { AiStreamEvent } from '$lib/assistant';
import {
	canReset,
	canZoomIn,
	canZoomOut,
	clampPan,
	drag,
	percent,
	RESET,
	toggle,
	wheel,
	zoomIn,
	zoomOut,
	type View
} from '$lib/assistant/glance/zoom';
import {
	explainRequest,
	needsSignIn,
	newThread,
	restoreThread,
	sendInThread,
	stopThread,
	storeThread,
	threadStore,
	type Ask
} from '$lib/assistant/glance/threads';
import { glanceCache, loadFigures, type FigureSources } from '$lib/assistant/glance/figures';
import type { FigureCrop } from '$lib/assistant/glance/extract';

const sizes = { imageW: 400, imageH: 300, stageW: 600, stageH: 400 };
const centre = { x: 0, y: 0 };

describe('zoom', () => {
	it('takes eight wheel steps to 596 %, the ninth to the cap of 600 % where + is off', () => {
		let v: View = RESET;
		for (let i = 0; i < 8; i++) v = wheel(v, -100, centre, sizes);
		expect(percent(v)).toBe('596%');
		expect(canZoomIn(v)).toBe(true);
		v = wheel(v, -100, centre, sizes);
		expect(v.zoom).toBe(6);
		expect(percent(v)).toBe('600%');
		expect(canZoomIn(v)).toBe(false);
		expect(wheel(v, -100, centre, sizes)).toBe(v);
	});

	it('steps the buttons by 1.25 within 1 and 6', () => {
		expect(zoomIn(RESET, sizes).zoom).toBe(1.25);
		expect(zoomOut({ zoom: 1.25, pan: centre }, sizes).zoom).toBe(1);
		expect(zoomOut(RESET, sizes)).toEqual(RESET);
		expect(canZoomOut(RESET)).toBe(false);
		expect(canReset(RESET)).toBe(false);
		expect(canReset({ zoom: 1.25, pan: centre })).toBe(true);
	});

	it('zooms about the pointer and keeps the pan within the zoomed overhang', () => {
		// At 2x the 400 x 300 image is 800 x 600: 100 px of overhang each side across, 100 up and down.
		const v = wheel({ zoom: 1.6, pan: centre }, -1, { x: 100, y: -40 }, sizes);
		expect(v.zoom).toBeCloseTo(2);
		expect(v.pan.x).toBeCloseTo(100 - 100 * 1.25);
		expect(v.pan.y).toBeCloseTo(-40 + 40 * 1.25);
		expect(clampPan({ x: 500, y: -500 }, 2, sizes)).toEqual({ x: 100, y: -100 });
		expect(clampPan({ x: 50, y: 50 }, 1, sizes)).toEqual({ x: 0, y: 0 });
		expect(clampPan({ x: 50, y: 50 }, 1.2, { ...sizes, imageW: 100, imageH: 100 })).toEqual({ x: 0, y: 0 });
	});

	it('toggles on a double click and pans by dragging', () => {
		expect(toggle(RESET)).toEqual({ zoom: 2.5, pan: { x: 0, y: 0 } });
		expect(toggle({ zoom: 1.25, pan: { x: 3, y: 4 } })).toEqual(RESET);
		expect(drag({ zoom: 2, pan: { x: 10, y: 0 } }, { x: 30, y: -200 }, sizes)).toEqual({
			zoom: 2,
			pan: { x: 40, y: -100 }
		});
	});
});

const figure: FigureCrop = { kind: 'figure', num: '3', page: 5, caption: 'Loss curves', bytes: new Uint8Array() };

describe('the explanation request', () => {
	it('names the figure and its page, after the caption quoted as context', () => {
		const text = explainRequest(figure);
		const lines = text.split('\n');
		expect(lines.slice(0, 3)).toEqual([
			'> Figure 3 caption: Loss curves (page 5)',
			'',
			'Please explain Figure 3 (on page 5) to me.'
		]);
		expect(lines).toHaveLength(13);
		expect(lines.at(-1)).toBe('Use clear, plain language. Short paragraphs and bullet points are fine.');
	});

	it('starts with the question for a table without a caption', () => {
		expect(explainRequest({ ...figure, kind: 'table', caption: '' }).split('\n')[0]).toBe(
			'Please explain Table 3 (on page 5) to me.'
		);
	});
});

/** An answer stream under the test's control: pieces pushed one by one, then an end or a failure. */
function controlledAsk() {
	const calls: unknown[] = [];
	let push: (v: IteratorResult<AiStreamEvent>) => void = () => {};
	let fail: (e: unknown) => void = () => {};
	const ask: Ask = (input) => {
		calls.push(input);
		return {
			[Symbol.asyncIterator]: () => ({
				next: () =>
					new Promise<IteratorResult<AiStreamEvent>>((res, rej) => {
						push = res;
						fail = rej;
					}),
				return: async () => ({ done: true, value: undefined })
			})
		};
	};
	const tick = () => new Promise((r) => setTimeout(r, 0));
	return {
		ask,
		calls,
		piece: async (v: AiStreamEvent) => {
			push({ done: false, value: v });
			await tick();
		},
		end: async () => {
			push({ done: true, value: undefined });
			await tick();
		},
		fail: async (e: unknown) => {
			fail(e);
			await tick();
		}
	};
}

describe('a figure conversation', () => {
	it('sends the hidden request and every message before the answer, without tools', async () => {
		const s = controlledAsk();
		const t = newThread([
			{ role: 'user', content: 'earlier', hidden: true },
			{ role: 'assistant', content: 'before' }
		]);
		const done = sendInThread(t, 'p1', '  Why?  ', false, s.ask);
		expect(t.streaming).toBe(true);
		expect(s.calls).toEqual([
			{
				paperId: 'p1',
				messages: [
					{ role: 'user', content: 'earlier' },
					{ role: 'assistant', content: 'before' },
					{ role: 'user', content: 'Why?' }
				]
			}
		]);
		await s.piece('Because ');
		await s.piece({ type: 'tool_use_start', name: 'highlight_passages' });
		await s.piece('it is.');
		await s.end();
		await done;
		expect(t.messages.at(-1)).toEqual({ role: 'assistant', content: 'Because it is.' });
		expect(t.streaming).toBe(false);
		expect(t.abort).toBeNull();
	});

	it('refuses empty text and a second question while one streams', async () => {
		const s = controlledAsk();
		const t = newThread();
		await sendInThread(t, 'p1', '   ', false, s.ask);
		expect(t.messages).toEqual([]);
		void sendInThread(t, 'p1', 'one', false, s.ask);
		await sendInThread(t, 'p1', 'two', false, s.ask);
		expect(s.calls).toHaveLength(1);
	});

	it('keeps the partial answer when stopped and ignores what comes after', async () => {
		const s = controlledAsk();
		const t = newThread();
		let ended = 0;
		const done = sendInThread(t, 'p1', 'Explain', true, s.ask, () => ended++);
		await s.piece('Half an');
		expect(stopThread(t)).toBe(true);
		expect(t.streaming).toBe(false);
		await s.piece(' answer');
		await done;
		expect(t.messages).toEqual([
			{ role: 'user', content: 'Explain', hidden: true },
			{ role: 'assistant', content: 'Half an' }
		]);
		expect(ended).toBe(1);
	});

	it.each<[string, boolean, { role: string; content: string }[]]>([
		['the explanation request goes with its empty answer', true, []],
		['a question of the user stays, its empty answer goes', false, [{ role: 'user', content: 'Explain' }]]
	])('stopped before the first piece: %s', async (_why, hidden, left) => {
		const s = controlledAsk();
		const t = newThread();
		const done = sendInThread(t, 'p1', 'Explain', hidden, s.ask);
		expect(stopThread(t)).toBe(true);
		await s.piece('late');
		await done;
		expect(t.messages).toEqual(left);
		expect([t.streaming, t.abort, t.error]).toEqual([false, null, null]);
	});

	it("lets a stopped send's late end leave a newer send streaming", async () => {
		const first = controlledAsk();
		const second = controlledAsk();
		const t = newThread();
		const done = sendInThread(t, 'p1', 'one', false, first.ask);
		stopThread(t);
		void sendInThread(t, 'p1', 'two', false, second.ask);
		await first.piece('late');
		await done;
		expect(t.streaming).toBe(true);
		expect(t.abort).not.toBeNull();
	});

	it.each<[string, unknown, string, number]>([
		['an empty answer goes with a failure', new Error('Gateway error 500'), 'Gateway error 500', 1],
		['a failure without a message', new Error(''), 'Network error', 1]
	])('%s', async (_, err, shown, left) => {
		const s = controlledAsk();
		const t = newThread();
		const done = sendInThread(t, 'p1', 'q', false, s.ask);
		await s.fail(err);
		await done;
		expect(t.error).toBe(shown);
		expect(t.messages).toHaveLength(left);
	});

	it('keeps a partial answer when the stream fails after some text', async () => {
		const s = controlledAsk();
		const t = newThread();
		const done = sendInThread(t, 'p1', 'q', false, s.ask);
		await s.piece('Part');
		await s.fail(new Error('stream idle'));
		await done;
		expect(t.messages.map((m) => m.content)).toEqual(['q', 'Part']);
		expect(t.error).toBe('stream idle');
	});

	it.each<[string, boolean]>([
		['SIGNIN_REQUIRED: sign in to use AI features.', true],
		['You must be Signed In', true],
		['Gateway error 401', true],
		['Gateway error 500', false]
	])('shows the sign-in card for %s: %s', (error, card) => {
		expect(needsSignIn(error)).toBe(card);
	});

	it('comes back from the window-wide store as a copy, idle', () => {
		const t = newThread([{ role: 'user', content: 'x', hidden: true }]);
		t.streaming = true;
		storeThread('p1:0', t);
		t.messages.push({ role: 'assistant', content: 'later' });
		const back = restoreThread('p1:0');
		expect(back).toEqual({
			messages: [{ role: 'user', content: 'x', hidden: true }],
			abort: null,
			streaming: false,
			error: null
		});
		expect(threadStore()).toBe((globalThis as Record<string, unknown>).__lumoraGlanceThreads);
		expect(restoreThread('p1:1').messages).toEqual([]);
	});
});

describe('the figure cache', () => {
	afterEach(() => glanceCache().clear());

	const crop = (num: string): FigureCrop => ({
		kind: 'figure',
		num,
		page: 1,
		caption: 'c',
		bytes: new Uint8Array([1])
	});
	function sources(results: { figures: FigureCrop[]; failed: boolean }[]) {
		const reads: string[] = [];
		const s: FigureSources = {
			readPdf: async (url) => {
				reads.push(url);
				return new Uint8Array([1, 2, 3]);
			},
			extract: async () => results.shift() ?? { figures: [], failed: false },
			imageUrl: (png) => `blob:${png.length}`
		};
		return { s, reads };
	}
	const paper = { id: 'p1', title: 'A paper', pdfUrl: 'papers/p1.pdf' };

	it('reads a paper once, an empty result included', async () => {
		const { s, reads } = sources([{ figures: [], failed: false }]);
		expect(await loadFigures(paper, s)).toEqual({ figures: [], urls: [] });
		await loadFigures(paper, s);
		expect(reads).toEqual(['papers/p1.pdf']);
	});

	it('reads it again after a document that could not be read', async () => {
		const { s, reads } = sources([
			{ figures: [], failed: true },
			{ figures: [crop('1')], failed: false }
		]);
		await loadFigures(paper, s);
		expect((await loadFigures(paper, s)).urls).toEqual(['blob:1']);
		expect(reads).toHaveLength(2);
	});

	it('shares one extraction between two openings at once', async () => {
		const { s, reads } = sources([{ figures: [crop('1')], failed: false }]);
		const [a, b] = await Promise.all([loadFigures(paper, s), loadFigures(paper, s)]);
		expect(a).toBe(b);
		expect(reads).toHaveLength(1);
	});

	it('fails without a PDF and after a failed read, caching nothing', async () => {
		const { s } = sources([]);
		await expect(loadFigures({ ...paper, pdfUrl: null }, s)).rejects.toThrow('This paper has no PDF.');
		await expect(
			loadFigures(paper, { ...s, readPdf: async () => Promise.reject(new Error('read "x": gone')) })
		).rejects.toThrow('gone');
		expect(glanceCache().size).toBe(0);
	});
});
