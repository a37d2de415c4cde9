// The import pipeline: every PDF the user brings in is checked, stored by the host, read for its text
// and metadata, looked up outside, entered as a paper row and given a cover. Loaded on first use.
import { and, eq } from 'drizzle-orm';
import { folder, keepPaperText, localDb, paper, shownError } from '$lib/data';
import { dialog, fs, invoke } from '$lib/shell';
import { extractHeuristicMetadata } from './heuristics';
import { lookupExternalMetadata, mergeMetadata, type LookupConfig } from './lookup';
import { readBoundedText, SECOND_READER_MAX_PAGES, wantsSecondReader, type TextBounds } from './pdf-text';
import { BoundedPdf, prestartBoundedWorker, type PDFDocumentProxy } from './pdfjs';
import type { Within } from './pdf-cover';
import { emitUploadProgress, fileBaseName } from './progress';
import { clearImportTimings, recordStep, timed } from './timing';
import {
	COVERS_UPDATED_EVENT,
	type CoverResult,
	type FullRecord,
	type UploadOptions,
	type UploadProgressDetail,
	type UploadResult
} from './types';

const LOCAL_USER_ID = 'local-default';

/** Largest PDF the file store takes (inclusive). */
export const MAX_PDF_BYTES = 26_214_400;
/** Readers accept the "%PDF-" header anywhere in the first kilobyte. */
export const HEADER_WINDOW = 1024;

/** An import reads the text of its first pages only, and gives up on a PDF that takes too long to read. */
export const IMPORT_TEXT_BOUNDS: Required<TextBounds> = { maxPages: 1000, budgetMs: 8000 };

export const TOO_LARGE = 'file too large (max 25 MB)';
export const NOT_A_PDF = 'not a PDF file (no %PDF- header)';

interface ImportSetup {
	lookup?: Partial<LookupConfig>;
	now?: () => Date;
	/** The cover of the document the text is read from; null when none can be made. */
	coverOf: (doc: PDFDocumentProxy, within: Within) => Promise<CoverResult | null>;
}

const defaults: ImportSetup = {
	coverOf: async (doc, within) => (await import('./pdf-cover')).extractDocumentCover(doc, within)
};

// Pages 1 to 4 may make the cover: the text reader leaves what pdf.js made for them in place.
const COVER_PAGES = 4;
const setup: ImportSetup = { ...defaults };

/** Lets tests point the look-ups at stand-ins and stub the cover; returns the undo. */
export function configureImport(overrides: Partial<ImportSetup>): () => void {
	Object.assign(setup, overrides);
	return () => {
		for (const key of Object.keys(setup) as (keyof ImportSetup)[]) delete setup[key];
		Object.assign(setup, defaults);
	};
}

export { emitUploadProgress, fileBaseName };
export type { Within };

// ---------------------------------------------------------------- small rules

/** The file name without a final ".pdf" in any letter case. */
export function titleFromFileName(name: string): string {
	return name.replace(/\.pdf$/i, '');
}

/** The title itself up to 80 UTF-16 units, else its first 77 and "…"; a surrogate pair is never split. */
export function shortTitle(title: string): string {
	if (title.length <= 80) return title;
	let cut = 77;
	const last = title.charCodeAt(cut - 1);
	if (last >= 0xd800 && last <= 0xdbff) cut -= 1;
	return `${title.slice(0, cut)}…`;
}

export function doiValue(record: Pick<FullRecord, 'doi' | 'arxivId'>): string | null {
	if (record.doi) return record.doi;
	if (record.arxivId) return `arXiv:${record.arxivId}`;
	return null;
}

function hasPdfHeader(head: Uint8Array): boolean {
	const n = Math.min(head.length, HEADER_WINDOW) - 5;
	for (let i = 0; i <= n; i++) {
		if (
			head[i] === 0x25 &&
			head[i + 1] === 0x50 &&
			head[i + 2] === 0x44 &&
			head[i + 3] === 0x46 &&
			head[i + 4] === 0x2d
		) {
			return true;
		}
	}
	return false;
}

/** Why a file is refused before it is stored or read in, or null: by its size and its first bytes. */
export function intakeProblem(size: number, head: Uint8Array): string | null {
	if (size > MAX_PDF_BYTES) return TOO_LARGE;
	if (!hasPdfHeader(head)) return NOT_A_PDF;
	return null;
}

function cause(err: unknown): string {
	if (err instanceof Error) return err.message;
	return typeof err === 'string' ? err : String(err);
}

function failure(step: string, err: unknown): Error {
	return new Error(`${step}${cause(err)}`, { cause: err });
}

/** The folder itself when it still exists, else the top level. */
export async function targetFolder(folderId: string | null | undefined): Promise<string | null> {
	if (!folderId) return null;
	try {
		const found = await localDb
			.select({ id: folder.id })
			.from(folder)
			.where(and(eq(folder.id, folderId), eq(folder.userId, LOCAL_USER_ID)))
			.get();
		return found ? folderId : null;
	} catch (err) {
		console.warn('[upload] folder check failed:', err);
		return null;
	}
}

// ---------------------------------------------------------------- one file

async function deleteStored(key: string): Promise<void> {
	try {
		await invoke('paper_delete_file', { key });
	} catch (err) {
		console.warn('[upload] could not remove the stored file:', err);
	}
}

/** The cover, made beside the text: from a second opening of the document when there is one. */
function startCover(
	bounded: BoundedPdf & { doc: PDFDocumentProxy },
	second: Promise<PDFDocumentProxy | null>
): Promise<CoverResult | null> {
	const made = second.then((doc) => setup.coverOf(doc ?? bounded.doc, (w) => bounded.within(w)));
	return timed('cover', made).catch((err) => {
		console.warn('[upload] cover generation failed:', cause(err));
		return null;
	});
}

async function storeCover(paperId: string, made: Promise<CoverResult | null>): Promise<void> {
	try {
		const cover = await made;
		if (!cover) {
			console.info('[upload] no cover extracted');
			return;
		}
		await timed('cover-store', invoke('paper_store_cover', { paperId, bytes: cover.bytes }));
		console.info(`[upload] cover stored (${cover.kind}, ${cover.bytes.length} bytes)`);
		window.dispatchEvent(new CustomEvent(COVERS_UPDATED_EVENT));
	} catch (err) {
		console.warn('[upload] cover generation failed:', cause(err));
	}
}

/** Imports one PDF; throws an error whose message names the failed step. */
export async function uploadBytes(
	bytes: Uint8Array,
	fileName: string,
	options: UploadOptions = {}
): Promise<UploadResult> {
	const refused = intakeProblem(bytes.length, bytes.subarray(0, HEADER_WINDOW));
	if (refused) throw new Error(refused);
	console.info('[upload] starting, bytes=', bytes.length, 'filename=', fileName);
	// The worker starts while the file is being stored.
	prestartBoundedWorker().catch(() => {});
	clearImportTimings();
	const started = performance.now();
	const result = await importOne(bytes, fileName, options);
	recordStep('total', started);
	return result;
}

async function importOne(bytes: Uint8Array, fileName: string, options: UploadOptions): Promise<UploadResult> {
	let paperId: string;
	let key: string;
	try {
		[paperId, key] = await timed('store', invoke<[string, string]>('paper_store', { bytes }));
	} catch (err) {
		console.error('[upload] paper_store failed:', err);
		throw failure('paper_store: ', err);
	}
	console.info('[upload] stored paperId=', paperId, 'key=', key);

	// The document, in workers bounded in time, for both the text and the cover; closed once both are done.
	let bounded: BoundedPdf & { doc: PDFDocumentProxy };
	try {
		bounded = await timed('open', BoundedPdf.open(bytes, IMPORT_TEXT_BOUNDS.budgetMs));
	} catch (err) {
		console.error('[upload] extractPdfText failed:', err);
		await deleteStored(key);
		throw failure('extractPdfText: ', err);
	}
	// The same bytes opened in a second worker make the cover beside the text and help read it.
	const second =
		bounded.doc.numPages <= SECOND_READER_MAX_PAGES ? timed('second', bounded.addReader(bytes)) : Promise.resolve(null);
	const cover = startCover(bounded, second);
	// A long text is the longer work: the second worker reads pages from the start. A short one waits for
	// the cover, the longer work then.
	const long = wantsSecondReader(bounded.doc.numPages, IMPORT_TEXT_BOUNDS.maxPages);
	const helper = long
		? second
		: second.then(async (doc) => {
				await cover;
				return doc;
			});
	const reading = timed(
		'text',
		readBoundedText(bounded, { maxPages: IMPORT_TEXT_BOUNDS.maxPages, keepPages: COVER_PAGES, helper })
	);
	const closed = Promise.allSettled([cover, reading]).then(() => bounded.close());
	let text: string;
	try {
		const read = await reading;
		if (!read.complete) console.info(`[upload] text of pages 1-${read.pagesRead} of ${read.numPages} used`);
		text = read.text;
	} catch (err) {
		console.error('[upload] extractPdfText failed:', err);
		await closed;
		await deleteStored(key);
		throw failure('extractPdfText: ', err);
	}
	console.info('[upload] extracted text length=', text.length);

	const heuristicStart = performance.now();
	const heuristic = extractHeuristicMetadata(text, { now: setup.now });
	recordStep('heuristics', heuristicStart);
	console.info('[upload] heuristic metadata:', heuristic);

	let merged: FullRecord = heuristic;
	if (heuristic.arxivId && heuristic.title && heuristic.venue === 'arXiv') {
		console.info('[upload] using arxiv-fast metadata, skipping external lookup');
	} else {
		try {
			const outside = await timed('lookup', lookupExternalMetadata(heuristic, text, setup.lookup));
			if (outside) {
				merged = mergeMetadata(heuristic, outside);
				console.info('[upload] external metadata merged:', outside.title);
			}
		} catch (err) {
			console.warn('[upload] external metadata lookup failed:', err);
		}
	}

	const title = merged.title?.trim() ? merged.title : titleFromFileName(fileName);
	const insertStart = performance.now();
	try {
		await localDb.insert(paper).values({
			id: paperId,
			userId: LOCAL_USER_ID,
			folderId: options.folderId ?? null,
			title,
			shortTitle: shortTitle(title),
			authors: merged.authors ?? null,
			venue: merged.venue ?? null,
			year: merged.year ?? null,
			pages: null,
			doi: doiValue(merged),
			abstract: merged.abstract ?? null,
			pdfUrl: key,
			sections: null,
			sectionMap: null,
			extractionStatus: 'pending',
			isSample: false
		});
	} catch (err) {
		console.error('[upload] db.insert failed:', err);
		await deleteStored(key);
		throw failure('db.insert: ', err);
	}
	recordStep('insert', insertStart);
	console.info('[upload] inserted paper row');

	// The reference list and the assistant take the text from here instead of extracting it again.
	try {
		await timed('keep', keepPaperText(paperId, key, text));
	} catch (err) {
		console.warn('[upload] text not kept:', cause(err));
	}
	await storeCover(paperId, cover);
	return { paperId, title, sectionsFound: 0 };
}

// ---------------------------------------------------------------- batches

export interface BatchFailure {
	name: string;
	reason: string;
}

/** The "done" event, with the refused or failed files and why when there are any. */
export function doneDetail(total: number, ok: number, failures: BatchFailure[]): UploadProgressDetail {
	return failures.length ? { phase: 'done', total, ok, failures } : { phase: 'done', total, ok };
}

/** A picked file's bytes, read whole only once its size and first kilobyte show a PDF. */
export async function readPicked(path: string): Promise<Uint8Array> {
	const info = await fs.stat(path);
	if (!info.isFile) throw new Error(NOT_A_PDF);
	if (info.size > MAX_PDF_BYTES) throw new Error(TOO_LARGE);
	const refused = intakeProblem(info.size, await fs.readFileRange(path, 0, HEADER_WINDOW));
	if (refused) throw new Error(refused);
	return fs.readFile(path);
}

/** Asks for PDF files and imports each; the last success, or null. Never throws for a failed file. */
export async function pickAndUpload(options: UploadOptions = {}): Promise<UploadResult | null> {
	const { open } = dialog;
	// The PDF worker starts while the user chooses.
	prestartBoundedWorker().catch(() => {});
	const chosen = await open({ multiple: true, filters: [{ name: 'PDF', extensions: ['pdf'] }] });
	if (chosen === null || chosen === undefined) return null;
	const paths = Array.isArray(chosen) ? chosen : [chosen];
	if (paths.length === 0) return null;

	const names = paths.map(fileBaseName);
	const total = paths.length;
	emitUploadProgress({ phase: 'start', total, names });
	const folderId = await targetFolder(options.folderId);
	let ok = 0;
	let last: UploadResult | null = null;
	const failures: BatchFailure[] = [];
	for (let index = 0; index < total; index++) {
		const path = paths[index];
		emitUploadProgress({ phase: 'item', index, total, name: names[index] });
		try {
			const bytes = await readPicked(path);
			last = await uploadBytes(bytes, names[index], { folderId });
			ok += 1;
		} catch (err) {
			console.error('[pickAndUpload] failed for', path, err);
			failures.push({ name: names[index], reason: shownError(err, 'Import failed.') });
		}
	}
	emitUploadProgress(doneDetail(total, ok, failures));
	return last;
}
