// The folder the library shows, which receives new papers: kept by the library page.
export const LIBRARY_CWD_KEY = 'lumora:library-cwd';

/** The folder id, or null for the top level ("root", empty or missing). */
export function readLibraryCwd(): string | null {
	let v: string | null = null;
	try {
		v = localStorage.getItem(LIBRARY_CWD_KEY);
	} catch {
		v = null;
	}
	return v === null || v === '' || v === 'root' ? null : v;
}
