// The AI gateway client: one-shot answers and streamed answers, with the signed-in user's token.
import { settings } from '$lib/shell';
import { getToken } from '$lib/account';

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
/** A stream that sends nothing for this long is ended. */
export const STREAM_IDLE_LIMIT_MS = 60_000;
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

async function failure(res: Response): Promise<Error> {
	let text = '';
	try {
		text = await res.text();
	} catch {
		// an unreadable body reads as empty
	}
	return new Error(`AI proxy ${res.status}: ${text}`);
}

function post(path: string, request: AiRequest, signal: AbortSignal): Promise<Response> {
	const init: RequestInit = {
		method: 'POST',
		headers: headers(),
		body: requestBody(request),
		credentials: 'omit',
		signal
	};
	return fetch(gatewayUrl(path), init);
}

export async function converseOnce(request: AiRequest, limits: Limits = {}): Promise<Record<string, unknown>> {
	const ms = limits.oneShotMs ?? ONE_SHOT_LIMIT_MS;
	const controller = new AbortController();
	const timer = setTimeout(() => controller.abort(new Error('The AI gateway did not answer in time.')), ms);
	try {
		const res = await post('/v1/converse', request, controller.signal);
		if (!res.ok) throw await failure(res);
		return JSON.parse(await res.text());
	} catch (err) {
		throw controller.signal.aborted ? controller.signal.reason : err;
	} finally {
		clearTimeout(timer);
	}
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
 * a block that grows past the bound without closing ends the stream.
 */
export class EventFramer {
	private buffer = '';
	constructor(private readonly maxChars = MAX_EVENT_CHARS) {}

	push(text: string): AiStreamEvent[] {
		this.buffer += text;
		const out: AiStreamEvent[] = [];
		let at: number;
		while ((at = this.buffer.indexOf('\n\n')) >= 0) {
			const event = parseBlock(this.buffer.slice(0, at));
			this.buffer = this.buffer.slice(at + 2);
			if (event !== null) out.push(event);
		}
		if (this.buffer.length > this.maxChars) {
			this.buffer = '';
			throw new Error('AI stream event too large');
		}
		return out;
	}
}

function idle<T>(step: Promise<T>, ms: number, onIdle: (why: Error) => void): Promise<T> {
	let timer: ReturnType<typeof setTimeout> | undefined;
	const limit = new Promise<never>((_, reject) => {
		timer = setTimeout(() => {
			const why = new Error('The AI stream stopped sending.');
			reject(why);
			onIdle(why);
		}, ms);
	});
	return Promise.race([step, limit]).finally(() => clearTimeout(timer));
}

/** The events of one streamed answer; the request goes out when reading starts. */
export async function* converseStream(request: AiRequest, limits: Limits = {}): AsyncGenerator<AiStreamEvent> {
	const idleMs = limits.idleMs ?? STREAM_IDLE_LIMIT_MS;
	const controller = new AbortController();
	const stop = (why: Error) => controller.abort(why);
	const res = await idle(post('/v1/converse-stream', request, controller.signal), idleMs, stop);
	if (!res.ok || !res.body) throw await failure(res);
	const reader = res.body.getReader();
	const decoder = new TextDecoder('utf-8');
	const framer = new EventFramer(limits.maxEventChars);
	let finished = false;
	try {
		for (;;) {
			const { done, value } = await idle(reader.read(), idleMs, stop);
			if (done) {
				finished = true;
				// An unclosed tail is an unfinished event: dropped.
				return;
			}
			yield* framer.push(decoder.decode(value, { stream: true }));
		}
	} finally {
		// A reader that stops early, a failure or a limit: free the connection.
		if (!finished) reader.cancel().catch(() => {});
	}
}
