// Stand-in for '$lib/shell/core' in unit tests: invoke goes to a real headless host.
//   vi.mock('$lib/shell/core', () => import('../support/core-mock'));
// Tests may record calls and make a chosen call fail, to see how callers handle host errors.
import type { StdioHost } from './host';

export interface Call {
	cmd: string;
	args: Record<string, unknown>;
}

let host: StdioHost | null = null;
let failWhen: ((call: Call) => string | null | undefined) | null = null;

/** Every call made since the last reset, with its arguments after JSON encoding. */
export const calls: Call[] = [];

export function useHost(h: StdioHost | null): void {
	host = h;
}

export function resetCalls(): void {
	calls.length = 0;
}

/** Make calls fail with the returned text (as the host would reject them); null clears it. */
export function failCalls(fn: ((call: Call) => string | null | undefined) | null): void {
	failWhen = fn;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	const call: Call = { cmd, args: JSON.parse(JSON.stringify(args)) };
	calls.push(call);
	const injected = failWhen?.(call);
	if (injected) throw injected;
	if (!host) throw new Error(`no host for ${cmd}`);
	return host.invoke<T>(cmd, args);
}

export async function invokeBytes(cmd: string, args: Record<string, unknown> = {}): Promise<Uint8Array> {
	return Uint8Array.from(await invoke<number[]>(cmd, args));
}

export function isHost(): boolean {
	return false;
}

export function convertFileSrc(filePath: string, protocol = 'asset'): string {
	return `${protocol}://localhost${encodeURI(filePath)}`;
}
