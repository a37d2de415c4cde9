// The conversation as the gateway gets it: no empty turns, never two turns of one role in a row.
import type { AiMessage } from './gateway';

/** What a tool call left under an answer: a line of text, or a summary with jump targets. */
export type ToolFooter = string | { summary: string; targets?: { id: string; label: string }[] };

export interface StoredTurn {
	role: AiMessage['role'];
	content: string;
	toolFooters?: ToolFooter[] | null;
}

/** An answer that is only a tool call goes out as its footers' text. */
export function turnText(turn: StoredTurn): string {
	if (turn.content.trim() !== '' || !turn.toolFooters?.length) return turn.content;
	return turn.toolFooters.map((f) => (typeof f === 'string' ? f : f.summary)).join('\n');
}

/**
 * A question whose answer failed leaves two questions in a row; the gateway refuses that, so
 * consecutive turns of one role are joined, and empty ones left out.
 */
export function mergeTurns(turns: StoredTurn[]): AiMessage[] {
	const out: AiMessage[] = [];
	for (const turn of turns) {
		const content = turnText(turn);
		if (content.trim() === '') continue;
		const last = out.at(-1);
		if (last && last.role === turn.role) last.content += '\n\n' + content;
		else out.push({ role: turn.role, content });
	}
	return out;
}
