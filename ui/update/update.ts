// Self-update flow of the interface: one status store, a single check and the install.

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdateState {
	status: UpdateStatus;
	version: string | null;
	error: string | null;
}

type Subscriber = (value: UpdateState) => void;

interface HeldUpdate {
	version?: string;
	downloadAndInstall(onEvent?: (e: unknown) => void): Promise<void>;
}

function createStatusStore() {
	let value: UpdateState = { status: 'idle', version: null, error: null };
	const subscribers: Subscriber[] = [];
	return {
		get value(): UpdateState {
			return value;
		},
		subscribe(fn: Subscriber): () => void {
			subscribers.push(fn);
			fn(value);
			return () => {
				const i = subscribers.indexOf(fn);
				if (i !== -1) subscribers.splice(i, 1);
			};
		},
		set(change: Partial<UpdateState>): void {
			value = { ...value, ...change };
			for (const fn of [...subscribers]) fn(value);
		}
	};
}

export const updateStatus = createStatusStore();

let held: HeldUpdate | null = null;

function messageOf(err: unknown): string {
	if (err instanceof Error) return err.message;
	return String(err);
}

export async function checkForUpdate(): Promise<void> {
	updateStatus.set({ status: 'checking', error: null });
	try {
		const { updater } = await import('$lib/shell');
		const update = await updater.check();
		if (!update) {
			updateStatus.set({ status: 'idle' });
			return;
		}
		held = update;
		updateStatus.set({ status: 'available', version: update.version || null });
	} catch (err) {
		console.warn('[updater] check failed', err);
		updateStatus.set({ status: 'error', error: messageOf(err) });
	}
}

export const UPDATE_CHECK_DELAY_MS = 4000;
let checkScheduled = false;

/**
 * One check per run, a few seconds after the frame first shows. The frame mounts again after an error page;
 * a second check then would be a retry, and would drop an update being installed back to "checking".
 */
export function scheduleUpdateCheck(): void {
	if (checkScheduled) return;
	checkScheduled = true;
	setTimeout(() => void checkForUpdate(), UPDATE_CHECK_DELAY_MS);
}

export async function installUpdate(): Promise<void> {
	const update = held;
	if (!update) return;
	// Offered once per run: a failed attempt is not repeated from the same handle.
	held = null;
	updateStatus.set({ status: 'downloading' });
	try {
		await update.downloadAndInstall();
		updateStatus.set({ status: 'ready' });
		const { appProcess } = await import('$lib/shell');
		await appProcess.relaunch();
	} catch (err) {
		console.warn('[updater] install failed', err);
		updateStatus.set({ status: 'error', error: messageOf(err) });
	}
}
