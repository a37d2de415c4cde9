// The folder name rule, shared by the folder dialog and the folder operations.
export const EMPTY_NAME = 'Folder name cannot be empty';

/** The name as stored, trimmed, or null when nothing is left. */
export function folderName(name: string | null | undefined): string | null {
	const trimmed = (name ?? '').trim();
	return trimmed === '' ? null : trimmed;
}
