// Native open, save and message dialogs.
import { invoke } from './core';

export interface DialogFilter {
	name: string;
	extensions: string[];
}

export interface OpenDialogOptions {
	multiple?: boolean;
	directory?: boolean;
	filters?: DialogFilter[];
	title?: string;
	defaultPath?: string;
}

export interface SaveDialogOptions {
	defaultPath?: string;
	filters?: DialogFilter[];
	title?: string;
}

export interface MessageDialogOptions {
	title?: string;
	kind?: 'info' | 'warning' | 'error';
}

/** The chosen path (a list with `multiple`), or null when cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
	return invoke<string | string[] | null>('plugin:dialog|open', { options });
}

/** The chosen path, or null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
	return invoke<string | null>('plugin:dialog|save', { options });
}

/** Shows a message and resolves when the user closes it. */
export async function message(text: string, options: MessageDialogOptions = {}): Promise<void> {
	await invoke('plugin:dialog|message', { message: text, title: options.title, kind: options.kind });
}
