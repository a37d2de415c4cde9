// Cards due for review: the local user's flashcarded concepts whose due time has come or was never set.
import { and, eq, isNull, lte, or, sql } from 'drizzle-orm';
import { concept, conceptStatus, LOCAL_USER_ID, localDb, paper } from '$lib/data';

export async function countDueCards(nowMs = Date.now()): Promise<number> {
	const now = new Date(Math.floor(nowMs / 1000) * 1000);
	const rows = await localDb
		.select({ n: sql<number>`count(*)`.mapWith(Number) })
		.from(concept)
		.innerJoin(conceptStatus, and(eq(conceptStatus.conceptId, concept.id), eq(conceptStatus.userId, LOCAL_USER_ID)))
		.innerJoin(paper, eq(paper.id, concept.paperId))
		.where(
			and(
				eq(paper.userId, LOCAL_USER_ID),
				eq(conceptStatus.state, 'flashcarded'),
				or(isNull(conceptStatus.dueAt), lte(conceptStatus.dueAt, now))
			)
		);
	return rows[0]?.n ?? 0;
}
