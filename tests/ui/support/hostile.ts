// Answers of an outside service that misbehaves, as behaviours of the fakes in tests/fakes. Each service's
// table runs the same rows, with its own idea of a large or wrongly typed 200 answer.
import { expect } from 'vitest';

export const MB50 = 50 * 1000 * 1000;

type Behaviour = Record<string, unknown>;
export interface LoggedRequest {
	path: string;
	sent: number;
	dropped: boolean;
}

export interface Shapes {
	/** A 200 body around 50 MB of one field: the text before it and after it. */
	big: { head: string; piece?: string; tail: string };
	/** A 200 answer of the service's own type whose fields have the wrong types. */
	wrongTypes: Behaviour;
	/** What a drip sends, a byte at a time. */
	drip: string;
	type?: string;
}

export interface Row {
	name: string;
	behaviour: Behaviour;
	/** The body is large: the client must drop the connection long before its end. */
	large: boolean;
	/** The body never ends: the client must let the connection go. */
	hangs?: boolean;
}

export const ERROR_PAGE_HEAD =
	'<!doctype html><html><head><title>502 Bad Gateway</title><style>p{color:red}</style></head>' +
	'<body><script>window.__ran = true</script><h1>Bad Gateway</h1><p>';

export function rows(s: Shapes, dripGapMs = 1000): Row[] {
	const type = s.type ?? 'application/json';
	return [
		{
			name: '500 whose body never ends',
			behaviour: { status: 500, type: 'text/plain', stream: { chunks: ['upstream failed: '], end: 'hang' } },
			large: false,
			hangs: true
		},
		{
			name: '500 with 50 MB',
			behaviour: {
				status: 500,
				type: 'text/html',
				fill: { head: ERROR_PAGE_HEAD, piece: 'error ', bytes: MB50, tail: '</p></body></html>' }
			},
			large: true
		},
		{
			name: '200 with 50 MB',
			behaviour: { type, fill: { head: s.big.head, piece: s.big.piece ?? 'a', bytes: MB50, tail: s.big.tail } },
			large: true
		},
		{
			name: '200 not in its format',
			behaviour: { type: 'text/html', text: '<html><body>Service temporarily unavailable</body></html>' },
			large: false
		},
		{ name: '200 with wrong types', behaviour: s.wrongTypes, large: false },
		{
			name: 'a drip of one byte a second',
			behaviour: { type, stream: { chunks: [...s.drip], gapMs: dripGapMs, end: 'end' } },
			large: false
		}
	];
}

/** What the client read of a large body stays far below it, and a large or endless body's connection is let go. */
export async function expectBounded(
	req: LoggedRequest | undefined,
	row: Row,
	maxBytes = 16 * 1024 * 1024
): Promise<void> {
	expect(req, 'the request reached the fake').toBeDefined();
	if (row.large) expect(req!.sent).toBeLessThan(maxBytes);
	if (!row.large && !row.hangs) return;
	// The client's cancel reaches the fake a moment later.
	for (let i = 0; i < 40 && !req!.dropped; i++) await new Promise((r) => setTimeout(r, 50));
	expect(req!.dropped, 'the connection was let go').toBe(true);
}

/** Runs `work` and answers its outcome (value or error) with the time it took. */
export async function timed<T>(work: () => Promise<T>): Promise<{ ms: number; value?: T; error?: Error }> {
	const t0 = performance.now();
	try {
		const value = await work();
		return { ms: performance.now() - t0, value };
	} catch (err) {
		return { ms: performance.now() - t0, error: err as Error };
	}
}
