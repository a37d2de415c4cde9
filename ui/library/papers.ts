// The local user's papers, with their concept counts, and folders.
import { and, desc, eq, sql } from 'drizzle-orm';
import {
	concept,
	conceptStatus,
	folder,
	LOCAL_USER_ID,
	localDb,
	paper,
	type FolderRow,
	type PaperSummary
} from '$lib/data';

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
			known:
				sql<number>`count(distinct ${conceptStatus.id}) filter (where ${conceptStatus.state} in ('known', 'know-after-all'))`.mapWith(
					Number
				),
			carded:
				sql<number>`count(distinct ${conceptStatus.id}) filter (where ${conceptStatus.state} = 'flashcarded')`.mapWith(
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

export async function listFolders(): Promise<FolderRow[]> {
	const rows = await localDb.select().from(folder).where(eq(folder.userId, LOCAL_USER_ID));
	return rows as FolderRow[];
}
