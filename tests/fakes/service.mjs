// A scriptable HTTP stand-in for an outside service, run in the test's own
// process. The service module supplies `handle(req, url)`; a test can put
// behaviours in front of it (a status, a delay, no answer at all) and read
// the log of requests in the order they arrived, raw bodies included. A
// `stream` behaviour writes its chunks one by one and may end the answer
// normally, reset the connection or never end it. A `fill` behaviour writes a
// large body made on the fly (a head, many copies of one piece, a tail) as
// fast as the client reads it; each logged request counts the bytes written
// for it and whether the client let the connection go before the end.
import { createServer } from 'node:http';

/**
 * @typedef {{ chunks: (string | Uint8Array)[], gapMs?: number, end?: 'end' | 'reset' | 'hang' }} Stream
 * @typedef {{ head?: string, piece?: string, bytes: number, tail?: string, end?: 'end' | 'hang' }} Fill
 * @typedef {{ status?: number, json?: unknown, text?: string, type?: string,
 *   delayMs?: number, never?: boolean, times?: number, stream?: Stream, fill?: Fill }} Behaviour
 * @typedef {{ method: string, path: string, query: string, params: [string, string][],
 *   headers: Record<string, string | string[] | undefined>, rawHeaders: string[], body: string,
 *   sent: number, dropped: boolean }} LoggedRequest
 */

/** @param {import('node:http').IncomingMessage} req */
function readBody(req) {
	return new Promise((resolve) => {
		/** @type {Buffer[]} */
		const parts = [];
		req.on('data', (d) => parts.push(d));
		req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
		req.on('error', () => resolve(Buffer.concat(parts).toString('utf8')));
	});
}

const pause = (/** @type {number} */ ms) => new Promise((r) => setTimeout(r, ms));

/** Resolves when `res` can take more, or is gone. */
function drained(/** @type {import('node:http').ServerResponse} */ res) {
	return new Promise((resolve) => {
		const done = () => {
			res.off('drain', done);
			res.off('close', done);
			resolve(undefined);
		};
		res.on('drain', done);
		res.on('close', done);
	});
}

/**
 * @param {{ port?: number, handle: (req: import('node:http').IncomingMessage, url: URL, body: string) =>
 *   Behaviour | Promise<Behaviour> }} options
 */
export async function startFake({ port = 0, handle }) {
	/** @type {LoggedRequest[]} */
	const log = [];
	/** @type {{ match: string | RegExp, behaviour: Behaviour }[]} */
	let scripts = [];
	const held = new Set();

	const server = createServer(async (req, res) => {
		res.setHeader('access-control-allow-origin', '*');
		if (req.method === 'OPTIONS') {
			res.writeHead(204, {
				'access-control-allow-methods': 'GET, POST, OPTIONS',
				'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
				'access-control-max-age': '600'
			});
			res.end();
			return;
		}
		const url = new URL(req.url ?? '/', 'http://127.0.0.1');
		const body = await readBody(req);
		/** @type {LoggedRequest} */
		const entry = {
			at: Date.now(),
			method: req.method ?? 'GET',
			path: url.pathname,
			query: url.search,
			params: [...url.searchParams.entries()],
			headers: req.headers,
			rawHeaders: req.rawHeaders,
			body,
			sent: 0,
			dropped: false
		};
		log.push(entry);
		res.on('close', () => {
			if (!res.writableFinished) entry.dropped = true;
		});
		const write = (/** @type {string | Uint8Array} */ chunk) => {
			entry.sent += typeof chunk === 'string' ? Buffer.byteLength(chunk) : chunk.byteLength;
			return res.write(chunk);
		};
		const target = url.pathname + url.search;
		const scripted = scripts.find((s) =>
			typeof s.match === 'string' ? target.startsWith(s.match) : s.match.test(target)
		);
		let behaviour;
		if (scripted) {
			behaviour = scripted.behaviour;
			if (behaviour.times !== undefined && --behaviour.times <= 0) {
				scripts = scripts.filter((s) => s !== scripted);
			}
		} else {
			try {
				behaviour = await handle(req, url, body);
			} catch (err) {
				behaviour = { status: 500, text: String(err) };
			}
		}
		if (behaviour.never) {
			held.add(res);
			res.on('close', () => held.delete(res));
			return;
		}
		if (behaviour.delayMs) await new Promise((r) => setTimeout(r, behaviour.delayMs));
		const status = behaviour.status ?? 200;
		if (behaviour.stream) {
			const { chunks, gapMs = 0, end = 'end' } = behaviour.stream;
			held.add(res);
			res.on('close', () => held.delete(res));
			res.writeHead(status, { 'content-type': behaviour.type ?? 'text/event-stream', 'cache-control': 'no-cache' });
			res.flushHeaders();
			for (const chunk of chunks) {
				if (gapMs) await pause(gapMs);
				if (res.destroyed) return;
				write(chunk);
			}
			if (gapMs) await pause(gapMs);
			if (end === 'reset') {
				if (res.socket) res.socket.resetAndDestroy();
				else res.destroy();
			} else if (end === 'end') res.end();
			return;
		}
		if (behaviour.fill) {
			const { head = '', piece = 'x', bytes, tail = '', end = 'end' } = behaviour.fill;
			held.add(res);
			res.on('close', () => held.delete(res));
			res.writeHead(status, { 'content-type': behaviour.type ?? 'application/json' });
			const block = Buffer.from(piece.repeat(Math.max(1, Math.floor(65536 / Buffer.byteLength(piece)))));
			if (head) write(head);
			for (let left = bytes; left > 0 && !res.destroyed;) {
				const chunk = left >= block.length ? block : block.subarray(0, left);
				left -= chunk.length;
				// Only as fast as the client reads: what it never reads is never made.
				if (!write(chunk)) await drained(res);
			}
			if (res.destroyed) return;
			if (tail) write(tail);
			if (end === 'end') res.end();
			return;
		}
		if (behaviour.json !== undefined) {
			res.writeHead(status, { 'content-type': behaviour.type ?? 'application/json' });
			res.end(JSON.stringify(behaviour.json));
		} else {
			res.writeHead(status, { 'content-type': behaviour.type ?? 'text/plain; charset=utf-8' });
			res.end(behaviour.text ?? '');
		}
	});
	await new Promise((resolve, reject) => {
		server.once('error', reject);
		server.listen(port, '127.0.0.1', () => resolve(undefined));
	});
	const address = /** @type {import('node:net').AddressInfo} */ (server.address());
	return {
		port: address.port,
		url: `http://127.0.0.1:${address.port}`,
		log,
		/** Answers requests whose path and query start with `match` (or match it) this way. */
		script(/** @type {string | RegExp} */ match, /** @type {Behaviour} */ behaviour) {
			scripts.unshift({ match, behaviour: { ...behaviour } });
		},
		reset() {
			scripts = [];
			log.length = 0;
		},
		async close() {
			for (const res of held) res.destroy();
			server.closeAllConnections();
			await new Promise((resolve) => server.close(() => resolve(undefined)));
		}
	};
}
