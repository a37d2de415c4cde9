// Loads of the app layout and the paper layout: every read goes through the database client.
import { and, asc, eq } from 'drizzle-orm';
import {
	concept,
	conceptStatus,
	LOCAL_USER_ID,
	localDb,
	paper,
	placeholderPaper,
	resolvePdfUrl,
	type AppLayoutData,
	type ConceptItem,
	type ConceptState,
	type PaperLayoutData
} from '$lib/data';
import { ensureSampleSeeded, listFolders, listPaperSummaries } from '$lib/library';
import { settings } from '$lib/shell';
import { countDueCards } from '$lib/study';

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
