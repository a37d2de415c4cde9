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
 * The queue keeps at most MAX_QUEUED events, oldest dropped first. A keep-alive request refuses bodies
 * over 64 KiB, so a flush sends a long queue as several bodies of at most MAX_BODY_BYTES.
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

// The previous run's unsent events are read once, before this run adds any, so its first write of the
// stored queue keeps them.
let storedRead = false;
function readStored(): void {
	if (storedRead) return;
	storedRead = true;
	try {
		const stored = JSON.parse(storageGet(QUEUE_KEY) ?? 'null');
		if (Array.isArray(stored) && stored.length > 0) queue = bound([...stored, ...queue]);
	} catch {
		// Unreadable stored queue: nothing to add.
	}
}

export function track(event: string, props?: Record<string, unknown>): void {
	if (isOptedOut()) return;
	readStored();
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
	if (!storedRead) readStored();
	else if (queue.length === 0) {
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
	let accepted = 0;
	const batches = splitBatches(batch, encode);
	for (let i = 0; i < batches.length; i++) {
		const sent = await send(encode(batches[i]), batches[i].length);
		if (sent === null) {
			// This batch and the ones not tried yet go back; the ones accepted stay sent.
			putBack(batches.slice(i).flat());
			return accepted;
		}
		accepted += sent;
	}
	return accepted;
}

/**
 * Consecutive batches whose bodies fit the keep-alive limit, in recorded order. An event too large
 * to fit any body on its own can never be sent and is left out.
 */
function splitBatches(events: TelemetryEvent[], encode: (events: TelemetryEvent[]) => string): TelemetryEvent[][] {
	const overhead = byteLength(encode([]));
	const out: TelemetryEvent[][] = [];
	let current: TelemetryEvent[] = [];
	let size = overhead;
	for (const e of events) {
		const n = byteLength(JSON.stringify(e));
		if (overhead + n > MAX_BODY_BYTES) continue;
		const added = current.length === 0 ? n : n + 1;
		if (size + added > MAX_BODY_BYTES) {
			out.push(current);
			current = [];
			size = overhead + n;
		} else size += added;
		current.push(e);
	}
	if (current.length > 0) out.push(current);
	return out;
}

/** Accepted count of one batch, or null when it was refused or failed. */
async function send(body: string, size: number): Promise<number | null> {
	try {
		const res = await fetch(collectorUrl(), {
			method: 'POST',
			headers: { 'content-type': 'application/json' },
			credentials: 'include',
			keepalive: true,
			body
		});
		if (!res.ok) return null;
		const answer = await res.json();
		return answer && typeof answer.accepted === 'number' ? answer.accepted : size;
	} catch {
		return null;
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
