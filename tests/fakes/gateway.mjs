// Stand-ins for the maker's AI gateway and web site, on 127.0.0.1.
//
// Gateway: every path wants "authorization: Bearer <token>" (401 otherwise);
// POST /v1/me answers the profile, /v1/converse a one-shot reply and
// /v1/converse-stream a stream of `data:` events. A test scripts the next
// stream with `nextStream`: the events, byte offsets to split the body at (a
// split may fall inside a UTF-8 character), a gap between the pieces, and how
// the answer ends (normally, a connection reset, or never).
//
// Site: the sign-in start page links to the return address with a token
// added; the telemetry collector keeps the batches it was sent.
import { startFake } from './service.mjs';

/** One wire event: `data: <json>` and a blank line. */
export function sseEvent(/** @type {unknown} */ event) {
	return `data: ${JSON.stringify(event)}\n\n`;
}

/** Byte pieces of `text` cut at the given offsets (ascending). */
export function splitBytes(/** @type {string | Uint8Array} */ text, /** @type {number[]} */ at = []) {
	const bytes = typeof text === 'string' ? Buffer.from(text, 'utf8') : Buffer.from(text);
	const pieces = [];
	let from = 0;
	for (const cut of at) {
		if (cut <= from || cut >= bytes.length) continue;
		pieces.push(bytes.subarray(from, cut));
		from = cut;
	}
	pieces.push(bytes.subarray(from));
	return pieces;
}

/**
 * @typedef {{ events?: unknown[], raw?: string | Uint8Array, splitAt?: number[], gapMs?: number,
 *   end?: 'end' | 'reset' | 'hang', status?: number, text?: string }} StreamScript
 */

/**
 * @param {{ port?: number, token?: string, profile?: Record<string, unknown>,
 *   reply?: (request: unknown) => Record<string, unknown> }} options
 */
export async function startGateway({ port = 0, token = 'test-token', profile, reply } = {}) {
	const state = {
		token,
		profile: profile ?? { email: 'reader@lumora.example', name: 'Ada Reader', plan: 'free' },
		/** @type {StreamScript[]} */
		streams: [],
		reply: reply ?? (() => ({ text: 'ok' }))
	};
	const fake = await startFake({
		port,
		handle(req, url, body) {
			if (req.method !== 'POST') return { status: 405, text: 'method not allowed' };
			if (req.headers.authorization !== `Bearer ${state.token}`) {
				return { status: 401, json: { error: 'invalid or expired token' } };
			}
			if (url.pathname === '/v1/me') return { json: state.profile };
			let request;
			try {
				request = JSON.parse(body);
			} catch {
				return { status: 400, text: 'body is not JSON' };
			}
			if (url.pathname === '/v1/converse') return { json: state.reply(request) };
			if (url.pathname === '/v1/converse-stream') {
				const s = state.streams.shift() ?? { events: [{ type: 'delta', text: 'ok' }] };
				if (s.status !== undefined && (s.status < 200 || s.status > 299)) {
					return { status: s.status, text: s.text ?? '' };
				}
				const raw = s.raw ?? (s.events ?? []).map(sseEvent).join('');
				return {
					status: s.status,
					stream: { chunks: splitBytes(raw, s.splitAt), gapMs: s.gapMs ?? 0, end: s.end ?? 'end' }
				};
			}
			return { status: 404, text: 'not found' };
		}
	});
	return Object.assign(fake, {
		state,
		/** Answers the next stream request this way (queued in order). */
		nextStream(/** @type {StreamScript} */ script) {
			state.streams.push(script);
		},
		/** Parsed bodies of the requests to one path. */
		bodies(/** @type {string} */ path) {
			return fake.log.filter((r) => r.path === path).map((r) => JSON.parse(r.body));
		}
	});
}

/**
 * @param {{ port?: number, token?: string }} options
 */
export async function startSite({ port = 0, token = 'test-token' } = {}) {
	const state = { token, /** @type {unknown[]} */ batches: [] };
	const fake = await startFake({
		port,
		handle(req, url, body) {
			if (url.pathname === '/auth/desktop-start') {
				const back = url.searchParams.get('return') ?? '';
				const link = `${back}?token=${encodeURIComponent(state.token)}`;
				return {
					type: 'text/html; charset=utf-8',
					text: `<!doctype html><title>Signed in</title><a id="return" href="${link}">Return to the app</a>`
				};
			}
			if (url.pathname === '/api/telemetry' && req.method === 'POST') {
				try {
					const batch = JSON.parse(body);
					state.batches.push(batch);
					return { json: { accepted: Array.isArray(batch.events) ? batch.events.length : 0 } };
				} catch {
					return { status: 400, text: 'body is not JSON' };
				}
			}
			if (url.pathname === '/login')
				return { type: 'text/html; charset=utf-8', text: '<!doctype html><title>Log in</title>' };
			return { status: 404, text: 'not found' };
		}
	});
	return Object.assign(fake, {
		state,
		/** The return link the start page at `startUrl` leads to. */
		async returnLink(/** @type {string} */ startUrl) {
			const html = await (await fetch(startUrl)).text();
			const m = /href="([^"]+)"/.exec(html);
			if (!m) throw new Error('start page has no return link');
			return m[1];
		}
	});
}
