// The plain text of a PDF: each page's text items joined by spaces, pages separated by one blank line.
// A page never contributes a line break of its own, so every line of the result is one whole page.
import {
	BoundedPdf,
	KEEP_WORKER_MAX_PAGES,
	openPdf,
	readTextItems,
	type PDFDocumentProxy,
	type PDFPageProxy
} from './pdfjs';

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

interface PageQueue {
	next: number;
	last: number;
	pages: (string | undefined)[];
	/** Pages up to this one keep what pdf.js made for them. */
	keepPages: number;
}

/** Reads pages off the queue in the given document until none is left, several at a time. */
async function readPages(
	doc: PDFDocumentProxy,
	queue: PageQueue,
	within: <T>(work: Promise<T>) => Promise<T>
): Promise<void> {
	const reader = async () => {
		while (queue.next <= queue.last) {
			const n = queue.next++;
			const page = await within(doc.getPage(n));
			try {
				queue.pages[n - 1] = await within(readPageText(page));
			} finally {
				if (n > queue.keepPages) page.cleanup();
			}
		}
	};
	await Promise.all(Array.from({ length: Math.min(PAGES_IN_FLIGHT, queue.last) }, reader));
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
			const queue: PageQueue = { next: 1, last, pages: new Array(last).fill(undefined), keepPages: 0 };
			await readPages(doc, queue, (w) => w);
			const { text, count } = joined(queue.pages);
			return { text, pagesRead: count, numPages: doc.numPages, complete: count === doc.numPages };
		} finally {
			doc.destroy().catch(() => {});
		}
	}
	const bounded = await BoundedPdf.open(bytes, bounds.budgetMs);
	try {
		return await readBoundedText(bounded, { maxPages, bytes });
	} finally {
		bounded.close();
	}
}

// A document longer than this is read by two workers at once: below it, opening it a second time costs
// more than the pages it would take over. One of more than the upper count is read by one worker only:
// a file of many thousand pages is what holds much memory, and it is never read whole anyway.
export const SECOND_READER_PAGES = 48;
export const SECOND_READER_MAX_PAGES = KEEP_WORKER_MAX_PAGES;

export interface BoundedTextOptions {
	maxPages?: number;
	/** Pages up to this one keep what pdf.js made for them, for other work on the document (the cover). */
	keepPages?: number;
	/** The document's bytes: a long document is then opened once more, and two workers read its pages. */
	bytes?: Uint8Array;
	/** The same document open in another worker, given when it is free to read the pages still left. */
	helper?: Promise<PDFDocumentProxy | null>;
}

/** Whether a document is worth opening a second time for reading its text in two workers. */
export function wantsSecondReader(numPages: number, maxPages = Infinity): boolean {
	return Math.min(numPages, maxPages) > SECOND_READER_PAGES && numPages <= SECOND_READER_MAX_PAGES;
}

/** The text of a document opened with a time budget, as readPdfText gives it; the caller closes it. */
export async function readBoundedText(
	bounded: BoundedPdf & { doc: PDFDocumentProxy },
	{ maxPages = Infinity, keepPages = 0, bytes, helper }: BoundedTextOptions = {}
): Promise<PdfText> {
	const numPages = bounded.doc.numPages;
	const last = Math.min(numPages, maxPages);
	const queue: PageQueue = { next: 1, last, pages: new Array(last).fill(undefined), keepPages };
	const within = <T>(w: Promise<T>) => bounded.within(w);
	const readers: Promise<void>[] = [];
	const start = (doc: PDFDocumentProxy) => {
		const reading = readPages(doc, queue, within);
		reading.catch(() => {}); // awaited below; a failure after another reader's is not left unheard
		readers.push(reading);
	};
	start(bounded.doc);
	if (!helper && bytes && wantsSecondReader(numPages, maxPages)) helper = bounded.addReader(bytes);
	// The helper takes over whatever pages are left once it is free; none left, it never joins.
	void helper?.then((doc) => {
		if (doc && queue.next <= queue.last) start(doc);
	});
	try {
		// A reader ends only once no page is left, so none can join after the first has ended.
		for (let i = 0; i < readers.length; i++) await readers[i];
	} catch (err) {
		if (!bounded.expired || queue.pages[0] === undefined) throw err;
	}
	const { text, count } = joined(queue.pages);
	return { text, pagesRead: count, numPages, complete: count === numPages };
}

/** Text of every page (or of those within the bounds); throws when pdf.js cannot open or read the document. */
export async function extractPdfText(bytes: Uint8Array, bounds: TextBounds = {}): Promise<string> {
	return (await readPdfText(bytes, bounds)).text;
}
