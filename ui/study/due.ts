// The one due rule: a concept is due when the local user's status row puts it in the deck and its due time
// is absent or has come. Every count and queue of due cards is built from these pieces.
import { and, eq, isNull, lte, or, sql, type SQL } from 'drizzle-orm';
import { concept, conceptStatus, localDb, LOCAL_USER_ID, paper } from './deps';

/** One paper's concepts, or every concept on the local user's papers. */
export type DeckScope = { paperId: string } | 'library';

/** Join condition of a concept with the local user's status row. */
export const ownStatus: SQL = and(eq(conceptStatus.conceptId, concept.id), eq(conceptStatus.userId, LOCAL_USER_ID))!;

export const inDeck: SQL = eq(conceptStatus.state, 'flashcarded');

/** Due at `nowMs`, compared in whole seconds. */
export function isDue(nowMs: number): SQL {
	const now = new Date(Math.floor(nowMs / 1000) * 1000);
	return and(inDeck, or(isNull(conceptStatus.dueAt), lte(conceptStatus.dueAt, now)))!;
}

/** Scheduled cards by due time, never-reviewed cards after them. */
export const queueOrder: SQL = sql`${conceptStatus.dueAt} asc nulls last`;

const countField = { n: sql<number>`count(*)`.mapWith(Number) };

async function countWhere(scope: DeckScope, cond: SQL): Promise<number> {
	const rows =
		scope === 'library'
			? await localDb
					.select(countField)
					.from(concept)
					.innerJoin(conceptStatus, ownStatus)
					.innerJoin(paper, eq(paper.id, concept.paperId))
					.where(and(eq(paper.userId, LOCAL_USER_ID), cond))
			: await localDb
					.select(countField)
					.from(concept)
					.innerJoin(conceptStatus, ownStatus)
					.where(and(eq(concept.paperId, scope.paperId), cond));
	return rows[0]?.n ?? 0;
}

export const countDue = (scope: DeckScope, nowMs = Date.now()): Promise<number> => countWhere(scope, isDue(nowMs));

/** Cards in the deck, due or not. */
export const deckTotal = (scope: DeckScope): Promise<number> => countWhere(scope, inDeck);

/** The due count the app layout shows: the whole library. */
export const countDueCards = (nowMs = Date.now()): Promise<number> => countDue('library', nowMs);
