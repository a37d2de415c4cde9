// A real headless host for the study tests, and small builders of papers, concepts and status rows.
import { startHost, type StdioHost } from '../support/host';
import { useHost } from '../support/core-mock';

export const USER = 'local-default';
export const OTHER = 'someone-else';

export interface Db {
	host: StdioHost;
	exec(sql: string, params?: unknown[]): Promise<unknown>;
	rows<T = unknown[]>(sql: string, params?: unknown[]): Promise<T[]>;
	one<T = unknown>(sql: string, params?: unknown[]): Promise<T>;
	paper(
		id: string,
		extra?: { user?: string; title?: string; short?: string | null; updatedAt?: number }
	): Promise<string>;
	concept(
		id: string,
		paperId: string,
		extra?: { slug?: string; term?: string; order?: number; createdAt?: number; occurrences?: number }
	): Promise<string>;
	status(
		conceptId: string,
		state: string,
		extra?: {
			user?: string;
			dueAt?: number | null;
			reps?: number;
			interval?: number;
			ease?: number;
			updatedAt?: number;
		}
	): Promise<void>;
	/** Empties the library between tests (concepts and status rows go with their papers). */
	reset(): Promise<void>;
	close(): Promise<void>;
}

export async function openDb(): Promise<Db> {
	const host = await startHost();
	useHost(host);
	const exec = (sql: string, params: unknown[] = []) => host.invoke('db_execute', { sql, params });
	const rows = <T>(sql: string, params: unknown[] = []) => host.invoke<T[]>('db_query', { sql, params });
	await exec(`insert into user (id, name, email) values (?, 'Other', 'other@example.test')`, [OTHER]);
	return {
		host,
		exec,
		rows,
		async one<T>(sql: string, params: unknown[] = []) {
			return ((await rows<unknown[]>(sql, params))[0]?.[0] ?? null) as T;
		},
		async paper(id, { user = USER, title = `Paper ${id}`, short = null, updatedAt = 1_700_000_000 } = {}) {
			await exec(`insert into paper (id, user_id, title, short_title, updated_at) values (?, ?, ?, ?, ?)`, [
				id,
				user,
				title,
				short,
				updatedAt
			]);
			return id;
		},
		async concept(
			id,
			paperId,
			{ slug = id, term = `Term ${id}`, order = 0, createdAt = 1_700_000_000, occurrences = 0 } = {}
		) {
			await exec(
				`insert into concept (id, paper_id, slug, term, short, long, importance, occurrences, order_idx, created_at)
				 values (?, ?, ?, ?, ?, ?, 'core', ?, ?, ?)`,
				[id, paperId, slug, term, `short ${id}`, `long ${id}`, occurrences, order, createdAt]
			);
			return id;
		},
		async status(
			conceptId,
			state,
			{ user = USER, dueAt = null, reps = 0, interval = 0, ease = 2.5, updatedAt = 1_700_000_000 } = {}
		) {
			await exec(
				`insert into concept_status (id, user_id, concept_id, state, ease_factor, interval_days, reps, due_at, updated_at)
				 values (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
				[`s-${user}-${conceptId}`, user, conceptId, state, ease, interval, reps, dueAt, updatedAt]
			);
		},
		async reset() {
			await exec(`delete from paper`);
		},
		async close() {
			useHost(null);
			await host.close();
		}
	};
}
