// The stored conversation of each paper, one row per question or answer.
import { and, asc, eq, sql } from 'drizzle-orm';
import { chatMessage, LOCAL_USER_ID, localDb } from '$lib/data';
import type { AiMessage } from './gateway';
import type { ToolFooter } from './turns';

export type ChatRole = AiMessage['role'];

export interface ContextRecord {
	text: string;
	page: number | null;
}

export interface ThreadMessage {
	id?: string;
	role: ChatRole;
	content: string;
	toolFooters?: ToolFooter[];
	attachedContext?: ContextRecord | null;
}

export async function listMessages(paperId: string): Promise<ThreadMessage[]> {
	const rows = await localDb
		.select()
		.from(chatMessage)
		.where(and(eq(chatMessage.paperId, paperId), eq(chatMessage.userId, LOCAL_USER_ID)))
		// A question and its answer are often stored in the same second: ties keep insertion order.
		.orderBy(asc(chatMessage.createdAt), sql`rowid`);
	return rows.map((r) => {
		const m: ThreadMessage = { id: r.id, role: r.role as ChatRole, content: r.content };
		if (r.toolFooters != null) m.toolFooters = r.toolFooters as ToolFooter[];
		return m;
	});
}

export async function appendMessage(
	paperId: string,
	message: { id?: string; role: ChatRole; content: string; toolFooters?: ToolFooter[] | null }
): Promise<string> {
	const id = message.id ?? crypto.randomUUID();
	await localDb.insert(chatMessage).values({
		id,
		userId: LOCAL_USER_ID,
		paperId,
		role: message.role,
		content: message.content,
		toolFooters: message.toolFooters ?? null,
		createdAt: new Date(Math.floor(Date.now() / 1000) * 1000)
	});
	return id;
}

export async function updateMessage(
	id: string,
	change: { content?: string; toolFooters?: ToolFooter[] | null }
): Promise<void> {
	const set: { content?: string; toolFooters?: ToolFooter[] | null } = {};
	if (change.content !== undefined) set.content = change.content;
	if (change.toolFooters !== undefined) set.toolFooters = change.toolFooters;
	if (Object.keys(set).length === 0) return;
	await localDb.update(chatMessage).set(set).where(eq(chatMessage.id, id));
}

export async function clearMessages(paperId: string): Promise<void> {
	await localDb.delete(chatMessage).where(and(eq(chatMessage.paperId, paperId), eq(chatMessage.userId, LOCAL_USER_ID)));
}

/** The question as stored: the attached passage quoted above it. */
export function storedQuestion(question: string, context: ContextRecord | null): string {
	const q = question.trim();
	if (!context) return q;
	const page = context.page != null ? ` (page ${context.page})` : '';
	return `> ${context.text.trim()}${page}\n\n${q}`;
}

/** A question that begins with a quote: the quote (up to the first blank line) and the rest. */
export function splitQuote(content: string): { quote: string; rest: string } | null {
	const m = /^>\s+([\s\S]*?)(?:\n\s*\n([\s\S]*))?$/.exec(content);
	if (!m) return null;
	return { quote: m[1], rest: m[2] ?? '' };
}
