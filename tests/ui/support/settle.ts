// Waiting for a page to settle over the real host: every host call it made has been answered and the
// updates that followed have run. A fixed number of ticks is not enough when the machine is busy.
import { flushSync } from 'svelte';
import type { StdioHost } from './host';

let inFlight = 0;

/** Counts the calls in flight, to be handed to `useHost` in place of the host itself. */
export function counted(host: StdioHost): StdioHost {
	return {
		...host,
		invoke: async <T>(cmd: string, args?: Record<string, unknown>) => {
			inFlight++;
			try {
				return await host.invoke<T>(cmd, args);
			} finally {
				inFlight--;
			}
		}
	};
}

/** Runs `work` as one more thing in flight (a reload, say). */
export async function tracked<T>(work: () => Promise<T>): Promise<T> {
	inFlight++;
	try {
		return await work();
	} finally {
		inFlight--;
	}
}

export async function settle(): Promise<void> {
	do {
		for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
	} while (inFlight > 0);
	flushSync();
}
