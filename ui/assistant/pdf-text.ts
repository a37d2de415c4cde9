// Plain text of a PDF: the items of each page joined by spaces, pages apart by a blank line.
// Loaded on first use; the PDF library stays out of the start-up bundle.
import type { TextItem } from 'pdfjs-dist/types/src/display/api';

const ASSETS = '/pdfjs-assets/';

export async function extractPdfText(bytes: Uint8Array): Promise<string> {
	const pdfjs = await import('pdfjs-dist');
	if (!pdfjs.GlobalWorkerOptions.workerSrc) {
		pdfjs.GlobalWorkerOptions.workerSrc = (await import('pdfjs-dist/build/pdf.worker.min.mjs?url')).default;
	}
	// The library takes the buffer over; the caller's bytes stay usable.
	const doc = await pdfjs.getDocument({
		data: bytes.slice(),
		cMapUrl: ASSETS + 'cmaps/',
		cMapPacked: true,
		standardFontDataUrl: ASSETS + 'standard_fonts/',
		wasmUrl: ASSETS + 'wasm/',
		iccUrl: ASSETS + 'iccs/',
		useSystemFonts: false,
		enableXfa: false
	}).promise;
	try {
		const pages: string[] = [];
		for (let n = 1; n <= doc.numPages; n++) {
			const page = await doc.getPage(n);
			const content = await page.getTextContent();
			pages.push(
				content.items
					.filter((i): i is TextItem => 'str' in i)
					.map((i) => i.str)
					.join(' ')
			);
			page.cleanup();
		}
		return pages.join('\n\n');
	} finally {
		await doc.destroy();
	}
}
