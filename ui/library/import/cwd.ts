// The folder the library shows, which receives new papers: kept by the library page.
import { LIBRARY_CWD_KEY, storageGet } from '$lib/shell';

/** The folder id, or null for the top level ("root", empty or missing). */
export function readLibraryCwd(): string | null {
	const v = storageGet(LIBRARY_CWD_KEY);
	return v === null || v === '' || v === 'root' ? null : v;
}
