// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	TELEMETRY_ANONID_KEY as ANONID_KEY,
	TELEMETRY_OPTOUT_KEY as OPTOUT_KEY,
	TELEMETRY_QUEUE_KEY as QUEUE_KEY
} from '$lib/shell/keys';

type Telemetry = typeof import('$lib/telemetry/telemetry');

interface Sent {
	url: string;
	init: RequestInit;
	body: {
		events: { event: string; props?: unknown; timestamp: string }[];
		appVersion: string;
		platform: string;
		anonymousId: string;
	};
}

let sent: Sent[];
let answer: () => Promise<Response>;

async function fresh(): Promise<Telemetry> {
	vi.resetModules();
	return import('$lib/telemetry/telemetry');
}

const ok =
	(body: unknown = {}) =>
	() =>
		Promise.resolve(new Response(JSON.stringify(body), { status: 200 }));
const status = (code: number) => () => Promise.resolve(new Response('no', { status: code }));
const names = (s: Sent) => s.body.events.map((e) => e.event);

beforeEach(() => {
	localStorage.clear();
	sent = [];
	answer = ok();
	vi.useFakeTimers();
	vi.stubGlobal(
		'fetch',
		vi.fn((url: string, init: RequestInit) => {
			sent.push({ url, init, body: JSON.parse(String(init.body)) });
			return answer();
		})
	);
});

afterEach(() => {
	vi.clearAllTimers();
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

describe('recording', () => {
	it('flushes when the 20th event is queued, not before', async () => {
		const t = await fresh();
		for (let i = 0; i < 19; i++) t.track('e' + i);
		await vi.advanceTimersByTimeAsync(0);
		expect(sent).toHaveLength(0);
		t.track('e19');
		await vi.advanceTimersByTimeAsync(0);
		expect(sent).toHaveLength(1);
		expect(sent[0].body.events).toHaveLength(20);
		expect(localStorage.getItem(QUEUE_KEY)).toBeNull();
	});

	it('sends the batch shape to the collector', async () => {
		const t = await fresh();
		t.track('plain');
		t.track('with', { is_sample: true });
		expect(await t.flushTelemetry()).toBe(2);
		const [s] = sent;
		expect(s.url).toBe('https://lumora.example/api/telemetry');
		expect(Object.keys(s.body)).toEqual(['events', 'appVersion', 'platform', 'anonymousId']);
		expect(s.body.platform).toBe('linux');
		expect(s.body.appVersion).toBe('0.1.7');
		expect(s.body.anonymousId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
		expect(s.body.events[0]).not.toHaveProperty('props');
		expect(s.body.events[1].props).toEqual({ is_sample: true });
		expect(s.body.events[0].timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
		expect(s.init).toMatchObject({ method: 'POST', credentials: 'include', keepalive: true });
		expect((s.init.headers as Record<string, string>)['content-type']).toBe('application/json');
	});

	it.each([
		{ name: 'accepted given', reply: ok({ accepted: 1 }), want: 1 },
		{ name: 'accepted absent', reply: ok({}), want: 2 },
		{ name: 'status 500', reply: status(500), want: 0 },
		{ name: 'network failure', reply: () => Promise.reject(new TypeError('offline')), want: 0 },
		{ name: 'unparsable 2xx', reply: () => Promise.resolve(new Response('<html>', { status: 200 })), want: 0 }
	])('flush result when $name', async ({ reply, want }) => {
		const t = await fresh();
		t.track('a');
		t.track('b');
		answer = reply;
		expect(await t.flushTelemetry()).toBe(want);
	});
});

describe('failed batches', () => {
	it('puts a refused batch back in front of newer events, in order', async () => {
		const t = await fresh();
		t.track('a');
		t.track('b');
		answer = status(500);
		const pending = t.flushTelemetry();
		t.track('c');
		expect(await pending).toBe(0);
		answer = ok();
		await t.flushTelemetry();
		expect(names(sent[1])).toEqual(['a', 'b', 'c']);
	});

	it('bounds the queue so a long offline period still sends a batch of bounded size', async () => {
		const t = await fresh();
		answer = () => Promise.reject(new TypeError('offline'));
		for (let i = 0; i < t.MAX_QUEUED * 3; i++) t.track('e' + i, { i });
		await vi.advanceTimersByTimeAsync(0);
		answer = ok();
		sent = [];
		await t.flushTelemetry();
		expect(sent).toHaveLength(1);
		const events = sent[0].body.events;
		expect(events.length).toBeLessThanOrEqual(t.MAX_QUEUED);
		expect(events.at(-1)!.event).toBe(`e${t.MAX_QUEUED * 3 - 1}`);
		expect(new TextEncoder().encode(String(sent[0].init.body)).length).toBeLessThanOrEqual(t.MAX_BODY_BYTES);
	});

	it('keeps each batch under the keep-alive limit when events are large, and sends them all', async () => {
		const t = await fresh();
		for (let i = 0; i < 10; i++) t.track('big' + i, { blob: 'x'.repeat(10_000) });
		expect(await t.flushTelemetry()).toBe(10);
		expect(sent.length).toBeGreaterThan(1);
		for (const s of sent)
			expect(new TextEncoder().encode(String(s.init.body)).length).toBeLessThanOrEqual(t.MAX_BODY_BYTES);
		expect(sent.flatMap(names)).toEqual(Array.from({ length: 10 }, (_, i) => 'big' + i));
	});

	it('a refused second batch goes back with the rest, the first stays sent', async () => {
		const t = await fresh();
		for (let i = 0; i < 10; i++) t.track('big' + i, { blob: 'x'.repeat(10_000) });
		let n = 0;
		answer = () => (n++ === 0 ? ok()() : status(500)());
		const accepted = await t.flushTelemetry();
		const first = names(sent[0]);
		expect(accepted).toBe(first.length);
		t.track('after');
		answer = ok();
		sent = [];
		await t.flushTelemetry();
		expect(sent.flatMap(names)).toEqual([
			...Array.from({ length: 10 }, (_, i) => 'big' + i).slice(first.length),
			'after'
		]);
	});

	it('an event too large for any request body is left out, the others sent', async () => {
		const t = await fresh();
		t.track('small');
		t.track('huge', { blob: 'x'.repeat(t.MAX_BODY_BYTES) });
		t.track('small2');
		expect(await t.flushTelemetry()).toBe(2);
		expect(sent.flatMap(names)).toEqual(['small', 'small2']);
	});
});

describe('opt-out', () => {
	it('discards the queue, records and sends nothing, then starts afresh when switched on', async () => {
		const t = await fresh();
		t.track('a');
		t.setOptOut(true);
		expect(localStorage.getItem(OPTOUT_KEY)).toBe('true');
		expect(localStorage.getItem(QUEUE_KEY)).toBeNull();
		t.track('b');
		t.startTelemetry();
		await vi.advanceTimersByTimeAsync(t.FLUSH_INTERVAL_MS);
		expect(sent).toHaveLength(0);
		t.setOptOut(false);
		expect(t.isOptedOut()).toBe(false);
		t.track('settings.telemetry_enabled');
		expect(JSON.parse(localStorage.getItem(QUEUE_KEY)!).map((e: { event: string }) => e.event)).toEqual([
			'settings.telemetry_enabled'
		]);
	});

	it('only the exact text "true" opts out', async () => {
		const t = await fresh();
		localStorage.setItem(OPTOUT_KEY, 'TRUE');
		expect(t.isOptedOut()).toBe(false);
	});
});

describe('schedule', () => {
	it('sends the previous run\u2019s events first, app.launched with the next trigger', async () => {
		localStorage.setItem(
			'lumora.telemetry.queue',
			JSON.stringify([{ event: 'old', timestamp: '2026-01-01T00:00:00.000Z' }])
		);
		const t = await fresh();
		t.startTelemetry();
		t.track('app.launched', { signed_in: true });
		await vi.advanceTimersByTimeAsync(0);
		expect(sent.map(names)).toEqual([['old']]);
		await vi.advanceTimersByTimeAsync(t.FLUSH_INTERVAL_MS);
		expect(sent.map(names)).toEqual([['old'], ['app.launched']]);
	});

	it('an event recorded before the start keeps the previous run\u2019s stored events, ahead of it', async () => {
		localStorage.setItem(
			'lumora.telemetry.queue',
			JSON.stringify([{ event: 'old', timestamp: '2026-01-01T00:00:00.000Z' }])
		);
		const t = await fresh();
		t.track('paper.opened', { is_sample: false });
		expect(JSON.parse(localStorage.getItem('lumora.telemetry.queue')!).map((e: { event: string }) => e.event)).toEqual([
			'old',
			'paper.opened'
		]);
		expect(await t.flushTelemetry()).toBe(2);
		expect(sent.map(names)).toEqual([['old', 'paper.opened']]);
		// Read once: a later empty queue does not bring back what was sent.
		expect(await t.flushTelemetry()).toBe(0);
	});

	it('a second start adds no second interval or listeners', async () => {
		const t = await fresh();
		const add = vi.spyOn(window, 'addEventListener');
		const timers = vi.getTimerCount();
		t.startTelemetry();
		t.startTelemetry();
		expect(add.mock.calls.map(([type]) => type).sort()).toEqual(['beforeunload', 'pagehide']);
		expect(vi.getTimerCount()).toBe(timers + 1);
		add.mockRestore();
	});

	it('flushes every interval and when the page is hidden', async () => {
		const t = await fresh();
		t.startTelemetry();
		t.track('a');
		await vi.advanceTimersByTimeAsync(t.FLUSH_INTERVAL_MS - 1);
		expect(sent).toHaveLength(0);
		await vi.advanceTimersByTimeAsync(1);
		expect(sent.map(names)).toEqual([['a']]);
		t.track('b');
		window.dispatchEvent(new Event('pagehide'));
		await vi.advanceTimersByTimeAsync(0);
		expect(sent.at(-1)!.body.events.map((e) => e.event)).toEqual(['b']);
	});
});

describe('install id', () => {
	it('is made once and kept', async () => {
		const t = await fresh();
		const id = t.getAnonymousId();
		expect(t.getAnonymousId()).toBe(id);
		expect(localStorage.getItem(ANONID_KEY)).toBe(id);
	});

	it('is "fallback" when storage fails', async () => {
		const t = await fresh();
		vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
			throw new Error('denied');
		});
		expect(t.getAnonymousId()).toBe('fallback');
		vi.restoreAllMocks();
	});
});
