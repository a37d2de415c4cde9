// The gateway client against a fake gateway on 127.0.0.1, and its stream framing on exact chunkings.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startGateway, sseEvent } from '../../fakes/gateway.mjs';

const auth = vi.hoisted(() => ({ token: 'test-token' as string | null }));
const config = vi.hoisted(() => ({ settings: { gatewayBaseUrl: '' } }));
vi.mock('$lib/account', () => ({ getToken: () => auth.token }));
vi.mock('$lib/shell/settings', () => config);

const { converseOnce, converseStream, EventFramer, SIGNIN_REQUIRED, gatewayUrl, requestBody } =
	await import('$lib/assistant/gateway');
type AiRequest = import('$lib/assistant/gateway').AiRequest;

let gateway: Awaited<ReturnType<typeof startGateway>>;
beforeAll(async () => {
	gateway = await startGateway({ token: 'test-token' });
	config.settings.gatewayBaseUrl = gateway.url + '//';
});
afterAll(() => gateway.close());
afterEach(() => {
	gateway.reset();
	gateway.state.streams.length = 0;
	auth.token = 'test-token';
	vi.unstubAllGlobals();
});

const request = (extra: Partial<AiRequest> = {}): AiRequest => ({
	task: 'ask',
	maxTokens: 1024,
	system: 'be brief',
	messages: [{ role: 'user', content: 'Why?' }],
	...extra
});

async function collect(it: AsyncIterable<unknown>) {
	const out: unknown[] = [];
	for await (const v of it) out.push(v);
	return out;
}

const enc = (s: string) => new TextEncoder().encode(s);
function bytesAt(text: string, cuts: number[]): Uint8Array[] {
	const all = enc(text);
	const out: Uint8Array[] = [];
	let from = 0;
	for (const c of [...cuts, all.length]) {
		out.push(all.subarray(from, c));
		from = c;
	}
	return out;
}

// The response body is handed over in exactly these pieces.
function streamOf(chunks: Uint8Array[]) {
	vi.stubGlobal(
		'fetch',
		vi.fn(async () => {
			const body = new ReadableStream<Uint8Array>({
				start(c) {
					for (const chunk of chunks) c.enqueue(chunk);
					c.close();
				}
			});
			return new Response(body, { status: 200 });
		})
	);
}

const ONCE = /^\/v1\/converse$/;
const STREAM = /^\/v1\/converse-stream$/;
const dash = '\u2014';
const dashAt = enc('data: {"type":"delta","text":"a').length + 1; // inside the three bytes of the dash

describe('stream framing', () => {
	it.each([
		{
			name: 'two events in one chunk',
			chunks: [sseEvent({ type: 'delta', text: 'one' }) + sseEvent({ type: 'delta', text: 'two' })].map(enc),
			want: ['one', 'two']
		},
		{
			name: 'one event over three chunks, a character split between two',
			chunks: bytesAt(`data: {"type":"delta","text":"a${dash}b"}\n\n`, [8, dashAt]),
			want: [`a${dash}b`]
		},
		{
			name: 'an event: line before the data: line',
			chunks: [enc('event: message\ndata: {"type":"delta","text":"hi"}\n\n')],
			want: ['hi']
		},
		{ name: 'a block without data:', chunks: [enc('event: ping\nid: 3\n\n')], want: [] },
		{
			name: 'data: without a space',
			chunks: [enc('data:{"type":"delta","text":"tight"}\n\n')],
			want: ['tight']
		},
		{
			name: 'bad JSON, then a good event',
			chunks: [enc('data: {nope\n\n' + sseEvent({ type: 'delta', text: 'next' }))],
			want: ['next']
		},
		{
			name: 'only the first data: line of a block counts',
			chunks: [enc('data: {"type":"delta","text":"first"}\ndata: {"type":"delta","text":"second"}\n\n')],
			want: ['first']
		},
		{
			name: 'a data: line not at the start of its line',
			chunks: [enc(' data: {"type":"delta","text":"x"}\n\n')],
			want: []
		},
		{
			name: 'events without their fields',
			chunks: [
				enc(
					[
						{ type: 'delta', text: '' },
						{ type: 'tool_use_start' },
						{ type: 'tool_use', name: 'highlight_passages', input: {} },
						{ type: 'tool_use', id: '', name: 'x' },
						{ type: 'mystery', text: 'x' },
						{ type: 'delta', text: 42 }
					]
						.map(sseEvent)
						.join('')
				)
			],
			want: []
		},
		{
			name: 'tool events, input defaulting to an empty object',
			chunks: [
				enc(
					[
						{ type: 'tool_use_start', name: 'highlight_passages' },
						{ type: 'tool_use', id: 't1', name: 'highlight_passages' },
						{ type: 'tool_use', id: 't2', name: 'highlight_passages', input: null },
						{ type: 'tool_use', id: 't3', name: 'x', input: { passages: [] }, extra: 1 }
					]
						.map(sseEvent)
						.join('')
				)
			],
			want: [
				{ type: 'tool_use_start', name: 'highlight_passages' },
				{ type: 'tool_use', id: 't1', name: 'highlight_passages', input: {} },
				{ type: 'tool_use', id: 't2', name: 'highlight_passages', input: {} },
				{ type: 'tool_use', id: 't3', name: 'x', input: { passages: [] } }
			]
		},
		{
			name: 'carriage-return line feeds never separate events',
			chunks: [enc('data: {"type":"delta","text":"a"}\r\n\r\ndata: {"type":"delta","text":"b"}\r\n\r\n')],
			want: []
		},
		{
			name: 'a last event without its blank line is lost',
			chunks: [enc(sseEvent({ type: 'delta', text: 'kept' }) + 'data: {"type":"delta","text":"lost"}\n')],
			want: ['kept']
		},
		{
			name: 'a blank line split across chunks',
			chunks: [enc('data: {"type":"delta","text":"a"}\n'), enc('\ndata: {"type":"delta","text":"b"}\n'), enc('\n')],
			want: ['a', 'b']
		}
	])('$name', async ({ chunks, want }) => {
		streamOf(chunks);
		expect(await collect(converseStream(request()))).toEqual(want);
	});

	it('bounds the text kept for an unclosed event', () => {
		const framer = new EventFramer(64);
		expect(framer.push('data: {"type":"delta","text":"' + 'x'.repeat(20))).toEqual([]);
		expect(() => framer.push('y'.repeat(64))).toThrow('AI stream event too large');
	});

	it('an oversized event ends the stream with an error', async () => {
		streamOf([enc('data: ' + 'x'.repeat(5000))]);
		await expect(collect(converseStream(request(), { maxEventChars: 1000 }))).rejects.toThrow('too large');
	});
});

describe('requests', () => {
	it('sends exactly the two headers, no credentials, keys in order, no tools key without tools', async () => {
		const seen: RequestInit[] = [];
		vi.stubGlobal(
			'fetch',
			vi.fn(async (_url: string, init: RequestInit) => {
				seen.push(init);
				return new Response('{"text":"ok"}', { status: 200 });
			})
		);
		const shuffled = {
			messages: [{ role: 'user', content: 'q' }],
			system: 's',
			tools: [],
			maxTokens: 800,
			task: 'draft'
		};
		await converseOnce(shuffled as AiRequest);
		expect(seen[0].headers).toEqual({ 'content-type': 'application/json', authorization: 'Bearer test-token' });
		expect(seen[0].credentials).toBe('omit');
		expect(seen[0].method).toBe('POST');
		expect(seen[0].body).toBe(
			'{"task":"draft","maxTokens":800,"system":"s","messages":[{"role":"user","content":"q"}]}'
		);
	});

	it('puts tools last when there are some', () => {
		const tool = { name: 't', description: 'd', input_schema: { type: 'object' } };
		expect(Object.keys(JSON.parse(requestBody(request({ tools: [tool] }))))).toEqual([
			'task',
			'maxTokens',
			'system',
			'messages',
			'tools'
		]);
	});

	it.each(['https://g.example', 'https://g.example/', 'https://g.example///'])('base %s', (base) => {
		expect(gatewayUrl('/v1/converse', base)).toBe('https://g.example/v1/converse');
	});

	it('reaches the fake over HTTP with the raw body and no cookie', async () => {
		gateway.nextStream({ events: [{ type: 'delta', text: 'hello' }] });
		expect(await collect(converseStream(request()))).toEqual(['hello']);
		const [r] = gateway.log;
		expect(r.path).toBe('/v1/converse-stream');
		expect(r.headers.authorization).toBe('Bearer test-token');
		expect(r.headers['content-type']).toBe('application/json');
		expect(r.headers.cookie).toBeUndefined();
		expect(r.body).toBe(requestBody(request()));
	});

	it.each([
		{ name: 'no token', token: null },
		{ name: 'an empty token', token: '' }
	])('$name fails with the sign-in message before any request', async ({ token }) => {
		auth.token = token;
		const fetchSpy = vi.fn();
		vi.stubGlobal('fetch', fetchSpy);
		await expect(converseOnce(request())).rejects.toThrow(SIGNIN_REQUIRED);
		await expect(collect(converseStream(request()))).rejects.toThrow(SIGNIN_REQUIRED);
		expect(fetchSpy).not.toHaveBeenCalled();
	});
});

describe('answers from the fake gateway', () => {
	it('one-shot: the reply object whole', async () => {
		gateway.state.reply = (req: unknown) => ({ text: `task ${(req as AiRequest).task}`, usage: { out: 3 } });
		expect(await converseOnce(request({ task: 'draft' }))).toEqual({ text: 'task draft', usage: { out: 3 } });
	});

	it.each([
		{ name: 'a refused token', token: 'stale', want: 'AI proxy 401: {"error":"invalid or expired token"}' },
		{ name: 'a server error', token: 'test-token', status: 500, want: 'AI proxy 500: model exploded' }
	])('$name fails with the status and the body as sent', async ({ token, status, want }) => {
		auth.token = token;
		if (status) {
			gateway.script(STREAM, { status, text: 'model exploded', times: 1 });
			gateway.script(ONCE, { status, text: 'model exploded', times: 1 });
		}
		await expect(collect(converseStream(request()))).rejects.toThrow(want);
		await expect(converseOnce(request())).rejects.toThrow(want);
	});

	it('one-shot body that is not JSON fails with a plain message, not the parse error', async () => {
		gateway.script(ONCE, { text: '<html>', times: 1 });
		await expect(converseOnce(request())).rejects.toThrow('The AI gateway sent an answer that could not be read.');
	});

	it('pieces cut inside a character over the wire still decode whole', async () => {
		const text = sseEvent({ type: 'delta', text: `x${dash}y` }) + sseEvent({ type: 'delta', text: 'z' });
		const inDash = Buffer.from(text).indexOf(Buffer.from(dash)) + 1;
		gateway.nextStream({ raw: text, splitAt: [3, inDash, inDash + 1, text.length - 2], gapMs: 15 });
		expect(await collect(converseStream(request()))).toEqual([`x${dash}y`, 'z']);
	});

	it('a reset mid-stream fails after the pieces that arrived', async () => {
		gateway.nextStream({ events: [{ type: 'delta', text: 'part' }], gapMs: 20, end: 'reset' });
		const got: unknown[] = [];
		await expect(
			(async () => {
				for await (const v of converseStream(request())) got.push(v);
			})()
		).rejects.toThrow();
		expect(got).toEqual(['part']);
	});

	it('a stream that goes quiet ends with an error after the idle limit', async () => {
		gateway.nextStream({ events: [{ type: 'delta', text: 'then nothing' }], end: 'hang' });
		const got: unknown[] = [];
		const started = Date.now();
		await expect(
			(async () => {
				for await (const v of converseStream(request(), { idleMs: 300 })) got.push(v);
			})()
		).rejects.toThrow('The AI stream stopped sending.');
		expect(got).toEqual(['then nothing']);
		expect(Date.now() - started).toBeLessThan(5000);
	});

	it('a gateway that never answers a one-shot request counts as no answer after the limit', async () => {
		gateway.script(ONCE, { never: true, times: 1 });
		await expect(converseOnce(request(), { oneShotMs: 300 })).rejects.toThrow('did not answer in time');
	});

	it('a gateway that sends no headers trips the stream idle limit too', async () => {
		gateway.script(STREAM, { never: true, times: 1 });
		await expect(collect(converseStream(request(), { idleMs: 300 }))).rejects.toThrow('stopped sending');
	});
});
