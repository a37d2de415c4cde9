// The interface's one way to the database: a query builder whose driver sends each statement to the
// host's SQL commands. No logging, no cache, no connection state: every awaited statement is one call.
import { drizzle } from 'drizzle-orm/sqlite-proxy';
import { invoke } from '$lib/shell';
import * as schema from './schema';
import { storableText } from './text';

export type DbMethod = 'run' | 'all' | 'values' | 'get';
export type Row = unknown[];

// A statement that writes the paper or user table (a user's deletion takes its papers along).
const PAPER_WRITE =
	/^\s*(?:insert(?:\s+or\s+\w+)?\s+into|replace\s+into|update(?:\s+or\s+\w+)?|delete\s+from)\s+"?(?:paper|user)"?(?![\w"])/i;
let paperWrites = 0;

/**
 * Counts the statements that may have changed a paper's row, counted when each starts and again when it
 * ends: a row read while the count stayed the same is still the stored one.
 */
export function paperWriteCount(): number {
	return paperWrites;
}

/** Driver callback: statements run for their effect go to db_execute, everything else to db_query. */
export async function dbClient(sql: string, params: unknown[], method: DbMethod): Promise<{ rows: any }> {
	// Every text the user typed reaches the database here.
	params = params.map((p) => (typeof p === 'string' ? storableText(p) : p));
	if (PAPER_WRITE.test(sql)) {
		paperWrites++;
		try {
			return await send(sql, params, method);
		} finally {
			paperWrites++;
		}
	}
	return send(sql, params, method);
}

async function send(sql: string, params: unknown[], method: DbMethod): Promise<{ rows: any }> {
	if (method === 'run') {
		await invoke('db_execute', { sql, params });
		return { rows: [] };
	}
	const rows = await invoke<Row[]>('db_query', { sql, params });
	// A single-row fetch hands the builder that row itself, or nothing.
	if (method === 'get') return { rows: rows[0] };
	return { rows };
}

export const localDb = drizzle(dbClient, { schema });

export type LocalDb = typeof localDb;
