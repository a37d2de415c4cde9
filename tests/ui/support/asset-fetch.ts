// The asset scheme in Node: a fetch of "asset://localhost/<path>" answers the file on disk, as the
// window's scheme handler does; every other address goes to the real fetch. Undo with vi.unstubAllGlobals.
import { readFileSync } from 'node:fs';
import { vi } from 'vitest';

export function serveAssets(): { fetched: string[] } {
	const fetched: string[] = [];
	const realFetch = globalThis.fetch;
	vi.stubGlobal('fetch', (input: string | URL | Request, init?: RequestInit) => {
		const url = String(input instanceof Request ? input.url : input);
		if (!url.startsWith('asset://localhost/')) return realFetch(input, init);
		fetched.push(url);
		try {
			return Promise.resolve(new Response(readFileSync(decodeURI(new URL(url).pathname))));
		} catch {
			return Promise.resolve(new Response('not found', { status: 404 }));
		}
	});
	return { fetched };
}
