// The AI assistant: the gateway client and the requests that ask about a paper or draft a concept.
export {
	converseOnce,
	converseStream,
	SIGNIN_REQUIRED,
	type AiMessage,
	type AiRequest,
	type AiStreamEvent,
	type AiTool,
	type AiToolEvent,
	type SystemBlock
} from './gateway';
export {
	askPaper,
	draftConcept,
	HIGHLIGHT_TOOL,
	HIGHLIGHT_TOOL_NAME,
	type AskInput,
	type ConceptDraft,
	type Importance
} from './ask';
export { loadPaperText, type TextExtractor } from './paper-text';
export { mergeTurns, turnText, type StoredTurn, type ToolFooter } from './turns';
/** The answer renderer (marked and DOMPurify), loaded on first use: `renderAnswer` gives sanitised HTML, `openAnswerLink` opens a clicked link in the system browser. */
export const loadAnswerRenderer = (): Promise<typeof import('./markdown')> => import('./markdown');
// Quick Glance: a paper's figures and tables, zoomed and asked about one at a time.
export { default as QuickGlanceDialog } from './glance/QuickGlanceDialog.svelte';
export { default as FigureZoomViewer } from './glance/FigureZoomViewer.svelte';
export { default as FigureChat } from './glance/FigureChat.svelte';
export { mountQuickGlance, openQuickGlance, type QuickGlanceHandle } from './glance/mount.svelte';
export type { GlancePaper } from './glance/figures';
export type { FigureCrop } from './glance/extract';
export { exposeGlanceForTests } from './glance/test-hooks';

/** The captioned figures and tables of a PDF as PNG crops; loads the finder on first use. */
export async function extractFigures(bytes: Uint8Array): Promise<import('./glance/extract').FigureCrop[]> {
	return (await import('./glance/extract')).extractFigures(bytes);
}
// The Ask panel of the reader: the conversation about the open paper.
export { default as AskPanel } from './AskPanel.svelte';
export { default as AskPlug } from './AskPlug.svelte';
export { default as ChatThread } from './ChatThread.svelte';
export { runHighlightTool, MAX_PASSAGES } from './highlight-tool';
export type { ContextRecord, ThreadMessage } from './history';
