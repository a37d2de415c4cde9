// The text of a stored paper, extracted once per file while the window lives and shared with the import
// and the reference list (which may be extracting it already).
import { paperText, type TextExtractor } from '$lib/data';
import { extractPdfText } from '$lib/library';

export type { TextExtractor };

const defaultExtractor: TextExtractor = (bytes) => extractPdfText(bytes);

export function loadPaperText(
	paperId: string,
	pdfUrl: string | null | undefined,
	extract: TextExtractor = defaultExtractor
): Promise<string> {
	return paperText(paperId, pdfUrl, extract);
}
