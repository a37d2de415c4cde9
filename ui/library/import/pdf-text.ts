// The plain text of a PDF: each page's text items joined by spaces, pages separated by one blank line.
// A page never contributes a line break of its own, so every line of the result is one whole page.
import { BoundedPdf, openPdf, readTextItems, type PDFDocumentProxy, type PDFPageProxy } from './pdfjs';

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

export interface TextBounds {
	/** Pages read from the start; the rest of a longer document is left out. */
	maxPages?: number;
	/** Time for opening and reading, in ms; the document then gets a worker of its own, stopped when it runs out. */
	budgetMs?: number;
}

export interface PdfText {
	/** The pages read, from page 1 on without a gap. */
	text: string;
	pagesRead: number;
	numPages: number;
	/** False when the page bound or the time budget left pages out. */
	complete: boolean;
}

async function readPages(
	doc: PDFDocumentProxy,
	last: number,
	pages: (string | undefined)[],
	within: <T>(work: Promise<T>) => Promise<T>,
	keepPages = 0
): Promise<void> {
	let next = 1;
	const reader = async () => {
		while (next <= last) {
			const n = next++;
			const page = await within(doc.getPage(n));
			try {
				pages[n - 1] = await within(readPageText(page));
			} finally {
				if (n > keepPages) page.cleanup();
			}
		}
	};
	await Promise.all(Array.from({ length: Math.min(PAGES_IN_FLIGHT, last) }, reader));
}

function joined(pages: (string | undefined)[]): { text: string; count: number } {
	let count = 0;
	while (count < pages.length && pages[count] !== undefined) count++;
	return { text: pages.slice(0, count).join('\n\n'), count };
}

/**
 * The text of a PDF within the given bounds. When the time budget runs out after some pages were read,
 * those pages are the text; with none read it throws PdfOutOfTime. Throws when pdf.js cannot open or read
 * the document.
 */
export async function readPdfText(bytes: Uint8Array, bounds: TextBounds = {}): Promise<PdfText> {
	const maxPages = bounds.maxPages ?? Infinity;
	if (bounds.budgetMs === undefined) {
		const doc = await openPdf(bytes);
		try {
			const last = Math.min(doc.numPages, maxPages);
			const pages: (string | undefined)[] = new Array(last).fill(undefined);
			await readPages(doc, last, pages, (w) => w);
			const { text, count } = joined(pages);
			return { text, pagesRead: count, numPages: doc.numPages, complete: count === doc.numPages };
		} finally {
			doc.destroy().catch(() => {});
		}
	}
	const bounded = await BoundedPdf.open(bytes, bounds.budgetMs);
	try {
		return await readBoundedText(bounded, maxPages);
	} finally {
		bounded.close();
	}
}

/**
 * The text of a document opened with a time budget, as readPdfText gives it; the caller closes it. Pages up
 * to `keepPages` keep what pdf.js made for them, for other work on the same document (the cover).
 */
export async function readBoundedText(
	bounded: BoundedPdf & { doc: PDFDocumentProxy },
	maxPages = Infinity,
	keepPages = 0
): Promise<PdfText> {
	const numPages = bounded.doc.numPages;
	const last = Math.min(numPages, maxPages);
	const pages: (string | undefined)[] = new Array(last).fill(undefined);
	try {
		await readPages(bounded.doc, last, pages, (w) => bounded.within(w), keepPages);
	} catch (err) {
		if (!bounded.expired || pages[0] === undefined) throw err;
	}
	const { text, count } = joined(pages);
	return { text, pagesRead: count, numPages, complete: count === numPages };
}

/** Text of every page (or of those within the bounds); throws when pdf.js cannot open or read the document. */
export async function extractPdfText(bytes: Uint8Array, bounds: TextBounds = {}): Promise<string> {
	return (await readPdfText(bytes, bounds)).text;
}
