// Links of the app's own scheme ("lumora:") handed to the app by the system.
import { invoke, listen } from './core';

/** The links the app was most recently opened with, or null. */
export function getCurrent(): Promise<string[] | null> {
	return invoke<string[] | null>('plugin:deep-link|get_current');
}

/** Calls `handler` with the links of every later opening; resolves to the unsubscribe function. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<() => void> {
	return listen<string[]>('deep-link://new-url', (e) => handler(e.payload));
}
