// Where the discovery look-ups go and how they are sent. The defaults come
// from the build's settings; tests pass their own fake services.
import { AnswerTooLarge, BODY_CAP, fetchWithin, RequestTimeout, settings } from '$lib/shell';

/** Runs tasks with at most a fixed number at once, in the order they were queued. */
export type Limiter = <T>(task: () => Promise<T>) => Promise<T>;

export function createLimiter(max: number): Limiter {
	let active = 0;
	const waiting: (() => void)[] = [];
	const next = () => {
		if (active >= max) return;
		const start = waiting.shift();
		if (start) {
			active++;
			start();
		}
	};
	return <T>(task: () => Promise<T>) =>
		new Promise<T>((resolve, reject) => {
			waiting.push(() => {
				let running: Promise<T>;
				try {
					running = task();
				} catch (err) {
					running = Promise.reject(err);
				}
				running.then(resolve, reject).finally(() => {
					active--;
					next();
				});
			});
			next();
		});
}

export interface DiscoverServices {
	crossrefApiBaseUrl: string;
	openAlexApiBaseUrl: string;
	doiResolverBaseUrl: string;
	crossrefSearchSiteUrl: string;
	contactEmail: string;
	fetch: typeof fetch;
	/** An outside look-up that takes longer than this counts as failed. */
	timeoutMs: number;
	/** Shared by every OpenAlex request, so parallel builds stay under its rate limit. */
	openAlexLimit: Limiter;
}

export const LOOKUP_TIMEOUT_MS = 10_000;
export const OPENALEX_IN_FLIGHT = 4;

const sharedOpenAlexLimit = createLimiter(OPENALEX_IN_FLIGHT);

const trimSlash = (url: string) => url.replace(/\/+$/, '');

export function discoverServices(over: Partial<DiscoverServices> = {}): DiscoverServices {
	const s: DiscoverServices = {
		crossrefApiBaseUrl: settings.crossrefApiBaseUrl,
		openAlexApiBaseUrl: settings.openAlexApiBaseUrl,
		doiResolverBaseUrl: settings.doiResolverBaseUrl,
		crossrefSearchSiteUrl: settings.crossrefSearchSiteUrl,
		contactEmail: settings.contactEmail,
		fetch: (input, init) => globalThis.fetch(input, init),
		timeoutMs: LOOKUP_TIMEOUT_MS,
		openAlexLimit: sharedOpenAlexLimit,
		...over
	};
	s.crossrefApiBaseUrl = trimSlash(s.crossrefApiBaseUrl);
	s.openAlexApiBaseUrl = trimSlash(s.openAlexApiBaseUrl);
	s.doiResolverBaseUrl = trimSlash(s.doiResolverBaseUrl);
	return s;
}

/** The DOI resolver's link of a DOI; the DOI travels as one encoded path segment. */
export function doiLink(services: Pick<DiscoverServices, 'doiResolverBaseUrl'>, doi: string): string {
	return `${trimSlash(services.doiResolverBaseUrl)}/${encodeURIComponent(doi)}`;
}

export class LookupTimeout extends Error {
	constructor(message: string) {
		super(message);
		this.name = 'LookupTimeout';
	}
}

/**
 * GET with "accept: application/json", answering the parsed body. The whole
 * exchange, body included, must finish within the services' time limit, and
 * the body stay under the look-up cap. `statusError` turns a status outside
 * 2xx into the error to throw; a body over the cap or not JSON fails with
 * `unreadableMessage` (never the engine's parse error).
 */
export async function getJson(
	services: Pick<DiscoverServices, 'fetch' | 'timeoutMs'>,
	url: string,
	statusError: (status: number) => Error,
	timeoutMessage: string,
	unreadableMessage: string
): Promise<unknown> {
	let reply;
	try {
		reply = await fetchWithin(url, { headers: { accept: 'application/json' } }, services.timeoutMs, services.fetch, {
			maxBytes: BODY_CAP
		});
	} catch (err) {
		if (err instanceof RequestTimeout) throw new LookupTimeout(timeoutMessage);
		if (err instanceof AnswerTooLarge) throw new Error(unreadableMessage);
		throw err;
	}
	if (!reply.ok) throw statusError(reply.status);
	try {
		return JSON.parse(reply.text);
	} catch {
		throw new Error(unreadableMessage);
	}
}
