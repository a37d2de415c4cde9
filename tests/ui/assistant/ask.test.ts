// @vitest-environment node
// Ask and draft requests: the prompt text, the paper block and its cut, draft parsing, and whole
// requests built from papers in the real host's database and file store, sent to the fake gateway.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { eq } from 'drizzle-orm';
import { getDocument } from 'pdfjs-dist/legacy/build/pdf.mjs';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { calls, resetCalls, useHost } from '../support/core-mock';
import { serveAssets } from '../support/asset-fetch';
import { startGateway } from '../../fakes/gateway.mjs';
import { makeLongPdf } from '../../../scripts/fixtures/long-pdf.mjs';

const auth = vi.hoisted(() => ({ token: 'test-token' as string | null }));
const config = vi.hoisted(() => ({ settings: { gatewayBaseUrl: '' } }));
vi.mock('$lib/account', () => ({ getToken: () => auth.token }));
vi.mock('$lib/shell/settings', () => config);
vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const ask = await import('$lib/assistant/ask');
const { mergeTurns } = await import('$lib/assistant/turns');
const { dropPaperText, paperText } = await import('$lib/data/paper-text');
const { localDb, paper } = await import('$lib/data');
const { appendMessage } = await import('$lib/assistant/history');
const { askPaper, draftConcept, parseDraft, cutPaperText, paperBlock, askInstructions, HIGHLIGHT_TOOL } = ask;

const SAMPLE = new URL('../../../ui/static/papers/attention-is-all-you-need.pdf', import.meta.url);
// Another paper's file, with other text.
const OTHER = new Uint8Array(await makeLongPdf(2));
const FONTS = new URL('../../../node_modules/pdfjs-dist/standard_fonts/', import.meta.url).pathname;

// The node build of the PDF library, joined the same way as in the app.
let extracted = 0;
async function extractText(bytes: Uint8Array): Promise<string> {
	extracted++;
	const doc = await getDocument({ data: bytes.slice(), standardFontDataUrl: FONTS, useSystemFonts: false }).promise;
	const pages: string[] = [];
	for (let n = 1; n <= doc.numPages; n++) {
		const content = await (await doc.getPage(n)).getTextContent();
		pages.push(content.items.map((i) => ('str' in i ? i.str : '')).join(' '));
	}
	await doc.destroy();
	return pages.join('\n\n');
}

const INSTRUCTIONS =
	'You are a research assistant helping a graduate student understand a specific paper.\n' +
	'Ground EVERY answer in the paper text provided below. Quote short passages (in quotes) when relevant.\n' +
	"If the paper doesn't answer the question, say so honestly \u2014 don't fabricate.\n" +
	'Keep answers concise: 2-5 sentences unless the user asks for detail.';

const TOOL_TEXT =
	"You have access to a tool, `highlight_passages`, that visibly marks passages in the user's PDF and adds a sidebar note explaining why each one matters. Call it whenever the user asks you to:\n" +
	'- highlight, mark, or annotate passages\n' +
	'- find or locate where the paper discusses something (a method, claim, definition, caveat, result, etc.)\n' +
	'- pull out the important parts of the paper\n' +
	'\n' +
	'Rules for the tool:\n' +
	'- Each `snippet` MUST be a verbatim contiguous span of text copied EXACTLY from the paper (preserve original casing, punctuation, hyphenation). Do not paraphrase \u2014 the snippet is used as a literal text search.\n' +
	"- Keep each snippet short: roughly one sentence, ideally 6\u201325 words. Long snippets won't match cleanly across line wraps.\n" +
	'- Each `reason` is one short sentence (\u226414 words) telling the user why this passage matters in their context.\n' +
	'- After calling the tool, write a brief natural-language summary of what you highlighted and why.';

const TOOL_JSON =
	'{"name":"highlight_passages","description":"Visibly highlight one or more verbatim passages from the paper and attach a short reason to each. The user will see yellow highlights on the PDF and a sidebar note per highlight. Snippets must be exact substrings of the paper text.",' +
	'"input_schema":{"type":"object","properties":{"passages":{"type":"array","minItems":1,"maxItems":20,"items":{"type":"object","properties":{' +
	'"snippet":{"type":"string","description":"A verbatim contiguous span of text from the paper. Must match exactly (case + punctuation) to be findable."},' +
	'"reason":{"type":"string","description":"One short sentence (\u226414 words) explaining why this passage matters in context."}},' +
	'"required":["snippet","reason"]}}},"required":["passages"]}}';

const DRAFT_TEXT =
	'You are a research assistant helping a graduate student learn a paper.\n' +
	'For a concept term they ask about, return:\n' +
	'- "short": one sentence (\u2264 100 chars) that captures the meaning in the context of this paper\n' +
	'- "long": a 2-4 sentence paragraph grounded in how this concept is used in the paper. Be specific to this paper\'s argument when relevant; otherwise give the canonical definition.\n' +
	'- "importance": one of "core" (paper\'s main contribution depends on it), "supporting" (the argument uses it), or "context" (background knowledge).\n' +
	'\n' +
	'Output ONLY valid JSON: {"short": "...", "long": "...", "importance": "..."}. No prose, no markdown.';

describe('prompt text', () => {
	it('instructions without and with the tool', () => {
		expect(askInstructions(false)).toBe(INSTRUCTIONS);
		expect(askInstructions(true)).toBe(INSTRUCTIONS + '\n\n' + TOOL_TEXT);
	});

	it('the tool definition, key order included', () => {
		expect(JSON.stringify(HIGHLIGHT_TOOL)).toBe(TOOL_JSON);
	});

	it('the draft instructions', () => {
		expect(ask.DRAFT_INSTRUCTIONS).toBe(DRAFT_TEXT);
	});

	it.each([
		{
			name: 'venue and year',
			venue: 'NeurIPS',
			year: 2017,
			want: 'PAPER TITLE: T\nAUTHORS: A, B\nVENUE: NeurIPS 2017\n\nPAPER TEXT:\nbody'
		},
		{
			name: 'venue without year',
			venue: 'NeurIPS',
			year: null,
			want: 'PAPER TITLE: T\nAUTHORS: A, B\nVENUE: NeurIPS \n\nPAPER TEXT:\nbody'
		},
		{ name: 'no venue', venue: null, year: 2017, want: 'PAPER TITLE: T\nAUTHORS: A, B\n\n\nPAPER TEXT:\nbody' },
		{ name: 'an empty venue', venue: '', year: 2017, want: 'PAPER TITLE: T\nAUTHORS: A, B\n\n\nPAPER TEXT:\nbody' }
	])('paper block with $name', ({ venue, year, want }) => {
		expect(paperBlock({ title: 'T', authors: 'A, B', venue, year }, 'body')).toBe(want);
	});

	it.each([
		{ name: 'exactly the limit', text: 'a'.repeat(120_000), want: 120_000 },
		{ name: 'one over', text: 'a'.repeat(120_001), want: 120_000 },
		{ name: 'a pair across the limit', text: 'a'.repeat(119_999) + '\u{1F600}' + 'b', want: 119_999 },
		{ name: 'a pair ending at the limit', text: 'a'.repeat(119_998) + '\u{1F600}' + 'b', want: 120_000 }
	])('cut: $name', ({ text, want }) => {
		const cut = cutPaperText(text);
		expect(cut.length).toBe(want);
		expect(text.startsWith(cut)).toBe(true);
	});
});

describe('draft parsing', () => {
	const json = '{"short":"S","long":"L","importance":"core"}';
	it.each([
		{ name: 'plain JSON', text: json, want: { short: 'S', long: 'L', importance: 'core' } },
		{ name: 'a json fence', text: '```json\n' + json + '\n```', want: { short: 'S', long: 'L', importance: 'core' } },
		{
			name: 'a bare fence, spaces around',
			text: '  ```' + json + '```\n',
			want: { short: 'S', long: 'L', importance: 'core' }
		},
		{
			name: 'importance "Core"',
			text: json.replace('core', 'Core'),
			want: { short: 'S', long: 'L', importance: 'supporting' }
		},
		{
			name: 'importance "essential"',
			text: json.replace('core', 'essential'),
			want: { short: 'S', long: 'L', importance: 'supporting' }
		},
		{
			name: 'context kept',
			text: json.replace('core', 'context'),
			want: { short: 'S', long: 'L', importance: 'context' }
		}
	])('$name', ({ text, want }) => {
		expect(parseDraft(text)).toEqual(want);
	});

	it.each([
		{ name: 'no text', text: undefined, error: 'No text from model' },
		{ name: 'empty text', text: '', error: 'No text from model' },
		{ name: 'a JSON fence in capitals', text: '```JSON\n' + json + '\n```', error: 'Model returned non-JSON' },
		{ name: 'prose', text: 'Sure! Here it is.', error: 'Model returned non-JSON' },
		{ name: 'an empty long', text: '{"short":"S","long":"","importance":"core"}', error: 'Model omitted fields' },
		{ name: 'no importance', text: '{"short":"S","long":"L"}', error: 'Model omitted fields' },
		{ name: 'a number for short', text: '{"short":1,"long":"L","importance":"core"}', error: 'Model omitted fields' },
		{ name: 'null', text: 'null', error: 'Model omitted fields' }
	])('$name fails with "$error"', ({ text, error }) => {
		expect(() => parseDraft(text)).toThrow(error);
	});
});

describe('turns', () => {
	const u = (content: string) => ({ role: 'user' as const, content });
	const a = (content: string, toolFooters?: unknown[]) => ({
		role: 'assistant' as const,
		content,
		toolFooters: toolFooters as never
	});
	it.each([
		{ name: 'alternating turns unchanged', turns: [u('q1'), a('a1'), u('q2')], want: [u('q1'), a('a1'), u('q2')] },
		{ name: 'a question whose answer failed', turns: [u('q1'), u('q2')], want: [u('q1\n\nq2')] },
		{
			name: 'a tool-only answer as its summaries',
			turns: [u('q1'), a('', ['Called x.', { summary: 'Highlighted 2 passages.', targets: [] }]), u('q2')],
			want: [u('q1'), a('Called x.\nHighlighted 2 passages.'), u('q2')]
		},
		{ name: 'an empty answer left out', turns: [u('q1'), a(''), u('q2')], want: [u('q1\n\nq2')] }
	])('$name', ({ turns, want }) => {
		expect(mergeTurns(turns)).toEqual(want);
	});
});

describe.skipIf(!stdioHostPath())('requests from stored papers', () => {
	let host: StdioHost;
	let gateway: Awaited<ReturnType<typeof startGateway>>;
	let storedKey = '';
	const exec = (sql: string, params: unknown[] = []) => host.invoke('db_execute', { sql, params });
	const addPaper = (
		id: string,
		cols: {
			title?: string;
			authors?: string | null;
			venue?: string | null;
			year?: number | null;
			abstract?: string | null;
			pdf_url?: string | null;
			user?: string;
		}
	) =>
		exec(
			'insert into paper (id, user_id, title, authors, venue, year, abstract, pdf_url) values (?, ?, ?, ?, ?, ?, ?, ?)',
			[
				id,
				cols.user ?? 'local-default',
				cols.title ?? 'Attention Is All You Need',
				cols.authors === undefined ? 'A. Vaswani, N. Shazeer' : cols.authors,
				cols.venue === undefined ? 'NeurIPS' : cols.venue,
				cols.year === undefined ? 2017 : cols.year,
				cols.abstract === undefined ? 'We introduce the Transformer.' : cols.abstract,
				cols.pdf_url === undefined ? storedKey : cols.pdf_url
			]
		);
	const read = async (events: AsyncIterable<unknown>) => {
		const out: unknown[] = [];
		for await (const e of events) out.push(e);
		return out;
	};
	const streamBodies = () => gateway.bodies('/v1/converse-stream');
	let fetched: string[] = [];
	let restore = () => {};

	beforeAll(async () => {
		host = await startHost();
		useHost(host);
		gateway = await startGateway({ token: 'test-token' });
		config.settings.gatewayBaseUrl = gateway.url;
		const [, key] = await host.invoke<[string, string]>('paper_store', { bytes: [...readFileSync(SAMPLE)] });
		storedKey = key;
		await exec(
			"insert into user (id, name, email) values ('someone-else', 'Other', 'o@example.org') on conflict do nothing"
		);
		await addPaper('p-stored', {});
		await addPaper('p-bare', { venue: null, authors: null, abstract: null });
		await addPaper('p-nopdf', { pdf_url: null });
		await addPaper('p-missing', { pdf_url: 'papers/00000000-0000-4000-8000-000000000000.pdf' });
		await addPaper('p-sample', { pdf_url: '/papers/attention-is-all-you-need.pdf' });
		await addPaper('p-remote', { pdf_url: '//evil.example/paper.pdf' });
		await addPaper('p-other-user', { user: 'someone-else' });
	});
	afterAll(async () => {
		useHost(null);
		await gateway?.close();
		await host?.close();
	});
	beforeEach(() => {
		fetched = serveAssets().fetched;
	});
	afterEach(async () => {
		// Through the app's own path, so that no paper row read in one case is taken as kept in the next.
		await localDb.delete(paper).where(eq(paper.id, 'p-change'));
		gateway.reset();
		gateway.state.streams.length = 0;
		auth.token = 'test-token';
		resetCalls();
		extracted = 0;
		vi.unstubAllGlobals();
		for (const id of ['p-stored', 'p-bare', 'p-sample', 'p-change']) dropPaperText(id);
		restore();
		restore = () => {};
	});

	it('asks with the paper text, the tool and merged turns, and passes the events on in order', async () => {
		const events = [
			{ type: 'delta', text: 'The ' },
			{ type: 'tool_use_start', name: 'highlight_passages' },
			{ type: 'tool_use', id: 't1', name: 'highlight_passages', input: { passages: [{ snippet: 's', reason: 'r' }] } },
			{ type: 'delta', text: 'model.' }
		];
		gateway.nextStream({ events });
		const got = await read(
			askPaper(
				{
					paperId: 'p-stored',
					messages: [
						{ role: 'user', content: 'First?' },
						{ role: 'user', content: 'What is the main result?' }
					],
					tools: [HIGHLIGHT_TOOL]
				},
				{ extractText }
			)
		);
		expect(got).toEqual(['The ', events[1], { ...events[2] }, 'model.']);
		const [body] = streamBodies();
		expect(Object.keys(body)).toEqual(['task', 'maxTokens', 'system', 'messages', 'tools']);
		expect(body.task).toBe('ask');
		expect(body.maxTokens).toBe(2048);
		expect(body.system).toHaveLength(2);
		expect(body.system[0]).toEqual({ type: 'text', text: INSTRUCTIONS + '\n\n' + TOOL_TEXT });
		expect(Object.keys(body.system[1])).toEqual(['type', 'text', 'cache_control']);
		expect(body.system[1].cache_control).toEqual({ type: 'ephemeral' });
		const text = await extractText(new Uint8Array(readFileSync(SAMPLE)));
		expect(body.system[1].text).toBe(
			'PAPER TITLE: Attention Is All You Need\nAUTHORS: A. Vaswani, N. Shazeer\nVENUE: NeurIPS 2017\n\nPAPER TEXT:\n' +
				text
		);
		expect(text).toContain('\n\n');
		expect(text).not.toMatch(/[^\n]\n[^\n]/);
		expect(body.messages).toEqual([{ role: 'user', content: 'First?\n\nWhat is the main result?' }]);
		expect(JSON.stringify(body.tools)).toBe('[' + TOOL_JSON + ']');
		// The file is read through the asset scheme, not over the bridge.
		expect(calls.filter((c) => c.cmd === 'paper_read')).toEqual([]);
		expect(fetched).toEqual([`asset://localhost${encodeURI(join(host.dataDir, storedKey))}`]);
	});

	it('a second question takes the kept row and text: the same paper block, only the file stat read', async () => {
		const ask = (content: string) =>
			read(askPaper({ paperId: 'p-stored', messages: [{ role: 'user', content }] }, { extractText }));
		await ask('First?');
		resetCalls();
		// Writing the conversation leaves the paper's row as it was.
		await appendMessage('p-stored', { role: 'user', content: 'First?' });
		resetCalls();
		await ask('Second?');
		const [first, second] = streamBodies();
		expect(second.system).toEqual(first.system);
		expect(JSON.stringify(second.system)).toBe(JSON.stringify(first.system));
		expect(extracted).toBe(1);
		expect(fetched).toHaveLength(1);
		expect(calls.map((c) => c.cmd)).toEqual(['paper_stat']);
	});

	// What the row or the file says now is what the next question sends.
	it.each([
		{
			name: 'a changed title',
			change: () => localDb.update(paper).set({ title: 'Attention, Revised' }).where(eq(paper.id, 'p-change')),
			want: 'PAPER TITLE: Attention, Revised\nAUTHORS: A. Vaswani, N. Shazeer\nVENUE: NeurIPS 2017\n\nPAPER TEXT:\n'
		},
		{
			name: 'changed authors and venue',
			change: () => localDb.update(paper).set({ authors: 'B. Other', venue: null }).where(eq(paper.id, 'p-change')),
			want: 'PAPER TITLE: Attention Is All You Need\nAUTHORS: B. Other\n\n\nPAPER TEXT:\n'
		},
		{
			name: 'another stored file',
			change: async () => {
				const [, key] = await host.invoke<[string, string]>('paper_store', { bytes: [...OTHER] });
				await localDb.update(paper).set({ pdfUrl: key }).where(eq(paper.id, 'p-change'));
			},
			want: 'PAPER TITLE: Attention Is All You Need\nAUTHORS: A. Vaswani, N. Shazeer\nVENUE: NeurIPS 2017\n\nPAPER TEXT:\n',
			other: true
		},
		{
			name: 'its file replaced in place',
			change: async () => {
				const file = join(host.dataDir, storedKey);
				const before = readFileSync(file);
				writeFileSync(file, OTHER);
				restore = () => writeFileSync(file, before);
			},
			want: 'PAPER TITLE: Attention Is All You Need\nAUTHORS: A. Vaswani, N. Shazeer\nVENUE: NeurIPS 2017\n\nPAPER TEXT:\n',
			other: true
		}
	])('$name: the next question sends it', async ({ change, want, other }) => {
		await addPaper('p-change', {});
		const ask = (content: string) =>
			read(askPaper({ paperId: 'p-change', messages: [{ role: 'user', content }] }, { extractText }));
		await ask('First?');
		await change();
		await ask('Second?');
		const [first, second] = streamBodies();
		const sample = await extractText(new Uint8Array(readFileSync(SAMPLE)));
		expect(first.system[1].text).toBe(
			'PAPER TITLE: Attention Is All You Need\nAUTHORS: A. Vaswani, N. Shazeer\nVENUE: NeurIPS 2017\n\nPAPER TEXT:\n' +
				sample
		);
		const text = other ? await extractText(OTHER) : sample;
		expect(text === sample).toBe(!other);
		expect(second.system[1].text).toBe(want + text);
	});

	it('a panel made ready ahead: the question reads only the file stat, and a failure waits for the question', async () => {
		await addPaper('p-change', {});
		ask.warmAsk('p-change', extractText);
		ask.warmAsk('nope', extractText);
		await vi.waitFor(() => expect(extracted).toBe(1));
		resetCalls();
		await read(askPaper({ paperId: 'p-change', messages: [{ role: 'user', content: 'Q' }] }, { extractText }));
		expect(calls.map((c) => c.cmd)).toEqual(['paper_stat']);
		expect(extracted).toBe(1);
		await expect(
			read(askPaper({ paperId: 'nope', messages: [{ role: 'user', content: 'Q' }] }, { extractText }))
		).rejects.toThrow('Paper not found');
	});

	it('a deleted paper fails the next question, with nothing sent', async () => {
		await addPaper('p-change', {});
		gateway.nextStream({ events: [{ type: 'delta', text: 'A' }] });
		await read(askPaper({ paperId: 'p-change', messages: [{ role: 'user', content: 'Q' }] }, { extractText }));
		await localDb.delete(paper).where(eq(paper.id, 'p-change'));
		await expect(
			read(askPaper({ paperId: 'p-change', messages: [{ role: 'user', content: 'Q' }] }, { extractText }))
		).rejects.toThrow('Paper not found');
		expect(streamBodies()).toHaveLength(1);
	});

	it('a question while the reference list extracts the same paper waits for that extraction', async () => {
		let open!: () => void;
		const gate = new Promise<void>((r) => (open = r));
		const slow = async (bytes: Uint8Array) => {
			await gate;
			return extractText(bytes);
		};
		const other = paperText('p-stored', storedKey, slow);
		const answer = read(askPaper({ paperId: 'p-stored', messages: [{ role: 'user', content: 'Q' }] }, { extractText }));
		await new Promise((r) => setTimeout(r, 20));
		expect(gateway.log).toEqual([]);
		open();
		await answer;
		expect(extracted).toBe(1);
		const [body] = streamBodies();
		expect(body.system[1].text).toBe(
			'PAPER TITLE: Attention Is All You Need\nAUTHORS: A. Vaswani, N. Shazeer\nVENUE: NeurIPS 2017\n\nPAPER TEXT:\n' +
				(await other)
		);
	});

	it.each([
		{ name: 'no tools', tools: undefined, maxTokens: 1024, toolsKey: false },
		{
			name: 'other tools only',
			tools: [{ name: 'other', description: 'd', input_schema: { type: 'object' } }],
			maxTokens: 1024,
			toolsKey: true
		}
	])('$name: cap $maxTokens, instructions without tool lines', async ({ tools, maxTokens, toolsKey }) => {
		await read(askPaper({ paperId: 'p-bare', messages: [{ role: 'user', content: 'Q' }], tools }, { extractText }));
		const [body] = streamBodies();
		expect(body.maxTokens).toBe(maxTokens);
		expect(body.system[0].text).toBe(INSTRUCTIONS);
		expect('tools' in body).toBe(toolsKey);
		expect(body.system[1].text.startsWith('PAPER TITLE: Attention Is All You Need\nAUTHORS: \n\n\nPAPER TEXT:\n')).toBe(
			true
		);
	});

	it('the sample paper is fetched from the app origin', async () => {
		vi.stubGlobal('location', new URL('lumora://localhost/app/papers/x/reader'));
		const fetched: string[] = [];
		const realFetch = globalThis.fetch;
		vi.stubGlobal('fetch', (url: string, init?: RequestInit) => {
			if (url.startsWith('lumora:')) {
				fetched.push(url);
				return Promise.resolve(new Response(readFileSync(SAMPLE)));
			}
			return realFetch(url, init);
		});
		const got = await read(
			askPaper({ paperId: 'p-sample', messages: [{ role: 'user', content: 'Q' }] }, { extractText })
		);
		expect(got).toEqual(['ok']);
		expect(fetched).toEqual(['lumora://localhost/papers/attention-is-all-you-need.pdf']);
		expect(calls.filter((c) => c.cmd === 'paper_read')).toEqual([]);
	});

	it('does nothing until the answer is read', async () => {
		const answer = askPaper({ paperId: 'p-stored', messages: [{ role: 'user', content: 'Q' }] }, { extractText });
		await new Promise((r) => setTimeout(r, 20));
		expect(calls).toEqual([]);
		expect(gateway.log).toEqual([]);
		await read(answer);
		expect(gateway.log).toHaveLength(1);
	});

	it.each([
		{ name: 'no such paper', paperId: 'nope', error: 'Paper not found' },
		{ name: "another user's paper", paperId: 'p-other-user', error: 'Paper not found' },
		{ name: 'no PDF', paperId: 'p-nopdf', error: 'Paper has no PDF' },
		{
			name: 'a missing stored file',
			paperId: 'p-missing',
			error: /^read ".*00000000-0000-4000-8000-000000000000\.pdf": /
		},
		{ name: 'a protocol-relative path', paperId: 'p-remote', error: 'Paper PDF is not a built-in asset' }
	])('$name fails when read, with nothing sent', async ({ paperId, error }) => {
		vi.stubGlobal('location', new URL('lumora://localhost/app'));
		const fetchSpy = vi.fn();
		vi.stubGlobal('fetch', fetchSpy);
		await expect(
			read(askPaper({ paperId, messages: [{ role: 'user', content: 'Q' }] }, { extractText }))
		).rejects.toThrow(error);
		expect(fetchSpy).not.toHaveBeenCalled();
	});

	it('a built-in asset answered with 404 fails with its status', async () => {
		vi.stubGlobal('location', new URL('lumora://localhost/app'));
		vi.stubGlobal('fetch', () => Promise.resolve(new Response('gone', { status: 404 })));
		await expect(read(askPaper({ paperId: 'p-sample', messages: [] }, { extractText }))).rejects.toThrow(
			'Failed to fetch PDF: 404'
		);
	});

	it('without a token the paper is still read and extracted before the sign-in failure', async () => {
		auth.token = null;
		await expect(
			read(askPaper({ paperId: 'p-stored', messages: [{ role: 'user', content: 'Q' }] }, { extractText }))
		).rejects.toThrow(/^SIGNIN_REQUIRED/);
		expect(calls.map((c) => c.cmd)).toEqual(['db_query', 'paper_stat', 'paper_path']);
		expect(extracted).toBe(1);
		expect(gateway.log).toEqual([]);
	});

	// The panel stores the question when told the request is out, so this must hold before any event.
	it.each([
		{ name: 'an answer', paperId: 'p-stored', stream: { events: [{ type: 'delta', text: 'A' }] }, sent: 1 },
		{
			name: 'a gateway error',
			paperId: 'p-stored',
			stream: { status: 500, text: 'down' },
			sent: 1,
			error: /^AI proxy 500/
		},
		{ name: 'signed out', paperId: 'p-stored', signedOut: true, sent: 0, error: /^SIGNIN_REQUIRED/ },
		{ name: 'a paper whose file is gone', paperId: 'p-missing', sent: 0, error: /No such file/ }
	])('onSent after the request is out, once, and never before it: $name', async (c) => {
		if (c.signedOut) auth.token = null;
		if (c.stream) gateway.nextStream(c.stream);
		const seen: string[] = [];
		const run = (async () => {
			for await (const ev of askPaper(
				{ paperId: c.paperId, messages: [{ role: 'user', content: 'Q' }] },
				{ extractText, onSent: () => seen.push('sent') }
			))
				seen.push(typeof ev === 'string' ? ev : ev.type);
		})();
		if (c.error) await expect(run).rejects.toThrow(c.error);
		else await run;
		expect(seen.filter((x) => x === 'sent')).toHaveLength(c.sent);
		if (!c.error) expect(seen).toEqual(['sent', 'A']);
		expect(streamBodies()).toHaveLength(c.sent);
	});

	it('drafts with the draft instructions and question, without tools', async () => {
		gateway.state.reply = () => ({ text: '```json\n{"short":"S","long":"L","importance":"essential"}\n```' });
		expect(await draftConcept({ paperId: 'p-bare', term: '  self-attention ' })).toEqual({
			short: 'S',
			long: 'L',
			importance: 'supporting'
		});
		const [body] = gateway.bodies('/v1/converse');
		expect(body).toEqual({
			task: 'draft',
			maxTokens: 800,
			system: DRAFT_TEXT,
			messages: [
				{
					role: 'user',
					content:
						'Paper: "Attention Is All You Need"\nAuthors: \nAbstract: \n\nConcept term to define: "self-attention"'
				}
			]
		});
		expect(Object.keys(body)).toEqual(['task', 'maxTokens', 'system', 'messages']);
	});

	it('a draft without a token fails after reading the paper row, and a missing paper first', async () => {
		auth.token = null;
		await expect(draftConcept({ paperId: 'p-stored', term: 'x' })).rejects.toThrow(/^SIGNIN_REQUIRED/);
		expect(calls.map((c) => c.cmd)).toEqual(['db_query']);
		await expect(draftConcept({ paperId: 'nope', term: 'x' })).rejects.toThrow('Paper not found');
		expect(gateway.log).toEqual([]);
	});
});
