// Questions about a paper and concept drafts, as requests to the AI gateway.
import { and, eq } from 'drizzle-orm';
import { measuredAsync } from '$lib/components';
import { LOCAL_USER_ID, localDb, paper, paperWriteCount } from '$lib/data';
import { converseOnce, converseStream, type AiStreamEvent, type AiTool, type Limits } from './gateway';
import { loadPaperText, type TextExtractor } from './paper-text';
import { mergeTurns, type StoredTurn } from './turns';

export const HIGHLIGHT_TOOL_NAME = 'highlight_passages';
/** Longest paper text sent, in UTF-16 units. */
export const PAPER_TEXT_LIMIT = 120_000;

export const HIGHLIGHT_TOOL: AiTool = {
	name: HIGHLIGHT_TOOL_NAME,
	description:
		'Visibly highlight one or more verbatim passages from the paper and attach a short reason to each. ' +
		'The user will see yellow highlights on the PDF and a sidebar note per highlight. ' +
		'Snippets must be exact substrings of the paper text.',
	input_schema: {
		type: 'object',
		properties: {
			passages: {
				type: 'array',
				minItems: 1,
				maxItems: 20,
				items: {
					type: 'object',
					properties: {
						snippet: {
							type: 'string',
							description:
								'A verbatim contiguous span of text from the paper. Must match exactly (case + punctuation) to be findable.'
						},
						reason: {
							type: 'string',
							description: 'One short sentence (≤14 words) explaining why this passage matters in context.'
						}
					},
					required: ['snippet', 'reason']
				}
			}
		},
		required: ['passages']
	}
};

const ASK_LINES = [
	'You are a research assistant helping a graduate student understand a specific paper.',
	'Ground EVERY answer in the paper text provided below. Quote short passages (in quotes) when relevant.',
	"If the paper doesn't answer the question, say so honestly — don't fabricate.",
	'Keep answers concise: 2-5 sentences unless the user asks for detail.'
];

const TOOL_LINES = [
	"You have access to a tool, `highlight_passages`, that visibly marks passages in the user's PDF and adds a sidebar note explaining why each one matters. Call it whenever the user asks you to:",
	'- highlight, mark, or annotate passages',
	'- find or locate where the paper discusses something (a method, claim, definition, caveat, result, etc.)',
	'- pull out the important parts of the paper',
	'',
	'Rules for the tool:',
	'- Each `snippet` MUST be a verbatim contiguous span of text copied EXACTLY from the paper (preserve original casing, punctuation, hyphenation). Do not paraphrase — the snippet is used as a literal text search.',
	"- Keep each snippet short: roughly one sentence, ideally 6–25 words. Long snippets won't match cleanly across line wraps.",
	'- Each `reason` is one short sentence (≤14 words) telling the user why this passage matters in their context.',
	'- After calling the tool, write a brief natural-language summary of what you highlighted and why.'
];

export const DRAFT_INSTRUCTIONS = [
	'You are a research assistant helping a graduate student learn a paper.',
	'For a concept term they ask about, return:',
	'- "short": one sentence (≤ 100 chars) that captures the meaning in the context of this paper',
	'- "long": a 2-4 sentence paragraph grounded in how this concept is used in the paper. Be specific to this paper\'s argument when relevant; otherwise give the canonical definition.',
	'- "importance": one of "core" (paper\'s main contribution depends on it), "supporting" (the argument uses it), or "context" (background knowledge).',
	'',
	'Output ONLY valid JSON: {"short": "...", "long": "...", "importance": "..."}. No prose, no markdown.'
].join('\n');

export interface PaperContext {
	title: string;
	authors: string | null;
	venue: string | null;
	year: number | null;
	abstract: string | null;
	pdfUrl: string | null;
}

export interface AskInput {
	paperId: string;
	messages: StoredTurn[];
	tools?: AiTool[];
}

export interface AskOptions {
	extractText?: TextExtractor;
	limits?: Limits;
	/** Told once the request has gone out; not told when the question fails before that. */
	onSent?: () => void;
}

export type Importance = 'core' | 'supporting' | 'context';
export interface ConceptDraft {
	short: string;
	long: string;
	importance: Importance;
}

async function readPaper(paperId: string): Promise<PaperContext> {
	const row = await localDb
		.select({
			title: paper.title,
			authors: paper.authors,
			venue: paper.venue,
			year: paper.year,
			abstract: paper.abstract,
			pdfUrl: paper.pdfUrl
		})
		.from(paper)
		.where(and(eq(paper.id, paperId), eq(paper.userId, LOCAL_USER_ID)))
		.limit(1)
		.get();
	if (!row) throw new Error('Paper not found');
	return row;
}

/** What a question needs of its paper's row. */
export type AskPaperRow = Omit<PaperContext, 'abstract'>;

// The row a question needs, kept while no statement has written the paper table since it was read: every
// question of a conversation would otherwise wait for the same read over the bridge.
const askRows = new Map<string, { writes: number; row: Promise<AskPaperRow> }>();

export function readAskPaper(paperId: string): Promise<AskPaperRow> {
	const writes = paperWriteCount();
	const hit = askRows.get(paperId);
	if (hit && hit.writes === writes) return hit.row;
	const row = localDb
		.select({ title: paper.title, authors: paper.authors, venue: paper.venue, year: paper.year, pdfUrl: paper.pdfUrl })
		.from(paper)
		.where(and(eq(paper.id, paperId), eq(paper.userId, LOCAL_USER_ID)))
		.limit(1)
		.get()
		.then((found) => {
			if (!found) throw new Error('Paper not found');
			return found;
		});
	const entry = { writes, row };
	askRows.set(paperId, entry);
	// A failed read (or a missing paper) is never kept.
	row.catch(() => {
		if (askRows.get(paperId) === entry) askRows.delete(paperId);
	});
	return row;
}

/** The first 120,000 units; a character whose two halves would be parted is left out whole. */
export function cutPaperText(text: string): string {
	if (text.length <= PAPER_TEXT_LIMIT) return text;
	let end = PAPER_TEXT_LIMIT;
	const high = text.charCodeAt(end - 1);
	const low = text.charCodeAt(end);
	if (high >= 0xd800 && high <= 0xdbff && low >= 0xdc00 && low <= 0xdfff) end--;
	return text.slice(0, end);
}

export function askInstructions(withTool: boolean): string {
	const lines = ASK_LINES.join('\n');
	return withTool ? lines + '\n\n' + TOOL_LINES.join('\n') : lines;
}

export function paperBlock(p: Omit<AskPaperRow, 'pdfUrl'>, text: string): string {
	return [
		`PAPER TITLE: ${p.title}`,
		`AUTHORS: ${p.authors ?? ''}`,
		p.venue ? `VENUE: ${p.venue} ${p.year ?? ''}` : '',
		'',
		'PAPER TEXT:',
		text
	].join('\n');
}

/** The streamed answer; reading the paper, its text and the request all start when reading starts. */
export async function* askPaper(input: AskInput, options: AskOptions = {}): AsyncGenerator<AiStreamEvent> {
	const row = await measuredAsync('lumora:ask-row', () => readAskPaper(input.paperId));
	const text = cutPaperText(
		await measuredAsync('lumora:ask-text', () => loadPaperText(input.paperId, row.pdfUrl, options.extractText))
	);
	const withTool = input.tools?.some((t) => t.name === HIGHLIGHT_TOOL_NAME) ?? false;
	yield* converseStream(
		{
			task: 'ask',
			maxTokens: withTool ? 2048 : 1024,
			system: [
				{ type: 'text', text: askInstructions(withTool) },
				{ type: 'text', text: paperBlock(row, text), cache_control: { type: 'ephemeral' } }
			],
			messages: mergeTurns(input.messages),
			tools: input.tools
		},
		options.limits,
		options.onSent
	);
}

/**
 * Gets ready for a question about the paper: its row, and its text (extracted now unless kept or under
 * way). Failures are left for the question to meet.
 */
export function warmAsk(paperId: string, extract?: TextExtractor): void {
	readAskPaper(paperId)
		.then((row) => loadPaperText(paperId, row.pdfUrl, extract))
		.catch(() => {});
}

export function draftQuestion(p: Pick<PaperContext, 'title' | 'authors' | 'abstract'>, term: string): string {
	return [
		`Paper: "${p.title}"`,
		`Authors: ${p.authors ?? ''}`,
		`Abstract: ${p.abstract ?? ''}`,
		'',
		`Concept term to define: "${term.trim()}"`
	].join('\n');
}

const IMPORTANCE: readonly string[] = ['core', 'supporting', 'context'];

/** The draft in a model's reply text: JSON, possibly in a fence opened with ``` or ```json. */
export function parseDraft(text: unknown): ConceptDraft {
	if (typeof text !== 'string' || text === '') throw new Error('No text from model');
	const body = text
		.trim()
		.replace(/^```(?:json)?\n?/, '')
		.replace(/\n?```$/, '');
	let data: unknown;
	try {
		data = JSON.parse(body);
	} catch {
		throw new Error('Model returned non-JSON');
	}
	const o = (data !== null && typeof data === 'object' ? data : {}) as Record<string, unknown>;
	const filled = (v: unknown): v is string => typeof v === 'string' && v !== '';
	if (!filled(o.short) || !filled(o.long) || !filled(o.importance)) throw new Error('Model omitted fields');
	const importance = (IMPORTANCE.includes(o.importance) ? o.importance : 'supporting') as Importance;
	return { short: o.short, long: o.long, importance };
}

export async function draftConcept(
	input: { paperId: string; term: string },
	options: { limits?: Limits } = {}
): Promise<ConceptDraft> {
	const row = await readPaper(input.paperId);
	const reply = await converseOnce(
		{
			task: 'draft',
			maxTokens: 800,
			system: DRAFT_INSTRUCTIONS,
			messages: [{ role: 'user', content: draftQuestion(row, input.term) }]
		},
		options.limits
	);
	return parseDraft(reply.text);
}
