// One outside request under a time limit that covers the answer's body too.

export class RequestTimeout extends Error {
	constructor() {
		super('request timed out');
		this.name = 'RequestTimeout';
	}
}

export interface Reply {
	ok: boolean;
	status: number;
	/** The body; empty when the status is outside 2xx (that body is let go unread). */
	text: string;
}

/** Throws `RequestTimeout` after `timeoutMs`, and the fetch's own error when the service is not reached. */
export async function fetchWithin(
	url: string,
	init: RequestInit,
	timeoutMs: number,
	fetchFn: typeof fetch = (...args) => globalThis.fetch(...args)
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
			res.body?.cancel().catch(() => {});
			return { ok: false, status: res.status, text: '' };
		}
		return { ok: true, status: res.status, text: await res.text() };
	} catch (err) {
		throw timedOut ? new RequestTimeout() : err;
	} finally {
		clearTimeout(timer);
	}
}
