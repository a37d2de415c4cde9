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

// Pages asked for at once: the worker then reads them back to back instead of waiting for each answer
// behind whatever else it was given meanwhile (the reader draws the same paper in that worker).
const PAGES_IN_FLIGHT = 8;

/** Text of every page; throws when pdf.js cannot open or read the document. */
export async function extractPdfText(bytes: Uint8Array): Promise<string> {
	const doc = await openPdf(bytes);
	try {
		const pages: string[] = new Array(doc.numPages).fill('');
		let next = 1;
		const reader = async () => {
			while (next <= doc.numPages) {
				const n = next++;
				const page = await doc.getPage(n);
				try {
					pages[n - 1] = await readPageText(page);
				} finally {
					page.cleanup();
				}
			}
		};
		await Promise.all(Array.from({ length: Math.min(PAGES_IN_FLIGHT, doc.numPages) }, reader));
		return pages.join('\n\n');
	} finally {
		doc.destroy().catch(() => {});
	}
}
