// Opens an http, https or mailto link with the desktop's default application.
import { invoke } from './core';

export async function openUrl(url: string): Promise<void> {
	await invoke('plugin:shell|open', { path: url });
}
