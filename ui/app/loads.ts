// Loads of the app layout and the paper layout: every read goes through the database client.
import { and, asc, desc, eq, sql } from 'drizzle-orm';
import { localDb } from '$lib/data/db';
import { concept, conceptStatus, folder, paper } from '$lib/data/schema';
import { seedSamplePaper } from '$lib/import/sample';
import { countDueCards } from '$lib/study';
import { convertFileSrc, invoke } from '$lib/shell/core';
import { settings } from '$lib/app/settings';
import { isBuiltinAssetPath } from '$lib/app/asset-path';
import {
	LOCAL_USER_ID,
	placeholderPaper,
	type AppLayoutData,
	type ConceptItem,
	type ConceptState,
	type FolderRow,
	type PaperLayoutData,
	type PaperSummary
} from '$lib/app/records';

export const SAMPLE_SEEDED_KEY = 'lumora:sample-seeded';

function readFlag(): string | null {
	try {
		return localStorage.getItem(SAMPLE_SEEDED_KEY);
	} catch {
		return null;
	}
}

// Loads that overlap share one seeding; a failed one leaves the flag unset so the next load retries.
let seeding: Promise<void> | null = null;

export function ensureSampleSeeded(): Promise<void> {
	if (readFlag() === '1') return Promise.resolve();
	seeding ??= (async () => {
		try {
			await seedSamplePaper(localDb, LOCAL_USER_ID);
			try {
				localStorage.setItem(SAMPLE_SEEDED_KEY, '1');
			} catch {
				// Without storage the seeding's own look-up keeps it from inserting twice.
			}
		} finally {
			seeding = null;
		}
	})();
	return seeding;
}

export async function listPaperSummaries(): Promise<PaperSummary[]> {
	const rows = await localDb
		.select({
			id: paper.id,
			title: paper.title,
			shortTitle: paper.shortTitle,
			venue: paper.venue,
			year: paper.year,
			pages: paper.pages,
			updatedAt: paper.updatedAt,
			isSample: paper.isSample,
			folderId: paper.folderId,
			pdfUrl: paper.pdfUrl,
			total: sql<number>`count(distinct ${concept.id})`.mapWith(Number),
			known: sql<number>`count(distinct ${conceptStatus.id}) filter (where ${conceptStatus.state} in ('known', 'know-after-all'))`.mapWith(
				Number
			),
			carded: sql<number>`count(distinct ${conceptStatus.id}) filter (where ${conceptStatus.state} = 'flashcarded')`.mapWith(
				Number
			)
		})
		.from(paper)
		.leftJoin(concept, eq(concept.paperId, paper.id))
		.leftJoin(conceptStatus, and(eq(conceptStatus.conceptId, concept.id), eq(conceptStatus.userId, LOCAL_USER_ID)))
		.where(eq(paper.userId, LOCAL_USER_ID))
		.groupBy(paper.id)
		.orderBy(desc(paper.updatedAt));
	return rows.map((r) => ({
		id: r.id,
		title: r.title,
		shortTitle: r.shortTitle ?? null,
		venue: r.venue ?? null,
		year: r.year ?? null,
		pages: r.pages ?? null,
		updatedAt: r.updatedAt as Date,
		isSample: r.isSample === true,
		folderId: r.folderId ?? null,
		pdfUrl: r.pdfUrl ?? null,
		total: r.total ?? 0,
		known: r.known ?? 0,
		carded: r.carded ?? 0
	}));
}

// The one due rule of the study feature, over the whole library.
export { countDueCards };

export async function listFolders(): Promise<FolderRow[]> {
	const rows = await localDb.select().from(folder).where(eq(folder.userId, LOCAL_USER_ID));
	return rows as FolderRow[];
}

export async function loadAppLayout(): Promise<AppLayoutData> {
	await ensureSampleSeeded();
	const papers = await listPaperSummaries();
	const dueToday = await countDueCards();
	const folders = await listFolders();
	return {
		user: { id: LOCAL_USER_ID, name: 'You', email: settings.localUserEmail },
		papers,
		folders,
		dueToday
	};
}

/** The address the reader loads a paper's PDF from, or null when there is none. */
export async function resolvePdfUrl(pdfUrl: string | null): Promise<string | null> {
	if (!pdfUrl) return null;
	if (isBuiltinAssetPath(pdfUrl)) return pdfUrl;
	if (pdfUrl.startsWith('/')) return null;
	try {
		const path = await invoke<string>('paper_path', { key: pdfUrl });
		return convertFileSrc(path);
	} catch (err) {
		console.error('[paper] could not resolve PDF path', pdfUrl, err);
		return null;
	}
}

export async function loadPaperLayout(paperId: string): Promise<PaperLayoutData> {
	const rows = await localDb
		.select()
		.from(paper)
		.where(and(eq(paper.id, paperId), eq(paper.userId, LOCAL_USER_ID)))
		.limit(1);
	const row = rows[0];
	if (!row) return { paper: placeholderPaper(paperId), concepts: [] };

	const conceptRows = await localDb
		.select({
			id: concept.id,
			slug: concept.slug,
			term: concept.term,
			short: concept.short,
			long: concept.long,
			importance: concept.importance,
			occurrences: concept.occurrences,
			state: conceptStatus.state
		})
		.from(concept)
		.leftJoin(conceptStatus, and(eq(conceptStatus.conceptId, concept.id), eq(conceptStatus.userId, LOCAL_USER_ID)))
		.where(eq(concept.paperId, row.id))
		.orderBy(asc(concept.orderIdx));

	const concepts: ConceptItem[] = conceptRows.map((c) => ({
		id: c.id,
		slug: c.slug,
		term: c.term,
		short: c.short,
		long: c.long,
		importance: c.importance as ConceptItem['importance'],
		occurrences: c.occurrences ?? 0,
		state: ((c.state as ConceptState | null) ?? 'untouched') as ConceptState
	}));

	return {
		paper: {
			id: row.id,
			title: row.title,
			shortTitle: row.shortTitle ?? null,
			authors: row.authors ?? null,
			venue: row.venue ?? null,
			year: row.year ?? null,
			pages: row.pages ?? null,
			doi: row.doi ?? null,
			abstract: row.abstract ?? null,
			pdfUrl: await resolvePdfUrl(row.pdfUrl ?? null),
			sections: Array.isArray(row.sections) ? row.sections : [],
			extractionStatus: row.extractionStatus,
			sectionMap: Array.isArray(row.sectionMap) ? row.sectionMap : [],
			isSample: row.isSample === true
		},
		concepts
	};
}
