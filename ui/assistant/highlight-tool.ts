// The highlight tool the model may call: each quoted passage is found in the PDF and becomes a highlight.
import type { ReaderViewer } from '$lib/reader';
import type { AnnotationStore } from '$lib/reader';
import { HIGHLIGHT_TOOL_NAME } from './ask';
import type { ToolFooter } from './turns';

/** A model's call is bounded before the PDF is searched. */
export const MAX_PASSAGES = 20;
export const MAX_SNIPPET_CHARS = 1000;

export interface ToolCall {
	name: string;
	input: unknown;
}

type Viewer = Pick<ReaderViewer, 'findSnippetRects' | 'scrollToPagePoint'>;
type Notes = Pick<AnnotationStore, 'create'>;

const cut = (s: string, ellipsis: boolean) => (s.length > 40 ? s.slice(0, 40) + (ellipsis ? '…' : '') : s);

export async function runHighlightTool(
	call: ToolCall,
	{ pdfViewer, notes }: { pdfViewer: Viewer | null; notes: Notes }
): Promise<Exclude<ToolFooter, string>> {
	if (call.name !== HIGHLIGHT_TOOL_NAME) return { summary: 'Unknown tool: ' + call.name };
	const raw = (call.input as { passages?: unknown } | null)?.passages;
	const passages = Array.isArray(raw) ? raw.slice(0, MAX_PASSAGES) : [];
	if (passages.length === 0) return { summary: 'No passages to highlight.' };
	if (!pdfViewer) return { summary: 'PDF not ready.' };

	const made: { id: string; page: number }[] = [];
	const misses: string[] = [];
	for (const p of passages as { snippet?: unknown; reason?: unknown }[]) {
		const snippet = typeof p?.snippet === 'string' ? p.snippet.trim() : '';
		const reason = typeof p?.reason === 'string' ? p.reason.trim() : '';
		if (!snippet) continue;
		const found = snippet.length <= MAX_SNIPPET_CHARS ? await pdfViewer.findSnippetRects(snippet) : null;
		if (!found) {
			misses.push(cut(snippet, true));
			continue;
		}
		try {
			const row = await notes.create('highlight', found.page, { rects: found.rects, text: snippet, body: reason });
			made.push({ id: row.id, page: found.page });
		} catch (err) {
			console.error('failed to create highlight', err);
			misses.push(cut(snippet, false));
		}
	}

	const perPage = new Map<number, number>();
	const targets = made.map(({ id, page }) => {
		const k = (perPage.get(page) ?? 0) + 1;
		perPage.set(page, k);
		return { id, label: k === 1 ? `Page ${page}` : `Page ${page} (${k})` };
	});
	if (made.length > 0) pdfViewer.scrollToPagePoint(made[0].page, 0);

	const n = passages.length;
	const u = made.length;
	let summary: string;
	if (u === 0) summary = `Highlighted 0 of ${n} — couldn't locate any snippets in the PDF.`;
	else if (misses.length === 0) summary = u === 1 ? 'Highlighted 1 passage.' : `Highlighted ${u} passages.`;
	else
		summary = `Highlighted ${u} of ${n}. Couldn't locate: ${misses.slice(0, 2).join('; ')}${misses.length > 2 ? '…' : ''}`;
	return { summary, targets };
}
