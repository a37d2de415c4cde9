// Anonymous usage events, batched to the site's collector; switched off by the opt-out key.
import {
	settings,
	storageGet,
	storageRemove,
	storageSet,
	TELEMETRY_ANONID_KEY as ANONID_KEY,
	TELEMETRY_OPTOUT_KEY as OPTOUT_KEY,
	TELEMETRY_QUEUE_KEY as QUEUE_KEY
} from '$lib/shell';

export interface TelemetryEvent {
	event: string;
	props?: Record<string, unknown>;
	timestamp: string;
}

export const BATCH_THRESHOLD = 20;
export const FLUSH_INTERVAL_MS = 60_000;
/**
 * Oldest events are dropped beyond these bounds: a keep-alive request refuses bodies over 64 KiB, so an
 * unbounded queue after a long time offline would make every later flush fail.
 */
export const MAX_QUEUED = 200;
export const MAX_BODY_BYTES = 60_000;
export const APP_VERSION = '0.1.7';
export const PLATFORM = 'linux';

let queue: TelemetryEvent[] = [];
let started = false;
// Recording order, so batches that fail out of order still go back in the order they were recorded.
const recorded = new WeakMap<TelemetryEvent, number>();
let sequence = 0;

function collectorUrl(): string {
	return settings.siteBaseUrl.replace(/\/+$/, '') + '/api/telemetry';
}

const byteLength = (text: string) => new TextEncoder().encode(text).length;

function bound(list: TelemetryEvent[]): TelemetryEvent[] {
	return list.length > MAX_QUEUED ? list.slice(list.length - MAX_QUEUED) : list;
}

export function isOptedOut(): boolean {
	return storageGet(OPTOUT_KEY) === 'true';
}

export function setOptOut(off: boolean): void {
	if (off) {
		// An opt-out that could not be stored keeps the queue: nothing was switched off.
		if (!storageSet(OPTOUT_KEY, 'true')) return;
		queue = [];
		storageRemove(QUEUE_KEY);
	} else {
		storageRemove(OPTOUT_KEY);
	}
}

function uuid4(): string {
	if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
	const b = new Uint8Array(16);
	crypto.getRandomValues(b);
	b[6] = (b[6] & 0x0f) | 0x40;
	b[8] = (b[8] & 0x3f) | 0x80;
	const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
	return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function getAnonymousId(): string {
	const stored = storageGet(ANONID_KEY, false);
	if (stored === false) return 'fallback';
	if (stored) return stored;
	try {
		const id = uuid4();
		return storageSet(ANONID_KEY, id) ? id : 'fallback';
	} catch {
		return 'fallback';
	}
}

export function track(event: string, props?: Record<string, unknown>): void {
	if (isOptedOut()) return;
	const entry: TelemetryEvent = props === undefined ? { event, timestamp: '' } : { event, props, timestamp: '' };
	entry.timestamp = new Date().toISOString();
	recorded.set(entry, ++sequence);
	queue.push(entry);
	queue = bound(queue);
	// Storage full or unavailable: the event still waits in memory.
	storageSet(QUEUE_KEY, JSON.stringify(queue));
	if (queue.length >= BATCH_THRESHOLD) void flushTelemetry();
}

function putBack(batch: TelemetryEvent[]): void {
	const order = (e: TelemetryEvent) => recorded.get(e) ?? 0;
	queue = bound([...batch, ...queue].sort((a, b) => order(a) - order(b)));
}

export async function flushTelemetry(): Promise<number> {
	if (isOptedOut()) return 0;
	if (queue.length === 0) {
		try {
			const stored = JSON.parse(storageGet(QUEUE_KEY) ?? 'null');
			if (Array.isArray(stored) && stored.length > 0) queue.push(...stored);
			queue = bound(queue);
		} catch {
			// Unreadable stored queue: nothing to add.
		}
	}
	if (queue.length === 0) return 0;
	const batch = queue;
	queue = [];
	storageRemove(QUEUE_KEY);
	const anonymousId = getAnonymousId();
	const encode = (events: TelemetryEvent[]) =>
		JSON.stringify({ events, appVersion: APP_VERSION, platform: PLATFORM, anonymousId });
	let body = encode(batch);
	while (byteLength(body) > MAX_BODY_BYTES && batch.length > 1) {
		batch.splice(0, Math.max(1, Math.ceil(batch.length / 10)));
		body = encode(batch);
	}
	try {
		const res = await fetch(collectorUrl(), {
			method: 'POST',
			headers: { 'content-type': 'application/json' },
			credentials: 'include',
			keepalive: true,
			body
		});
		if (!res.ok) {
			putBack(batch);
			return 0;
		}
		const answer = await res.json();
		return answer && typeof answer.accepted === 'number' ? answer.accepted : batch.length;
	} catch {
		putBack(batch);
		return 0;
	}
}

export function startTelemetry(): void {
	if (started) return;
	started = true;
	void flushTelemetry();
	setInterval(() => void flushTelemetry(), FLUSH_INTERVAL_MS);
	const onLeave = () => void flushTelemetry();
	window.addEventListener('pagehide', onLeave);
	window.addEventListener('beforeunload', onLeave);
}
