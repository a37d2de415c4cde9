// Conversations about single figures: the explanation request, sending a question through askPaper
// without tools, stopping answers, and the window-wide store the conversations come back from.
import type { AiStreamEvent } from '../gateway';
import type { AskInput } from '../ask';
import type { FigureCrop } from './extract';

export interface FigureMessage {
	role: 'user' | 'assistant';
	content: string;
	/** The automatic explanation request: sent to the model, never shown. */
	hidden?: boolean;
}

/** A class, not a plain object, so a reactive thread holds this very handle and not a copy of it. */
export class StopHandle {
	stopped = false;
}

export interface FigureThread {
	messages: FigureMessage[];
	abort: StopHandle | null;
	streaming: boolean;
	error: string | null;
}

export type Ask = (input: AskInput) => AsyncIterable<AiStreamEvent>;

export const threadKey = (paperId: string, index: number): string => `${paperId}:${index}`;

export const kindWord = (f: Pick<FigureCrop, 'kind'>): string => (f.kind === 'table' ? 'Table' : 'Figure');

export function explainRequest(f: Pick<FigureCrop, 'kind' | 'num' | 'page' | 'caption'>): string {
	const k = `${kindWord(f)} ${f.num}`;
	const body = [
		`Please explain ${k} (on page ${f.page}) to me.`,
		'',
		'IMPORTANT — assume I have NOT read this paper and may not be familiar with the field. I am looking at this figure cold, in a "quick glance" mode. So:',
		'',
		"1. Start by briefly setting up what the paper is about and what problem it's trying to solve — just enough context for the figure to make sense.",
		'2. Then explain what the figure actually shows: what is on each axis, what the symbols / colors / curves represent, what the panels (A/B/C/...) are if there are panels.',
		'3. Then explain why this figure matters: what question does it answer, and what is the takeaway? What should I notice?',
		'4. Define any jargon, abbreviations, or domain-specific terms the figure uses (e.g. method names, model names, units). Treat me as a curious non-expert.',
		'5. Keep it grounded in the paper — do not invent results that are not actually in the paper.',
		'',
		'Use clear, plain language. Short paragraphs and bullet points are fine.'
	].join('\n');
	return f.caption ? `> ${k} caption: ${f.caption} (page ${f.page})\n\n${body}` : body;
}

export const newThread = (messages: FigureMessage[] = []): FigureThread => ({
	messages: messages.map((m) => ({ ...m })),
	abort: null,
	streaming: false,
	error: null
});

export const hasVisibleMessage = (t: Pick<FigureThread, 'messages'>): boolean => t.messages.some((m) => !m.hidden);

/** Errors that mean the user has to sign in. */
export const needsSignIn = (error: string): boolean =>
	error.startsWith('SIGNIN_REQUIRED') || /signed in|401/i.test(error);

/**
 * Sends a question in the thread and streams the answer into it. `thread` may be a reactive proxy: the
 * answer is changed through the thread's own list. Resolves when the answer ended or was stopped.
 */
export async function sendInThread(
	thread: FigureThread,
	paperId: string,
	text: string,
	hidden: boolean,
	ask: Ask,
	onEnd: () => void = () => {}
): Promise<void> {
	const content = text.trim();
	if (thread.streaming || content === '') return;
	thread.messages.push({ role: 'user', content, ...(hidden ? { hidden: true } : {}) });
	thread.messages.push({ role: 'assistant', content: '' });
	const answer = thread.messages[thread.messages.length - 1];
	thread.error = null;
	thread.streaming = true;
	const handle = new StopHandle();
	thread.abort = handle;
	const messages = thread.messages.slice(0, -1).map(({ role, content }) => ({ role, content }));
	try {
		for await (const piece of ask({ paperId, messages })) {
			if (handle.stopped) break;
			if (typeof piece === 'string') answer.content += piece;
		}
	} catch (err) {
		if (!handle.stopped) {
			thread.error = (err instanceof Error && err.message) || 'Network error';
			const at = thread.messages.indexOf(answer);
			if (answer.content === '' && at >= 0) thread.messages.splice(at, 1);
		}
	} finally {
		// A later send in the same thread owns the streaming state once this one was stopped.
		if (thread.abort === handle) {
			thread.abort = null;
			thread.streaming = false;
		}
		onEnd();
	}
}

/**
 * Stops the thread's running answer, keeping what arrived; its further pieces are ignored. An answer
 * that got nothing yet goes, and so does the hidden request it answered, so the figure can be explained
 * again as if it never was.
 */
export function stopThread(thread: FigureThread): boolean {
	if (!thread.abort) return false;
	thread.abort.stopped = true;
	thread.abort = null;
	thread.streaming = false;
	const last = thread.messages.length - 1;
	if (last >= 0 && thread.messages[last].role === 'assistant' && thread.messages[last].content === '') {
		const asked = thread.messages[last - 1];
		thread.messages.splice(asked?.role === 'user' && asked.hidden ? last - 1 : last);
	}
	return true;
}

type StoredThreads = Map<string, { messages: FigureMessage[] }>;

/** The conversations of the window's life, by thread key. */
export function threadStore(): StoredThreads {
	const w = globalThis as { __lumoraGlanceThreads?: StoredThreads };
	if (!(w.__lumoraGlanceThreads instanceof Map)) w.__lumoraGlanceThreads = new Map();
	return w.__lumoraGlanceThreads;
}

export function storeThread(key: string, thread: Pick<FigureThread, 'messages'>): void {
	threadStore().set(key, {
		messages: thread.messages.map(({ role, content, hidden }) => ({ role, content, ...(hidden ? { hidden } : {}) }))
	});
}

export const restoreThread = (key: string): FigureThread => newThread(threadStore().get(key)?.messages ?? []);
