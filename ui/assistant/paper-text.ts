// The text of a stored paper, read and extracted afresh for every question.
import { invokeBytes } from '$lib/shell/core';
import { isBuiltinAssetPath } from '$lib/app/asset-path';

export type TextExtractor = (bytes: Uint8Array) => Promise<string>;

const defaultExtractor: TextExtractor = async (bytes) => (await import('./pdf-text')).extractPdfText(bytes);

/** The PDF bytes behind a paper's `pdf_url`: a built-in asset of the app's own origin, or a storage key. */
export async function readPaperPdf(pdfUrl: string | null | undefined): Promise<Uint8Array> {
	if (!pdfUrl) throw new Error('Paper has no PDF');
	if (pdfUrl.startsWith('/')) {
		// Only a path of the app's own origin: "//host/x" or "/\host" would leave the app.
		const here = globalThis.location;
		const url = here && isBuiltinAssetPath(pdfUrl) ? new URL(pdfUrl, here.href) : null;
		if (!url || url.protocol !== here.protocol || url.host !== here.host) {
			throw new Error('Paper PDF is not a built-in asset');
		}
		const res = await fetch(url.href);
		if (!res.ok) throw new Error(`Failed to fetch PDF: ${res.status}`);
		return new Uint8Array(await res.arrayBuffer());
	}
	return invokeBytes('paper_read', { key: pdfUrl });
}

export async function loadPaperText(
	pdfUrl: string | null | undefined,
	extract: TextExtractor = defaultExtractor
): Promise<string> {
	return extract(await readPaperPdf(pdfUrl));
}
