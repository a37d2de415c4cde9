import { convertFileSrc, invoke, invokeBytes } from '$lib/shell';

// A stored `pdf_url` is either a storage key ("papers/<id>.pdf") or, for the built-in sample, a path of the
// interface's own assets. Only a single leading "/" qualifies: "//host/..." would be a network address.
export function isBuiltinAssetPath(value: string | null | undefined): boolean {
	return typeof value === 'string' && value.length > 1 && value[0] === '/' && value[1] !== '/' && value[1] !== '\\';
}

// The built-in asset's address on the app's own origin: "//host/x" or "/\\host" would leave the app.
function builtinAssetUrl(pdfUrl: string): URL {
	const here = globalThis.location;
	const url = here && isBuiltinAssetPath(pdfUrl) ? new URL(pdfUrl, here.href) : null;
	if (!url || url.protocol !== here.protocol || url.host !== here.host) {
		throw new Error('Paper PDF is not a built-in asset');
	}
	return url;
}

async function fetchPdf(url: string): Promise<Uint8Array> {
	const res = await fetch(url);
	if (!res.ok) throw new Error(`Failed to fetch PDF: ${res.status}`);
	return new Uint8Array(await res.arrayBuffer());
}

/** The PDF bytes behind a paper's `pdf_url`: a built-in asset of the app's own origin, or a storage key. */
export async function readPaperPdf(pdfUrl: string | null | undefined): Promise<Uint8Array> {
	if (!pdfUrl) throw new Error('Paper has no PDF');
	if (pdfUrl.startsWith('/')) return fetchPdf(builtinAssetUrl(pdfUrl).href);
	return invokeBytes('paper_read', { key: pdfUrl });
}

/** The same bytes, a stored file read through the asset scheme rather than over the bridge. */
export async function readPaperPdfFile(pdfUrl: string | null | undefined): Promise<Uint8Array> {
	if (!pdfUrl) throw new Error('Paper has no PDF');
	if (pdfUrl.startsWith('/')) return fetchPdf(builtinAssetUrl(pdfUrl).href);
	return fetchPdf(convertFileSrc(await invoke<string>('paper_path', { key: pdfUrl })));
}

/**
 * What tells one file behind a `pdf_url` from another: a built-in asset by its path (it never changes
 * while the app runs), a stored file by its size and modification time. Fails as reading would.
 */
export async function paperFileStamp(pdfUrl: string | null | undefined): Promise<string> {
	if (!pdfUrl) throw new Error('Paper has no PDF');
	if (pdfUrl.startsWith('/')) return `asset ${builtinAssetUrl(pdfUrl).pathname}`;
	const { size, mtime } = await invoke<{ size: number; mtime: number }>('paper_stat', { key: pdfUrl });
	return `file ${size} ${mtime}`;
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
