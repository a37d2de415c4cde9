// The library: the user's papers and folders, importing papers, and the built-in sample.
export { ensureSampleSeeded } from './first-run';
export { listFolders, listPaperSummaries } from './papers';
export { seedSamplePaper } from './sample';
export { default as LibraryPage } from './LibraryPage.svelte';
// Shown by the frame over every page: a batch started anywhere is followed to its end.
export { default as UploadToast } from './UploadToast.svelte';
export type { QuickGlanceComponent } from './actions';
export {
	FOLDER_DRAG_TYPE,
	folderItems,
	folderPath,
	isSelfOrDescendant,
	PAPER_DRAG_TYPE,
	paperCountsByFolder,
	type FolderSummary,
	type LibraryItem,
	type PaperItem
} from './items';
// The library's public face for the rest of the app. The import pipeline and the PDF work behind it
// are loaded on first use: these wrappers keep them out of the importer's own chunk.
import type { BackfillPaper, CoverBackfillResult, CoverResult, UploadOptions, UploadResult } from './import/types';

export type {
	BackfillPaper,
	BibliographicRecord,
	CoverBackfillResult,
	CoverResult,
	FullRecord,
	UploadOptions,
	UploadProgressDetail,
	UploadResult
} from './import/types';
export {
	COVERS_UPDATED_EVENT,
	FILE_DRAG_LEAVE_EVENT,
	FILE_DRAG_OVER_EVENT,
	UPLOAD_PROGRESS_EVENT
} from './import/types';
export { installGlobalFileDrop, type GlobalDropOptions } from './import/global-drop';
export { readLibraryCwd } from './import/cwd';
export { emitUploadProgress, fileBaseName } from './import/progress';
export { exposeImportForTests } from './import/test-hooks';
export { extractHeuristicMetadata, parseArxivStamp } from './import/heuristics';
export { formatAuthorList, lookupExternalMetadata, mergeMetadata, type LookupConfig } from './import/lookup';
// pdf.js with the app's built-in data and hostile-input settings, for every part that opens a PDF.
export {
	canvasToPng,
	documentOptions,
	installStreamIterator,
	loadPdfjs,
	MAX_IMAGE_PIXELS,
	openPdf,
	readTextItems,
	renderPageRegion,
	sharedPdfWorker,
	type PDFDocumentProxy,
	type PDFPageProxy,
	type Pdfjs
} from './import/pdfjs';

const upload = () => import('./import/upload');

export async function uploadBytes(bytes: Uint8Array, fileName: string, options?: UploadOptions): Promise<UploadResult> {
	return (await upload()).uploadBytes(bytes, fileName, options);
}

export async function pickAndUpload(options?: UploadOptions): Promise<UploadResult | null> {
	return (await upload()).pickAndUpload(options);
}

export async function extractPdfText(bytes: Uint8Array, bounds?: { maxPages?: number }): Promise<string> {
	return (await import('./import/pdf-text')).extractPdfText(bytes, bounds);
}

export async function extractPdfCover(bytes: Uint8Array): Promise<CoverResult | null> {
	return (await import('./import/pdf-cover')).extractPdfCover(bytes);
}

export async function backfillCovers(
	papers: readonly BackfillPaper[],
	loader: (pdfUrl: string) => Promise<Uint8Array>
): Promise<CoverBackfillResult> {
	return (await import('./import/backfill')).backfillCovers(papers, loader);
}

/** A paper's PDF bytes: the built-in sample from the app's files, others from the file store. */
export async function loadPdfBytes(pdfUrl: string): Promise<Uint8Array> {
	return (await import('./import/backfill')).loadPdfBytes(pdfUrl);
}
