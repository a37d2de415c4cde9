// @vitest-environment node
// Where the citation popover goes, and the quick summary: the request it sends and how its answer arrives.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AnchorRect, ReferenceEntry } from '$lib/reader/citations/types';
import type { CitationRecord } from '$lib/reader/citations/lookup';

const ask = vi.fn();
vi.mock('$lib/assistant', () => ({ askPaper: (...args: unknown[]) => ask(...args) }));
const { emptySummary, quickSummary, summaryPrompt } = await import('$lib/reader/citations/summary');
const { placePopover } = await import('$lib/reader/citations/placement');

const rect = (left: number, top: number, width = 20, height = 14): AnchorRect => ({
	left,
	top,
	width,
	height,
	right: left + width,
	bottom: top + height
});

describe('placing the popover', () => {
	it.each([
		{
			name: 'room below in a tall window',
			a: rect(500, 100),
			w: 1200,
			h: 900,
			want: { left: 320, top: 120, above: false }
		},
		{
			name: 'near the bottom of a short window: above',
			a: rect(500, 380),
			w: 1200,
			h: 500,
			want: { left: 320, top: 174, above: true }
		},
		// 700 − 314 − 30 = 356: below 360 but more than 0.4 × 700 = 280.
		{
			name: 'less than 360 below but over 0.4 of the height',
			a: rect(500, 300),
			w: 1200,
			h: 700,
			want: { left: 320, top: 320, above: false }
		},
		{ name: 'exactly 360 below', a: rect(500, 596), w: 1200, h: 1000, want: { left: 320, top: 616, above: false } },
		{
			name: '359 below, under 0.4 of the height',
			a: rect(500, 597),
			w: 1200,
			h: 1000,
			want: { left: 320, top: 391, above: true }
		},
		{ name: 'left edge clamped to 12', a: rect(0, 100), w: 1200, h: 900, want: { left: 12, top: 120, above: false } },
		{
			name: 'right edge clamped to width − 392',
			a: rect(1180, 100),
			w: 1200,
			h: 900,
			want: { left: 808, top: 120, above: false }
		},
		{
			name: 'a window narrower than the popover keeps its left edge',
			a: rect(100, 100),
			w: 300,
			h: 900,
			want: { left: 12, top: 120, above: false }
		}
	])('$name', ({ a, w, h, want }) => {
		expect(placePopover(a, w, h, 200)).toEqual(want);
	});
});

const entry: ReferenceEntry = {
	key: '12',
	text: 'A. Lovelace. Notes on the analytical engine. 1843.',
	doi: null,
	url: null
};
const record: CitationRecord = {
	title: 'Notes on the Analytical Engine',
	authors: ['Ada Lovelace', 'Charles Babbage'],
	year: 1843,
	venue: 'Journal of Engines',
	abstract: 'How the engine works.',
	doi: '10.1234/engine',
	url: null
};

const HEAD = "I'm reading a paper and I just clicked on a citation marked [12].\n\nReference being cited:\n";
const TAIL = [
	'',
	'Please give me TWO short sections in plain prose (no headers, no bullets):',
	'(1) **What this reference is about** — 1–2 sentences summarising the cited paper.',
	'(2) **Why it is cited here** — 1–2 sentences explaining what the surrounding text is using this reference for. If the surrounding paragraph is missing, say so and just give (1).',
	'',
	"Be brief — total reply under 80 words. Don't repeat the title back; treat the reader as already glancing at it."
].join('\n');

describe('the quick summary request', () => {
	const known = [
		'Cited paper title: Notes on the Analytical Engine',
		'Authors: Ada Lovelace, Charles Babbage',
		'Venue: Journal of Engines',
		'Year: 1843',
		'Abstract: How the engine works.'
	].join('\n');
	const raw = 'Raw bibliography entry text: A. Lovelace. Notes on the analytical engine. 1843.';
	const around = '\n\nSurrounding paragraph where the citation appears:\n"As shown in [12], engines compute."\n';

	it.each([
		{
			name: 'a known record with context',
			state: record,
			context: 'As shown in [12], engines compute.',
			lines: known,
			mid: around
		},
		{ name: 'a known record without context', state: record, context: '', lines: known, mid: '\n\n' },
		{ name: 'a look-up still running', state: 'loading' as const, context: '', lines: raw, mid: '\n\n' },
		{
			name: 'nothing found, with context',
			state: null,
			context: 'As shown in [12], engines compute.',
			lines: raw,
			mid: around
		},
		{
			name: 'a record without authors, venue, year or abstract',
			state: { ...record, authors: [], venue: null, year: null, abstract: null },
			context: '',
			lines: 'Cited paper title: Notes on the Analytical Engine',
			mid: '\n\n'
		}
	])('$name', ({ state, context, lines, mid }) => {
		expect(summaryPrompt('12', entry, state, context)).toBe(HEAD + lines + mid + TAIL);
	});
});

describe('running the quick summary', () => {
	beforeEach(() => ask.mockReset());

	async function* pieces(items: unknown[], fail?: unknown) {
		for (const p of items) yield p;
		if (fail !== undefined) throw fail;
	}

	it('asks about the paper with the one message and no tools, and keeps only text pieces', async () => {
		ask.mockImplementation(() => pieces(['What ', { type: 'tool_use_start', name: 'x' }, 'it is.']));
		const s = emptySummary();
		await quickSummary(s, 'paper-1', 'the request');
		expect(ask).toHaveBeenCalledWith({ paperId: 'paper-1', messages: [{ role: 'user', content: 'the request' }] });
		expect(s).toEqual({ text: 'What it is.', streaming: false, error: null });
	});

	it.each([
		{ name: 'an error with a message', fail: new Error('SIGNIN_REQUIRED: sign in'), error: 'SIGNIN_REQUIRED: sign in' },
		{ name: 'an error without one', fail: new Error(''), error: 'Network error' },
		{ name: 'something that is not an error', fail: { code: 7 }, error: 'Network error' }
	])('a failure keeps the text so far: $name', async ({ fail, error }) => {
		ask.mockImplementation(() => pieces(['Half '], fail));
		const s = emptySummary();
		await quickSummary(s, 'paper-1', 'q');
		expect(s).toEqual({ text: 'Half ', streaming: false, error });
	});

	it('does nothing while a summary is already streaming', async () => {
		const s = { text: 'so far', streaming: true, error: null };
		await quickSummary(s, 'paper-1', 'q');
		expect(ask).not.toHaveBeenCalled();
		expect(s.text).toBe('so far');
	});
});
