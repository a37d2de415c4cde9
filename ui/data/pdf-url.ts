import { convertFileSrc, invoke } from '$lib/shell';

// A stored `pdf_url` is either a storage key ("papers/<id>.pdf") or, for the built-in sample, a path of the
// interface's own assets. Only a single leading "/" qualifies: "//host/..." would be a network address.
export function isBuiltinAssetPath(value: string | null | undefined): boolean {
	return typeof value === 'string' && value.length > 1 && value[0] === '/' && value[1] !== '/' && value[1] !== '\\';
}

/** The address the reader loads a paper's PDF from, or null when there is none. */
export async function resolvePdfUrl(pdfUrl: string | null): Promise<string | null> {
	if (!pdfUrl) return null;
	if (isBuiltinAssetPath(pdfUrl)) return pdfUrl;
	if (pdfUrl.startsWith('/')) return null;
	try {
		const path = await invoke<string>('paper_path', { key: pdfUrl });
		return convertFileSrc(path);
	} catch (err) {
		console.error('[paper] could not resolve PDF path', pdfUrl, err);
		return null;
	}
}
