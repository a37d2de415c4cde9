// Covers that are missing (the built-in sample, papers whose cover failed at import) are made later, at
// most 50 per run; a new cover extractor makes them all again. Papers that gave no cover are remembered
// and not tried again until the extractor changes.
import {
	COVER_BACKFILL_FAILED_KEY,
	COVER_EXTRACTOR_VERSION_KEY,
	invoke,
	storageGet,
	storageRemove,
	storageSet
} from '$lib/shell';
import { readPaperPdf } from '$lib/data';
import { extractPdfCover } from './pdf-cover';
import type { BackfillPaper, CoverBackfillResult, CoverResult } from './types';

export const coverExtractorVersion = 'v7-wasm-and-fullpage-skip';
export const coverBackfillLimit = 50;

function readFailed(): string[] {
	try {
		const v = JSON.parse(storageGet(COVER_BACKFILL_FAILED_KEY) ?? '[]');
		return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
	} catch {
		return [];
	}
}

function addFailed(id: string): void {
	const list = readFailed();
	if (!list.includes(id)) list.push(id);
	storageSet(COVER_BACKFILL_FAILED_KEY, JSON.stringify(list));
}

function message(err: unknown): unknown {
	return err instanceof Error ? err.message : err;
}

/** A paper's PDF: the built-in sample from the app's own files, anything else from the file store. */
export const loadPdfBytes = readPaperPdf;

export interface BackfillDeps {
	extract: (bytes: Uint8Array) => Promise<CoverResult | null>;
}

export async function backfillCovers(
	papers: readonly BackfillPaper[],
	loader: (pdfUrl: string) => Promise<Uint8Array>,
	deps: BackfillDeps = { extract: extractPdfCover }
): Promise<CoverBackfillResult> {
	let failed = new Set(readFailed());
	const versionChanged = storageGet(COVER_EXTRACTOR_VERSION_KEY) !== coverExtractorVersion;
	if (versionChanged) {
		storageRemove(COVER_BACKFILL_FAILED_KEY);
		failed = new Set();
	}

	let tried = 0;
	let ok = 0;
	for (const paper of papers) {
		if (tried >= coverBackfillLimit) break;
		if (!paper.pdfUrl || failed.has(paper.id)) continue;
		if (!versionChanged) {
			let existing = '';
			try {
				existing = await invoke<string>('paper_cover_path', { paperId: paper.id });
			} catch {
				existing = '';
			}
			if (existing) continue;
		}
		tried += 1;
		try {
			const cover = await deps.extract(await loader(paper.pdfUrl));
			if (cover) {
				await invoke('paper_store_cover', { paperId: paper.id, bytes: cover.bytes });
				ok += 1;
			} else {
				addFailed(paper.id);
			}
		} catch (err) {
			console.warn('[cover-backfill] failed for', paper.id, message(err));
			addFailed(paper.id);
		}
		// Let the page breathe between papers.
		await new Promise((r) => setTimeout(r, 0));
	}
	if (versionChanged) storageSet(COVER_EXTRACTOR_VERSION_KEY, coverExtractorVersion);
	return { tried, ok };
}
