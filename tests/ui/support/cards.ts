// Concepts with a study state, written straight through the host for the query tests.
import type { StdioHost } from './host';

export const USER = 'local-default';
export const OTHER = 'someone-else';

/** `card(owner, statusUser, state, dueAt)`: a concept on `owner`'s paper with a state row of `statusUser`. */
export function cardWriter(host: StdioHost) {
	const exec = (sql: string, params: unknown[] = []) => host.invoke('db_execute', { sql, params });
	let n = 0;
	return async function card(owner: string, statusUser: string, state: string, dueAt: number | null) {
		n += 1;
		await exec(`insert or ignore into paper (id, user_id, title) values (?, ?, 'P')`, [`paper-${owner}`, owner]);
		await exec(
			`insert into concept (id, paper_id, slug, term, short, long, importance) values (?, ?, ?, 't', 's', 'l', 'core')`,
			[`c${n}`, `paper-${owner}`, `slug-${n}`]
		);
		await exec(`insert into concept_status (id, user_id, concept_id, state, due_at) values (?, ?, ?, ?, ?)`, [
			`s${n}`,
			statusUser,
			`c${n}`,
			state,
			dueAt
		]);
	};
}
