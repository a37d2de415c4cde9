// "Quick summary" of a cited reference: the assistant says what the cited work is about and why
// the paper cites it at this place.
import { askPaper } from '$lib/assistant';
import type { LookupState } from './lookup';
import type { ReferenceEntry } from './types';

export interface SummaryState {
	text: string;
	streaming: boolean;
	error: string | null;
}

export const emptySummary = (): SummaryState => ({ text: '', streaming: false, error: null });

function referenceLines(entry: ReferenceEntry, state: LookupState | undefined): string[] {
	if (!state || state === 'loading') return [`Raw bibliography entry text: ${entry.text}`];
	const lines = [`Cited paper title: ${state.title}`];
	if (state.authors.length) lines.push(`Authors: ${state.authors.join(', ')}`);
	if (state.venue) lines.push(`Venue: ${state.venue}`);
	if (state.year !== null) lines.push(`Year: ${state.year}`);
	if (state.abstract) lines.push(`Abstract: ${state.abstract}`);
	return lines;
}

export function summaryPrompt(
	key: string,
	entry: ReferenceEntry,
	state: LookupState | undefined,
	context: string
): string {
	return [
		`I'm reading a paper and I just clicked on a citation marked [${key}].`,
		'',
		'Reference being cited:',
		...referenceLines(entry, state),
		...(context.trim() ? ['', 'Surrounding paragraph where the citation appears:', `"${context}"`] : ['']),
		'',
		'Please give me TWO short sections in plain prose (no headers, no bullets):',
		'(1) **What this reference is about** — 1–2 sentences summarising the cited paper.',
		'(2) **Why it is cited here** — 1–2 sentences explaining what the surrounding text is using this reference for. If the surrounding paragraph is missing, say so and just give (1).',
		'',
		"Be brief — total reply under 80 words. Don't repeat the title back; treat the reader as already glancing at it."
	].join('\n');
}

function failureText(err: unknown): string {
	const message = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
	return message || 'Network error';
}

/**
 * Streams the summary into `summary` (a popover's state for one entry). Nothing happens while one
 * is already streaming. A failure keeps what arrived and sets the error.
 */
export async function quickSummary(summary: SummaryState, paperId: string, request: string): Promise<void> {
	if (summary.streaming) return;
	summary.text = '';
	summary.streaming = true;
	summary.error = null;
	try {
		for await (const piece of askPaper({ paperId, messages: [{ role: 'user', content: request }] })) {
			if (typeof piece === 'string') summary.text += piece;
		}
	} catch (err) {
		summary.error = failureText(err);
	} finally {
		summary.streaming = false;
	}
}
