// The text of a stored paper, read and extracted afresh for every question.
import { readPaperPdf } from '$lib/data';
import { extractPdfText } from '$lib/library';

export type TextExtractor = (bytes: Uint8Array) => Promise<string>;

const defaultExtractor: TextExtractor = (bytes) => extractPdfText(bytes);

export async function loadPaperText(
	pdfUrl: string | null | undefined,
	extract: TextExtractor = defaultExtractor
): Promise<string> {
	return extract(await readPaperPdf(pdfUrl));
}
