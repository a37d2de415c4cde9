// Text as the database can take it.

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** A lone UTF-16 surrogate (a broken paste) cannot be encoded, so it becomes U+FFFD. */
export const storableText = (text: string): string => text.replace(LONE_SURROGATE, '\uFFFD');

/** What the page shows for a failed statement: its SQL and parameters stay in the log. */
export const DATABASE_FAILED = 'The library could not be read or saved. Please try again.';

const isDatabaseError = (err: unknown): boolean =>
	err instanceof Error && (err.message.startsWith('Failed query: ') || err.message.includes(': Failed query: '));

/** The message of an error for the page: its own text, or a plain one for a database failure. */
export function shownError(err: unknown, fallback: string): string {
	if (isDatabaseError(err)) {
		console.error('database error', err);
		return DATABASE_FAILED;
	}
	const text = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
	return text || fallback;
}
