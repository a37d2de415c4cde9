// Restarting the app (after an update was installed).
import { invoke } from './core';

/** Ends the app and starts the installed executable again; does not return normally. */
export async function relaunch(): Promise<void> {
	await invoke('plugin:process|restart');
}
