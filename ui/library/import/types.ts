// Records shared by the import pipeline, the metadata readers and their callers.

/** Bibliographic metadata of one work; a missing field counts as null. */
export interface BibliographicRecord {
	title?: string | null;
	authors?: string | null;
	venue?: string | null;
	year?: number | null;
	abstract?: string | null;
	/** Bare DOI ("10." and the rest), no resolver prefix. */
	doi?: string | null;
	/** Four digits "." four or five digits, without version. */
	arxivId?: string | null;
	/** Relevance score, on fuzzy search hits only. */
	score?: number;
}

/** A record with all seven fields present. */
export interface FullRecord extends BibliographicRecord {
	title: string | null;
	authors: string | null;
	venue: string | null;
	year: number | null;
	abstract: string | null;
	doi: string | null;
	arxivId: string | null;
}

export const RECORD_FIELDS = ['title', 'authors', 'venue', 'year', 'abstract', 'doi', 'arxivId'] as const;
export type RecordField = (typeof RECORD_FIELDS)[number];

export function emptyRecord(): FullRecord {
	return { title: null, authors: null, venue: null, year: null, abstract: null, doi: null, arxivId: null };
}

export interface UploadOptions {
	/** Folder that receives the papers; null is the top level. */
	folderId?: string | null;
}

export interface UploadResult {
	paperId: string;
	title: string;
	sectionsFound: number;
}

export type UploadProgressDetail =
	| { phase: 'start'; total: number; names: string[] }
	| { phase: 'item'; index: number; total: number; name: string }
	| { phase: 'done'; total: number; ok: number; failures?: { name: string; reason: string }[] };

export interface CoverResult {
	/** PNG, 560 px wide, at most 800 px high. */
	bytes: Uint8Array;
	kind: 'figure' | 'page';
}

export interface CoverBackfillResult {
	tried: number;
	ok: number;
}

export interface BackfillPaper {
	id: string;
	pdfUrl: string | null;
}

export const UPLOAD_PROGRESS_EVENT = 'lumora:upload-progress';
export const COVERS_UPDATED_EVENT = 'lumora:covers-updated';
export const FILE_DRAG_OVER_EVENT = 'lumora:file-drag-over';
export const FILE_DRAG_LEAVE_EVENT = 'lumora:file-drag-leave';
