// @vitest-environment node
// The highlight tool: which passages become highlights, their labels, and the summary the model and user see.
import { describe, expect, it, vi } from 'vitest';
import { MAX_PASSAGES, runHighlightTool } from '$lib/assistant/highlight-tool';

type Found = { page: number; rects: { x: number; y: number; w: number; h: number }[] };

function fakes(pages: Record<string, number>, failCreate: string[] = []) {
	const created: { page: number; text: string; body: string }[] = [];
	const scrolled: number[] = [];
	const pdfViewer = {
		findSnippetRects: vi.fn(async (s: string): Promise<Found | null> =>
			s in pages ? { page: pages[s], rects: [{ x: 0.1, y: 0.2, w: 0.3, h: 0.02 }] } : null
		),
		scrollToPagePoint: (page: number) => void scrolled.push(page)
	};
	let n = 0;
	const notes = {
		create: async (kind: string, page: number, f: { text?: string | null; body?: string }) => {
			expect(kind).toBe('highlight');
			if (failCreate.includes(f.text ?? '')) throw new Error('disk full');
			created.push({ page, text: f.text ?? '', body: f.body ?? '' });
			return { id: `a${++n}` };
		}
	};
	// The store's full type is not needed by the tool.
	return { created, scrolled, pdfViewer, notes: notes as never };
}

const LONG = 'a passage that is certainly longer than forty characters in all';

describe('highlight tool', () => {
	it.each([
		{ name: 'unknown tool', call: { name: 'other', input: {} }, summary: 'Unknown tool: other' },
		{ name: 'no passages key', call: { name: 'highlight_passages', input: {} }, summary: 'No passages to highlight.' },
		{
			name: 'passages not a list',
			call: { name: 'highlight_passages', input: { passages: 'x' } },
			summary: 'No passages to highlight.'
		},
		{ name: 'null input', call: { name: 'highlight_passages', input: null }, summary: 'No passages to highlight.' }
	])('$name', async ({ call, summary }) => {
		const f = fakes({});
		expect(await runHighlightTool(call, f)).toEqual({ summary });
	});

	it('without a PDF view', async () => {
		const f = fakes({});
		const out = await runHighlightTool(
			{ name: 'highlight_passages', input: { passages: [{ snippet: 'x' }] } },
			{ pdfViewer: null, notes: f.notes }
		);
		expect(out).toEqual({ summary: 'PDF not ready.' });
	});

	it.each<{
		name: string;
		pages: Record<string, number>;
		passages: { snippet?: string; reason?: string }[];
		summary: string;
		labels: string[];
		scrolled: number[];
	}>([
		{
			name: 'labels per page in creation order, scroll to the first',
			pages: { one: 3, two: 5, three: 3 },
			passages: [{ snippet: ' one ', reason: ' r1 ' }, { snippet: 'two' }, { snippet: 'three', reason: 'r3' }],
			summary: 'Highlighted 3 passages.',
			labels: ['Page 3', 'Page 5', 'Page 3 (2)'],
			scrolled: [3]
		},
		{
			name: 'one found',
			pages: { one: 2 },
			passages: [{ snippet: 'one', reason: 'r' }],
			summary: 'Highlighted 1 passage.',
			labels: ['Page 2'],
			scrolled: [2]
		},
		{
			name: 'a long miss is cut with an ellipsis',
			pages: { one: 1, two: 1 },
			passages: [{ snippet: 'one' }, { snippet: LONG }, { snippet: 'two' }],
			summary: `Highlighted 2 of 3. Couldn't locate: ${LONG.slice(0, 40)}…`,
			labels: ['Page 1', 'Page 1 (2)'],
			scrolled: [1]
		},
		{
			name: 'more than two misses',
			pages: { one: 4 },
			passages: [{ snippet: 'one' }, { snippet: 'm1' }, { snippet: 'm2' }, { snippet: 'm3' }],
			summary: "Highlighted 1 of 4. Couldn't locate: m1; m2…",
			labels: ['Page 4'],
			scrolled: [4]
		},
		{
			name: 'empty snippets count in N but are skipped',
			pages: {},
			passages: [{ snippet: '' }, { snippet: '  ' }, {}, { reason: 'r' }],
			summary: "Highlighted 0 of 4 — couldn't locate any snippets in the PDF.",
			labels: [],
			scrolled: []
		}
	])('$name', async ({ pages, passages, summary, labels, scrolled }) => {
		const f = fakes(pages);
		const out = await runHighlightTool({ name: 'highlight_passages', input: { passages } }, f);
		expect(out.summary).toBe(summary);
		expect(out.targets?.map((t) => t.label)).toEqual(labels);
		expect(f.scrolled).toEqual(scrolled);
	});

	it('stores the trimmed snippet and reason; a failed creation is a miss cut without an ellipsis', async () => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const f = fakes({ one: 2, [LONG]: 3 }, [LONG]);
		const out = await runHighlightTool(
			{
				name: 'highlight_passages',
				input: { passages: [{ snippet: ' one ', reason: ' because ' }, { snippet: LONG }] }
			},
			f
		);
		expect(f.created).toEqual([{ page: 2, text: 'one', body: 'because' }]);
		expect(out).toEqual({
			summary: `Highlighted 1 of 2. Couldn't locate: ${LONG.slice(0, 40)}`,
			targets: [{ id: 'a1', label: 'Page 2' }]
		});
		expect(console.error).toHaveBeenCalledWith('failed to create highlight', expect.any(Error));
	});

	it('searches at most the first passages of a call, and never an overlong snippet', async () => {
		const f = fakes({});
		const passages = Array.from({ length: 50 }, (_, i) => ({ snippet: `s${i}` }));
		passages[0] = { snippet: 'x'.repeat(100_000) };
		const out = await runHighlightTool({ name: 'highlight_passages', input: { passages } }, f);
		expect(f.pdfViewer.findSnippetRects).toHaveBeenCalledTimes(MAX_PASSAGES - 1);
		expect(out.summary).toBe(`Highlighted 0 of ${MAX_PASSAGES} — couldn't locate any snippets in the PDF.`);
	});
});
