// The plain text of a PDF: each page's text items joined by spaces, pages separated by one blank line.
// A page never contributes a line break of its own, so every line of the result is one whole page.
import { openPdf, readTextItems, type PDFPageProxy } from './pdfjs';

export async function readPageText(page: PDFPageProxy): Promise<string> {
	const kept: string[] = [];
	for (const item of await readTextItems(page)) {
		if (typeof item.str === 'string' && item.str !== '') kept.push(item.str);
	}
	return kept.join(' ');
}

/** Text of every page; throws when pdf.js cannot open or read the document. */
export async function extractPdfText(bytes: Uint8Array): Promise<string> {
	const doc = await openPdf(bytes);
	try {
		const pages: string[] = [];
		for (let n = 1; n <= doc.numPages; n++) {
			const page = await doc.getPage(n);
			pages.push(await readPageText(page));
			page.cleanup();
		}
		return pages.join('\n\n');
	} finally {
		doc.destroy().catch(() => {});
	}
}
