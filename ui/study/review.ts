// Loads of the two review routes: the due queue in its fixed order and the deck count, with one `now`.
import { error } from '@sveltejs/kit';
import { and, eq } from 'drizzle-orm';
import { concept, conceptStatus, localDb, LOCAL_USER_ID, paper } from './deps';
import { deckTotal, isDue, ownStatus, queueOrder } from './due';

export interface DueCard {
	id: string;
	slug: string;
	term: string;
	short: string;
	long: string;
	occurrences: number;
	dueAt: Date | null;
	intervalDays: number;
	paperId?: string;
	paperTitle?: string | null;
	paperFullTitle?: string;
}

export interface ReviewData {
	dueCards: DueCard[];
	deckTotal: number;
}

const cardFields = {
	id: concept.id,
	slug: concept.slug,
	term: concept.term,
	short: concept.short,
	long: concept.long,
	occurrences: concept.occurrences,
	dueAt: conceptStatus.dueAt,
	intervalDays: conceptStatus.intervalDays
};

export async function loadPaperReview(paperId: string, nowMs = Date.now()): Promise<ReviewData> {
	const owner = await localDb
		.select({ id: paper.id })
		.from(paper)
		.where(and(eq(paper.id, paperId), eq(paper.userId, LOCAL_USER_ID)))
		.limit(1);
	if (owner.length === 0) error(404, 'Paper not found');
	const dueCards = await localDb
		.select(cardFields)
		.from(concept)
		.innerJoin(conceptStatus, ownStatus)
		.where(and(eq(concept.paperId, paperId), isDue(nowMs)))
		.orderBy(queueOrder);
	return { dueCards, deckTotal: await deckTotal({ paperId }) };
}

export async function loadLibraryReview(nowMs = Date.now()): Promise<ReviewData> {
	const dueCards = await localDb
		.select({ ...cardFields, paperId: paper.id, paperTitle: paper.shortTitle, paperFullTitle: paper.title })
		.from(concept)
		.innerJoin(conceptStatus, ownStatus)
		.innerJoin(paper, eq(paper.id, concept.paperId))
		.where(and(eq(paper.userId, LOCAL_USER_ID), isDue(nowMs)))
		.orderBy(queueOrder);
	return { dueCards, deckTotal: await deckTotal('library') };
}
