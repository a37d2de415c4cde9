// The page's way to the host: commands, callback channels, events, local
// file URLs and the current window.

interface HostBridge {
	invoke(cmd: string, argsJson: string): Promise<unknown>;
	invokeRaw(cmd: string, argsJson: string): Promise<string>;
	registerChannel(fn: (payload: unknown) => void): number;
	unregisterChannel(id: number): void;
	windowLabel: string;
}

const APP_ORIGIN = 'lumora://localhost';

function bridge(): HostBridge | undefined {
	return (globalThis as { __LUMORA_IPC__?: HostBridge }).__LUMORA_IPC__;
}

/** True inside the app window (the host's bridge object exists). */
export function isHost(): boolean {
	return bridge() !== undefined;
}

// ---- byte arrays as JSON arrays of numbers, without a generic value per byte ----

const asciiDecoder = new TextDecoder('utf-8');

// Each byte's decimal digits and a comma, four slots per byte, and the
// number of slots used: the encoder copies them without branching.
const DIGITS = new Uint8Array(256 * 4);
const DIGIT_LEN = new Uint8Array(256);
for (let b = 0; b < 256; b++) {
	const s = `${b},`;
	DIGIT_LEN[b] = s.length;
	for (let j = 0; j < s.length; j++) DIGITS[b * 4 + j] = s.charCodeAt(j);
}

/** `[1,2,3]` for the bytes 1, 2, 3. */
export function bytesToJsonArray(bytes: Uint8Array): string {
	const n = bytes.length;
	if (n === 0) return '[]';
	const out = new Uint8Array(n * 4 + 4);
	let p = 1;
	out[0] = 91; // [
	for (let i = 0; i < n; i++) {
		const o = bytes[i] << 2;
		out[p] = DIGITS[o];
		out[p + 1] = DIGITS[o + 1];
		out[p + 2] = DIGITS[o + 2];
		out[p + 3] = DIGITS[o + 3];
		p += DIGIT_LEN[bytes[i]];
	}
	out[p - 1] = 93; // ] over the last comma
	return asciiDecoder.decode(out.subarray(0, p));
}

/** Bytes of a JSON array of integers 0..255 (the host's byte answers). */
export function bytesFromJsonArray(text: string): Uint8Array {
	const len = text.length;
	const out = new Uint8Array(len >> 1);
	let n = 0;
	let value = -1;
	for (let i = 0; i < len; i++) {
		const c = text.charCodeAt(i);
		if (c >= 48 && c <= 57) {
			value = value < 0 ? c - 48 : value * 10 + (c - 48);
		} else if (c === 44 || c === 93) {
			if (value >= 0) {
				if (value > 255) throw new TypeError('byte out of range in host answer');
				out[n++] = value;
				value = -1;
			}
		} else if (c !== 91 && c !== 32 && c !== 10 && c !== 13 && c !== 9) {
			throw new TypeError('host answer is not a byte array');
		}
	}
	return out.slice(0, n);
}

function isBytes(v: unknown): v is Uint8Array {
	return v instanceof Uint8Array;
}

/** JSON text of the arguments; Uint8Array values become arrays of numbers. */
export function encodeArgs(args: Record<string, unknown> | undefined): string {
	if (args === undefined || args === null) return '{}';
	const blobs: Uint8Array[] = [];
	const nonce = Math.random().toString(36).slice(2, 10);
	const marker = `\u0000${nonce}:`;
	const json = JSON.stringify(args, (_key, value: unknown) => {
		if (isBytes(value)) {
			blobs.push(value);
			return `${marker}${blobs.length - 1}\u0000`;
		}
		return value;
	});
	if (json === undefined) return '{}';
	if (blobs.length === 0) return json;
	const pattern = new RegExp(`"\\\\u0000${nonce}:(\\d+)\\\\u0000"`, 'g');
	return json.replace(pattern, (_m, i: string) => bytesToJsonArray(blobs[Number(i)]));
}

// Workers have no bridge object; they use the same-origin command path.
async function invokeOverFetch(cmd: string, argsJson: string): Promise<string> {
	const res = await fetch(`/__ipc/${encodeURIComponent(cmd)}`, {
		method: 'POST',
		headers: { 'Content-Type': 'application/json' },
		body: argsJson
	});
	const text = await res.text();
	if (!res.ok) throw text;
	return text;
}

function canFetchHost(): boolean {
	const loc = (globalThis as { location?: Location }).location;
	return loc !== undefined && loc.origin === APP_ORIGIN;
}

async function invokeText(cmd: string, args?: Record<string, unknown>): Promise<string> {
	const json = encodeArgs(args);
	const b = bridge();
	if (b) return b.invokeRaw(cmd, json);
	if (canFetchHost()) return invokeOverFetch(cmd, json);
	throw 'not running inside the app window';
}

/**
 * Calls a host command or a "plugin:<name>|<command>" operation. Rejects
 * with the host's error text.
 */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
	const text = await invokeText(cmd, args);
	return (text.length === 0 ? undefined : JSON.parse(text)) as T;
}

/** Like invoke, for commands that answer a byte array. */
export async function invokeBytes(cmd: string, args?: Record<string, unknown>): Promise<Uint8Array> {
	return bytesFromJsonArray(await invokeText(cmd, args));
}

// ---- callback channels and events ----

let localChannelId = 1;

/** A callback the host can send messages to; passed inside a call's args. */
export class Channel<T = unknown> {
	readonly id: number;
	onmessage: (msg: T) => void = () => {};

	constructor(onmessage?: (msg: T) => void) {
		if (onmessage) this.onmessage = onmessage;
		const b = bridge();
		this.id = b ? b.registerChannel((payload) => this.onmessage(payload as T)) : localChannelId++;
	}

	/** Stops delivery to this channel. */
	close(): void {
		bridge()?.unregisterChannel(this.id);
	}

	toJSON(): { __channel: number } {
		return { __channel: this.id };
	}
}

export interface HostEvent<T> {
	event: string;
	id: number;
	payload: T;
}

/** Listens to a host event; the returned function ends the subscription. */
export async function listen<T>(event: string, handler: (e: HostEvent<T>) => void): Promise<() => void> {
	const channel = new Channel<HostEvent<T>>(handler);
	let eventId: number;
	try {
		eventId = await invoke<number>('plugin:event|listen', {
			event,
			target: { kind: 'Any' },
			handler: channel
		});
	} catch (err) {
		channel.close();
		throw err;
	}
	let done = false;
	return () => {
		if (done) return;
		done = true;
		channel.close();
		invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
	};
}

/** Sends an event to the page's listeners through the host. */
export async function emit(event: string, payload?: unknown): Promise<void> {
	await invoke('plugin:event|emit', { event, payload });
}

// ---- local files and the window ----

/** URL of the asset scheme for an absolute file path. */
export function convertFileSrc(filePath: string, protocol = 'asset'): string {
	return `${protocol}://localhost/${encodeURIComponent(filePath)}`;
}

export interface CurrentWindow {
	label: string;
	startDragging(): Promise<void>;
	toggleMaximize(): Promise<void>;
}

export function getCurrentWindow(): CurrentWindow {
	const label = bridge()?.windowLabel ?? 'main';
	return {
		label,
		startDragging: () => invoke<void>('plugin:window|start_dragging', { label }),
		toggleMaximize: () => invoke<void>('plugin:window|internal_toggle_maximize', { label })
	};
}
