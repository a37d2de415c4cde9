// A paper's extracted text, kept for the window's life so that import, the reference list and the
// assistant extract a paper once between them. Kept per paper and per file: a stored file is known by its
// size and modification time, so a replaced file is extracted again. An extraction under way is shared.
import { and, eq } from 'drizzle-orm';
import { localDb } from './db';
import { paperFileStamp, readPaperPdfFile } from './pdf-url';
import { LOCAL_USER_ID } from './records';
import { paper } from './schema';

export type TextExtractor = (bytes: Uint8Array) => Promise<string>;

interface Kept {
	stamp: string;
	text: Promise<string>;
}

const kept = new Map<string, Kept>();

function remember(paperId: string, stamp: string, text: Promise<string>): Promise<string> {
	const entry = { stamp, text };
	kept.set(paperId, entry);
	// A failed extraction is not kept: the next caller tries again.
	text.catch(() => {
		if (kept.get(paperId) === entry) kept.delete(paperId);
	});
	return text;
}

/** The text of the paper's PDF: kept, being extracted, or extracted now from the file. */
export async function paperText(
	paperId: string,
	pdfUrl: string | null | undefined,
	extract: TextExtractor
): Promise<string> {
	const stamp = await paperFileStamp(pdfUrl);
	const hit = kept.get(paperId);
	if (hit && hit.stamp === stamp) return hit.text;
	return remember(
		paperId,
		stamp,
		readPaperPdfFile(pdfUrl).then((bytes) => extract(bytes))
	);
}

/** The same, for a caller that knows only the paper's id (the reader's address is not its `pdf_url`). */
export async function paperTextById(paperId: string, extract: TextExtractor): Promise<string> {
	const row = await localDb
		.select({ pdfUrl: paper.pdfUrl })
		.from(paper)
		.where(and(eq(paper.id, paperId), eq(paper.userId, LOCAL_USER_ID)))
		.get();
	if (!row) throw new Error('Paper not found');
	return paperText(paperId, row.pdfUrl, extract);
}

/** Keeps text extracted from bytes in hand (an import) for the stored file behind `pdfUrl`. */
export async function keepPaperText(paperId: string, pdfUrl: string, text: string): Promise<void> {
	const stamp = await paperFileStamp(pdfUrl);
	remember(paperId, stamp, Promise.resolve(text));
}

/** Forgets a paper's text; an extraction under way still answers its callers but is not kept. */
export function dropPaperText(paperId: string): void {
	kept.delete(paperId);
}
