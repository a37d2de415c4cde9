// One outside request under a time limit that covers the answer's body too, and a size cap on that body.
// Bodies are read as a stream and counted: a body over its cap is let go (the connection dropped) and
// never held whole.

export class RequestTimeout extends Error {
	constructor() {
		super('request timed out');
		this.name = 'RequestTimeout';
	}
}

export class AnswerTooLarge extends Error {
	constructor() {
		super('answer too large');
		this.name = 'AnswerTooLarge';
	}
}

/** Largest body of a look-up, a search or a one-shot answer. */
export const BODY_CAP = 4 * 1024 * 1024;
/** Largest error body kept (and of small answers such as the profile). */
export const ERROR_BODY_CAP = 64 * 1024;

export interface Reply {
	ok: boolean;
	status: number;
	/** The answer's content type, '' when it has none. */
	type: string;
	/** The body; for a status outside 2xx empty, or its first bytes when `errorBody` asked for them. */
	text: string;
}

export interface Caps {
	/** Largest 2xx body; a longer one fails with `AnswerTooLarge`. */
	maxBytes?: number;
	/** Read a status outside 2xx's body, up to this many bytes (the rest is let go); unset: let go unread. */
	errorBody?: number;
}

export interface ReadLimits {
	/** Stop reading once this many bytes have come. */
	maxBytes: number;
	/** Stop when this is aborted. */
	signal?: AbortSignal;
	/** Stop when no chunk comes for this long. */
	idleMs?: number;
}

export interface BodyText {
	text: string;
	/** Why reading stopped before the end: more than `maxBytes`, the signal, or the idle limit. */
	cut: 'over' | 'stopped' | 'idle' | null;
}

/**
 * Reads a body as UTF-8 up to `maxBytes`. Never throws for a body that fails or stalls: the text read so
 * far comes back with the reason. The reader is cancelled whenever reading stops early.
 */
export async function readCapped(body: ReadableStream<Uint8Array> | null, limits: ReadLimits): Promise<BodyText> {
	if (!body) return { text: '', cut: null };
	const reader = body.getReader();
	const decoder = new TextDecoder('utf-8');
	const parts: string[] = [];
	let size = 0;
	let cut: BodyText['cut'] = null;
	let timer: ReturnType<typeof setTimeout> | undefined;
	let wake: ((why: 'stopped' | 'idle') => void) | undefined;
	const onAbort = () => wake?.('stopped');
	limits.signal?.addEventListener('abort', onAbort);
	try {
		for (;;) {
			if (limits.signal?.aborted) {
				cut = 'stopped';
				break;
			}
			// A body that ignores the signal (or stalls) must not keep us waiting: race the read.
			const stop = new Promise<'stopped' | 'idle'>((resolve) => {
				wake = resolve;
				if (limits.idleMs !== undefined) timer = setTimeout(() => resolve('idle'), limits.idleMs);
			});
			const step = await Promise.race([reader.read(), stop]).catch(() => 'stopped' as const);
			clearTimeout(timer);
			if (typeof step === 'string') {
				cut = step;
				break;
			}
			if (step.done) break;
			const room = limits.maxBytes - size;
			if (step.value.byteLength > room) {
				parts.push(decoder.decode(step.value.subarray(0, room), { stream: true }));
				cut = 'over';
				break;
			}
			size += step.value.byteLength;
			parts.push(decoder.decode(step.value, { stream: true }));
		}
		parts.push(decoder.decode());
		return { text: parts.join(''), cut };
	} finally {
		clearTimeout(timer);
		limits.signal?.removeEventListener('abort', onAbort);
		if (cut !== null) reader.cancel().catch(() => {});
		else reader.releaseLock();
	}
}

const typeOf = (res: Response) => res.headers.get('content-type') ?? '';

/**
 * Throws `RequestTimeout` after `timeoutMs`, `AnswerTooLarge` for a 2xx body over its cap, and the fetch's
 * own error when the service is not reached. An error body read on request ends at the time limit with
 * what had come by then.
 */
export async function fetchWithin(
	url: string,
	init: RequestInit,
	timeoutMs: number,
	fetchFn: typeof fetch = (...args) => globalThis.fetch(...args),
	caps: Caps = {}
): Promise<Reply> {
	const abort = new AbortController();
	let timedOut = false;
	const timer = setTimeout(() => {
		timedOut = true;
		abort.abort();
	}, timeoutMs);
	try {
		const res = await fetchFn(url, { ...init, signal: abort.signal });
		if (!res.ok) {
			if (caps.errorBody === undefined) {
				res.body?.cancel().catch(() => {});
				return { ok: false, status: res.status, type: typeOf(res), text: '' };
			}
			const { text } = await readCapped(res.body, { maxBytes: caps.errorBody, signal: abort.signal });
			return { ok: false, status: res.status, type: typeOf(res), text };
		}
		const { text, cut } = await readCapped(res.body, { maxBytes: caps.maxBytes ?? BODY_CAP, signal: abort.signal });
		if (cut === 'over') throw new AnswerTooLarge();
		if (cut !== null) throw timedOut ? new RequestTimeout() : new Error('the answer broke off');
		return { ok: true, status: res.status, type: typeOf(res), text };
	} catch (err) {
		if (err instanceof AnswerTooLarge) throw err;
		throw timedOut ? new RequestTimeout() : err;
	} finally {
		clearTimeout(timer);
		// Whatever was left unread is let go with the connection.
		abort.abort();
	}
}
