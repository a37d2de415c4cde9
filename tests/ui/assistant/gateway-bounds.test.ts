// @vitest-environment jsdom
// The gateway client against a gateway that misbehaves: every answer ends within its limit with a plain
// message (or nothing), reads only a bounded part of a large body, and leaves the next request working.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startGateway } from '../../fakes/gateway.mjs';
import { ERROR_PAGE_HEAD, expectBounded, rows, timed } from '../support/hostile';

const config = vi.hoisted(() => ({ settings: { gatewayBaseUrl: '' } }));
vi.mock('$lib/account', () => ({ getToken: () => 'test-token' }));
vi.mock('$lib/shell/settings', () => config);

const { converseOnce, converseStream, EventFramer, ANSWER_TOO_LARGE, ANSWER_UNREADABLE } =
	await import('$lib/assistant/gateway');

const LIMIT = 1500;
// Time to spare on a loaded machine, over the limit.
const SLACK = 2500;
const PROXY_PREFIX = 'AI proxy 500: ';

let gateway: Awaited<ReturnType<typeof startGateway>>;
beforeAll(async () => {
	gateway = await startGateway({ token: 'test-token' });
	config.settings.gatewayBaseUrl = gateway.url;
});
afterAll(() => gateway.close());

const request = () => ({
	task: 'ask' as const,
	maxTokens: 100,
	system: 'be brief',
	messages: [{ role: 'user' as const, content: 'Why?' }]
});

async function collect(it: AsyncIterable<unknown>) {
	const out: unknown[] = [];
	for await (const v of it) out.push(v);
	return out;
}

const last = (path: string) => gateway.log.filter((r) => r.path === path).at(-1);

// A quoted error: the page's text cut to 300 characters, no markup, nothing of its script.
function expectQuoted(message: string | undefined, start: RegExp) {
	expect(message).toMatch(start);
	expect(message!.length).toBeLessThanOrEqual(PROXY_PREFIX.length + 300);
	expect(message).not.toMatch(/[<>]|__ran|color:red/);
	expect((window as { __ran?: boolean }).__ran).toBeUndefined();
}

describe('a misbehaving stream', () => {
	const table = rows({
		big: { head: 'data: {"type":"delta","text":"', tail: '"}\n\n' },
		wrongTypes: {
			type: 'text/event-stream',
			text: 'data: {"type":"delta","text":42}\n\ndata: {"type":"tool_use","id":7,"name":[]}\n\ndata: [1]\n\ndata: null\n\n'
		},
		drip: 'data: {"type":"delta","text":"slow"}\n\n',
		type: 'text/event-stream'
	});
	const want: Record<string, (r: { value?: unknown[]; error?: Error }) => void> = {
		'500 whose body never ends': (r) => expect(r.error?.message).toBe('AI proxy 500: upstream failed: '),
		'500 with 50 MB': (r) => expectQuoted(r.error?.message, /^AI proxy 500: 502 Bad Gateway Bad Gateway error error /),
		'200 with 50 MB': (r) => expect(r.error?.message).toBe('AI stream event too large'),
		'200 not in its format': (r) => expect(r).toEqual(expect.objectContaining({ value: [] })),
		'200 with wrong types': (r) => expect(r).toEqual(expect.objectContaining({ value: [] })),
		'a drip of one byte a second': (r) => expect(r.error?.message).toBe('The AI stream stopped sending.')
	};

	it.each(table)('$name', async (row) => {
		gateway.script(/^\/v1\/converse-stream$/, { ...row.behaviour, times: 1 });
		const r = await timed(() => collect(converseStream(request(), { idleMs: LIMIT })));
		want[row.name](r);
		expect(r.ms).toBeLessThan(LIMIT + SLACK);
		await expectBounded(last('/v1/converse-stream'), row);
		expect(await collect(converseStream(request(), { idleMs: LIMIT }))).toEqual(['ok']);
	});

	it('a drip of complete events is an answer, however long it takes', async () => {
		const events = ['a', 'b', 'c', 'd'].map((t) => `data: {"type":"delta","text":"${t}"}\n\n`);
		gateway.script(/^\/v1\/converse-stream$/, { stream: { chunks: events, gapMs: 400 }, times: 1 });
		expect(await collect(converseStream(request(), { idleMs: 1000 }))).toEqual(['a', 'b', 'c', 'd']);
	});
});

describe('a misbehaving one-shot answer', () => {
	const table = rows({
		big: { head: '{"text":"', tail: '"}' },
		wrongTypes: { json: [{ text: 'in a list' }] },
		drip: '{"text":"slow"}'
	});
	const want: Record<string, (e: Error | undefined) => void> = {
		'500 whose body never ends': (e) => expect(e?.message).toBe('AI proxy 500: upstream failed: '),
		'500 with 50 MB': (e) => expectQuoted(e?.message, /^AI proxy 500: 502 Bad Gateway Bad Gateway error /),
		'200 with 50 MB': (e) => expect(e?.message).toBe(ANSWER_TOO_LARGE),
		'200 not in its format': (e) => expect(e?.message).toBe(ANSWER_UNREADABLE),
		'200 with wrong types': (e) => expect(e?.message).toBe(ANSWER_UNREADABLE),
		'a drip of one byte a second': (e) => expect(e?.message).toBe('The AI gateway did not answer in time.')
	};

	it.each(table)('$name', async (row) => {
		gateway.script(/^\/v1\/converse$/, { ...row.behaviour, times: 1 });
		const r = await timed(() => converseOnce(request(), { oneShotMs: LIMIT }));
		want[row.name](r.error);
		expect(r.ms).toBeLessThan(LIMIT + SLACK);
		await expectBounded(last('/v1/converse'), row);
		expect(await converseOnce(request(), { oneShotMs: LIMIT })).toEqual({ text: 'ok' });
	});

	it('an error body that is not a page is quoted as it came, cut to 300 characters', async () => {
		const body = `{"error":"${'x'.repeat(400)}"}`;
		gateway.script(/^\/v1\/converse$/, { status: 503, text: body, times: 1 });
		await expect(converseOnce(request())).rejects.toThrow(new Error(`AI proxy 503: ${body.slice(0, 300)}`));
	});

	it('an error page is quoted by its text', async () => {
		gateway.script(/^\/v1\/converse$/, {
			status: 502,
			type: 'text/html',
			text: `${ERROR_PAGE_HEAD}Try again &amp; later.</p></body></html>`,
			times: 1
		});
		await expect(converseOnce(request())).rejects.toThrow(
			new Error('AI proxy 502: 502 Bad Gateway Bad Gateway Try again & later.')
		);
	});
});

describe('framing stays linear', () => {
	// Quadratic framing took seconds here; linear takes milliseconds. The bound is generous for slow machines.
	it.each([
		{ name: 'one open event in 100-character pieces', piece: 'y'.repeat(100) },
		{
			name: 'events separated by CRLF, never split',
			piece: 'data: {"type":"delta","text":"z"}\r\n\r\n'.padEnd(100, ' ')
		}
	])('$name, up to the event bound', ({ piece }) => {
		const framer = new EventFramer(1 << 20);
		const t0 = performance.now();
		let error: unknown;
		try {
			for (let sent = 0; sent <= 1 << 20; sent += piece.length) framer.push(piece);
		} catch (err) {
			error = err;
		}
		expect(performance.now() - t0).toBeLessThan(1000);
		expect(String(error)).toContain('AI stream event too large');
	});

	it('a blank line split between two pieces still closes the event', () => {
		const framer = new EventFramer();
		expect(framer.push('data: {"type":"delta","text":"a"}\n')).toEqual([]);
		expect(framer.push('\ndata: {"type":"delta","text":"b"}\n')).toEqual(['a']);
		expect(framer.push('\n')).toEqual(['b']);
		expect(framer.push('\n\n')).toEqual([]);
		expect(framer.closed).toBe(3);
	});
});
