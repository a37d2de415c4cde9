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
export { default as AskPanel } from './AskPanel.svelte';
export { default as AskPlug } from './AskPlug.svelte';
export { default as ChatThread } from './ChatThread.svelte';
export { runHighlightTool, MAX_PASSAGES } from './highlight-tool';
export { renderAnswer } from './markdown';
export type { ContextRecord, ThreadMessage } from './history';
