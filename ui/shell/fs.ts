// File access within the global file scope (and paths picked in a dialog).
import { invoke, invokeBytes } from './core';

export interface DirEntry {
	name: string;
	isDirectory: boolean;
	isFile: boolean;
	isSymlink: boolean;
}

export function readFile(path: string): Promise<Uint8Array> {
	return invokeBytes('plugin:fs|read_file', { path, options: {} });
}

export async function writeTextFile(path: string, contents: string): Promise<void> {
	await invoke('plugin:fs|write_text_file', { path, contents, options: {} });
}

export function readTextFile(path: string): Promise<string> {
	return invoke<string>('plugin:fs|read_text_file', { path, options: {} });
}

/** The file's lines, without their line breaks, read one by one. */
export async function* readTextFileLines(path: string): AsyncGenerator<string, void, undefined> {
	const rid = await invoke<number>('plugin:fs|read_text_file_lines', { path, options: {} });
	for (;;) {
		const line = await invoke<string | null>('plugin:fs|read_text_file_lines_next', { rid });
		if (line === null) return;
		yield line;
	}
}

export function exists(path: string): Promise<boolean> {
	return invoke<boolean>('plugin:fs|exists', { path, options: {} });
}

export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
	await invoke('plugin:fs|mkdir', { path, options: { recursive: options.recursive ?? false } });
}

/** The directory's entries, sorted by name. */
export function readDir(path: string): Promise<DirEntry[]> {
	return invoke<DirEntry[]>('plugin:fs|read_dir', { path, options: {} });
}

export interface FileInfo {
	isFile: boolean;
	isDirectory: boolean;
	isSymlink: boolean;
	size: number;
	mtime: number | null;
}

/** Size and kind of a file, without reading it. */
export function stat(path: string): Promise<FileInfo> {
	return invoke<FileInfo>('plugin:fs|stat', { path, options: {} });
}

/** Up to `length` bytes of a file from `offset`: fewer at its end, none past it. */
export function readFileRange(path: string, offset: number, length: number): Promise<Uint8Array> {
	return invokeBytes('plugin:fs|read_file_range', { path, offset, length, options: {} });
}
