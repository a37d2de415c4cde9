// The AI gateway client: one-shot answers and streamed answers, with the signed-in user's token.
import {
	AnswerTooLarge,
	BODY_CAP,
	ERROR_BODY_CAP,
	fetchWithin,
	readCapped,
	RequestTimeout,
	settings
} from '$lib/shell';
import { getToken } from '$lib/account';
import { measuredAsync } from '$lib/components';

export interface SystemBlock {
	type: 'text';
	text: string;
	cache_control?: { type: 'ephemeral' };
}

export interface AiMessage {
	role: 'user' | 'assistant';
	content: string;
}

export interface AiTool {
	name: string;
	description: string;
	input_schema: Record<string, unknown>;
}

export interface AiRequest {
	task: 'ask' | 'draft';
	maxTokens: number;
	system: string | SystemBlock[];
	messages: AiMessage[];
	tools?: AiTool[];
}

export type AiToolEvent =
	{ type: 'tool_use_start'; name: string } | { type: 'tool_use'; id: string; name: string; input: unknown };

/** A text piece (a plain string) or a tool event. */
export type AiStreamEvent = string | AiToolEvent;

export const SIGNIN_REQUIRED = 'SIGNIN_REQUIRED: sign in to use AI features.';
/** A one-shot answer that takes longer than this counts as no answer. */
export const ONE_SHOT_LIMIT_MS = 10_000;
/** A stream that closes no event for this long is ended. */
export const STREAM_IDLE_LIMIT_MS = 60_000;
/** Longest part of an error body quoted in an error's message. */
export const ERROR_QUOTE_CHARS = 300;
/** Longest event block (UTF-16 units) kept while waiting for its closing blank line. */
export const MAX_EVENT_CHARS = 1 << 20;

export interface Limits {
	oneShotMs?: number;
	idleMs?: number;
	maxEventChars?: number;
}

export function gatewayUrl(path: string, base = settings.gatewayBaseUrl): string {
	return base.replace(/\/+$/, '') + path;
}

function headers(): Record<string, string> {
	const token = getToken();
	if (!token) throw new Error(SIGNIN_REQUIRED);
	return { 'content-type': 'application/json', authorization: `Bearer ${token}` };
}

// The keys go out in one fixed order whatever order the caller built them in; no tools, no key.
export function requestBody(request: AiRequest): string {
	const body: Record<string, unknown> = {
		task: request.task,
		maxTokens: request.maxTokens,
		system: request.system,
		messages: request.messages
	};
	if (request.tools && request.tools.length > 0) body.tools = request.tools;
	return JSON.stringify(body);
}

// An error page's text, never its markup: outside text is shown as text only. A parsed document runs
// no script and loads nothing.
function plainText(body: string, type: string): string {
	if (!/html/i.test(type) && !/^\s*<(!doctype|html|head|body)\b/i.test(body)) return body;
	if (typeof DOMParser === 'undefined') return body;
	const doc = new DOMParser().parseFromString(body, 'text/html');
	for (const e of doc.querySelectorAll('script, style, template, noscript')) e.remove();
	const title = doc.title.trim();
	// Text nodes one by one, so the words of two blocks do not run together.
	const parts: string[] = [];
	if (doc.body) {
		const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
		while (walk.nextNode()) parts.push(walk.currentNode.nodeValue ?? '');
	}
	const text = parts.join(' ').replace(/\s+/g, ' ').trim();
	return title && !text.startsWith(title) ? `${title} ${text}`.trim() : text;
}

function cut(text: string, max: number): string {
	if (text.length <= max) return text;
	// Never half a surrogate pair.
	const end = /[\uD800-\uDBFF]/.test(text.charAt(max - 1)) ? max - 1 : max;
	return text.slice(0, end);
}

function proxyError(status: number, body: string, type: string): Error {
	return new Error(`AI proxy ${status}: ${cut(plainText(body, type), ERROR_QUOTE_CHARS)}`);
}

export const ANSWER_TOO_LARGE = 'The AI gateway sent an answer that is too large.';
export const ANSWER_UNREADABLE = 'The AI gateway sent an answer that could not be read.';

function requestInit(request: AiRequest, signal?: AbortSignal): RequestInit {
	return { method: 'POST', headers: headers(), body: requestBody(request), credentials: 'omit', signal };
}

export async function converseOnce(request: AiRequest, limits: Limits = {}): Promise<Record<string, unknown>> {
	const ms = limits.oneShotMs ?? ONE_SHOT_LIMIT_MS;
	const init = requestInit(request);
	let reply;
	try {
		reply = await fetchWithin(gatewayUrl('/v1/converse'), init, ms, undefined, {
			maxBytes: BODY_CAP,
			errorBody: ERROR_BODY_CAP
		});
	} catch (err) {
		if (err instanceof RequestTimeout) throw new Error('The AI gateway did not answer in time.');
		if (err instanceof AnswerTooLarge) throw new Error(ANSWER_TOO_LARGE);
		throw err;
	}
	if (!reply.ok) throw proxyError(reply.status, reply.text, reply.type);
	let data: unknown;
	try {
		data = JSON.parse(reply.text);
	} catch {
		throw new Error(ANSWER_UNREADABLE);
	}
	if (data === null || typeof data !== 'object' || Array.isArray(data)) throw new Error(ANSWER_UNREADABLE);
	return data as Record<string, unknown>;
}

/** The accepted stream event of one parsed `data:` object, or null. */
export function toStreamEvent(data: unknown): AiStreamEvent | null {
	if (data === null || typeof data !== 'object') return null;
	const o = data as Record<string, unknown>;
	const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v.length > 0;
	switch (o.type) {
		case 'delta':
			return nonEmpty(o.text) ? o.text : null;
		case 'tool_use_start':
			return nonEmpty(o.name) ? { type: 'tool_use_start', name: o.name } : null;
		case 'tool_use':
			return nonEmpty(o.id) && nonEmpty(o.name)
				? { type: 'tool_use', id: o.id, name: o.name, input: o.input ?? {} }
				: null;
		default:
			return null;
	}
}

/** The event of one block (the text between two blank lines): its first `data:` line, as JSON. */
export function parseBlock(block: string): AiStreamEvent | null {
	const line = block.split('\n').find((l) => l.startsWith('data:'));
	if (line === undefined) return null;
	try {
		return toStreamEvent(JSON.parse(line.slice(5).trim()));
	} catch {
		return null;
	}
}

/**
 * Splits decoded text into event blocks at blank lines. Text after the last blank line waits for more;
 * a block that grows past the bound without closing ends the stream. Each piece of text is scanned
 * once, so the work stays linear in what was received however the blocks are chunked.
 */
export class EventFramer {
	private pending: string[] = [];
	private size = 0;
	private endsInLf = false;
	/** Blocks closed so far, events or not. */
	closed = 0;
	constructor(private readonly maxChars = MAX_EVENT_CHARS) {}

	private take(tail: string): string {
		const block = this.pending.length ? this.pending.join('') + tail : tail;
		this.pending = [];
		this.size = 0;
		this.endsInLf = false;
		return block;
	}

	push(text: string): AiStreamEvent[] {
		const out: AiStreamEvent[] = [];
		const close = (block: string) => {
			this.closed++;
			const event = parseBlock(block);
			if (event !== null) out.push(event);
		};
		let from = 0;
		// The blank line split between the text held and this piece.
		if (this.endsInLf && text.startsWith('\n')) {
			close(this.take('').slice(0, -1));
			from = 1;
		}
		let at: number;
		while ((at = text.indexOf('\n\n', from)) >= 0) {
			close(this.take(text.slice(from, at)));
			from = at + 2;
		}
		if (from < text.length) {
			const rest = from === 0 ? text : text.slice(from);
			this.pending.push(rest);
			this.size += rest.length;
			this.endsInLf = rest.endsWith('\n');
		}
		if (this.size > this.maxChars) {
			this.take('');
			throw new Error('AI stream event too large');
		}
		return out;
	}
}

const STOPPED = 'The AI stream stopped sending.';

function idle<T>(step: Promise<T>, ms: number, onIdle: (why: Error) => void): Promise<T> {
	let timer: ReturnType<typeof setTimeout> | undefined;
	const limit = new Promise<never>((_, reject) => {
		timer = setTimeout(
			() => {
				const why = new Error(STOPPED);
				reject(why);
				onIdle(why);
			},
			Math.max(0, ms)
		);
	});
	return Promise.race([step, limit]).finally(() => clearTimeout(timer));
}

/** The idle limit of streams: the build's own for tests, else the default. */
function streamIdleMs(): number {
	const n = Number(settings.aiStreamIdleMs);
	return Number.isFinite(n) && n > 0 ? n : STREAM_IDLE_LIMIT_MS;
}

/**
 * The events of one streamed answer; the request goes out when reading starts, and `onSent` is told
 * once it has. The stream counts as idle while no block closes (a drip of bytes that never makes an
 * event is idle too).
 */
export async function* converseStream(
	request: AiRequest,
	limits: Limits = {},
	onSent?: () => void
): AsyncGenerator<AiStreamEvent> {
	const idleMs = limits.idleMs ?? streamIdleMs();
	const controller = new AbortController();
	const stop = (why: Error) => controller.abort(why);
	const init = requestInit(request, controller.signal);
	const sent = measuredAsync('lumora:ask-response', () => fetch(gatewayUrl('/v1/converse-stream'), init));
	onSent?.();
	const res = await idle(sent, idleMs, stop);
	if (!res.ok || !res.body) {
		// The error body within the idle limit as a whole, so a drip ends too.
		const timer = setTimeout(() => controller.abort(new Error(STOPPED)), idleMs);
		try {
			const { text } = await readCapped(res.body, {
				maxBytes: ERROR_BODY_CAP,
				idleMs,
				signal: controller.signal
			});
			throw proxyError(res.status, text, res.headers.get('content-type') ?? '');
		} finally {
			clearTimeout(timer);
			controller.abort();
		}
	}
	const reader = res.body.getReader();
	const decoder = new TextDecoder('utf-8');
	const framer = new EventFramer(limits.maxEventChars);
	let finished = false;
	let quietSince = Date.now();
	try {
		for (;;) {
			const left = idleMs - (Date.now() - quietSince);
			const { done, value } = await idle(reader.read(), left, stop);
			if (done) {
				finished = true;
				// An unclosed tail is an unfinished event: dropped.
				return;
			}
			const closed = framer.closed;
			const events = framer.push(decoder.decode(value, { stream: true }));
			if (framer.closed !== closed) quietSince = Date.now();
			yield* events;
		}
	} finally {
		// A reader that stops early, a failure or a limit: free the connection.
		if (!finished) reader.cancel().catch(() => {});
	}
}
