// @vitest-environment jsdom
// The reader with its concept tools: the selection's concept action, adding a concept, the legend, and the
// concept store across data reloads. The PDF view is left out (a stand-in hands over selections).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import type { ConceptItem, PaperLayoutData } from '$lib/data';

const nav = vi.hoisted(() => ({ invalidateAll: vi.fn(async () => {}), goto: vi.fn(async () => {}) }));
vi.mock('$app/navigation', () => nav);
const ops = vi.hoisted(() => ({ addConcept: vi.fn(), updateConceptStatus: vi.fn() }));
vi.mock('$lib/study/operations', () => ops);
vi.mock('$lib/telemetry', () => ({ track: vi.fn() }));
vi.mock('$lib/reader/annotations/ops', () => ({ listAnnotations: async () => [] }));
vi.mock('$lib/reader/citations/index.svelte', () => ({
	CitationIndex: class {
		popover = null;
		attach = () => () => {};
		reset() {}
		async loadFromUrl() {}
		closePopover() {}
	}
}));
const viewer = vi.hoisted(() => ({ props: null as null | { onSelection: (s: unknown) => void } }));
vi.mock('$lib/reader/pdf/PdfViewer.svelte', () => ({
	default: (_anchor: unknown, props: { onSelection: (s: unknown) => void }) => {
		viewer.props = props;
		const pages = document.createElement('div');
		return { contentElement: () => pages, scrollToPagePoint: () => {}, findSnippetRects: () => null };
	}
}));

const { default: ReaderWithTools } = await import('$lib/reader/ReaderWithTools.svelte');

const concept = (over: Partial<ConceptItem> = {}): ConceptItem => ({
	id: 'c1',
	slug: 'scaled-dot-product-attention',
	term: 'Scaled Dot-Product Attention',
	short: 'Attention scaled by the key size.',
	long: 'Long.',
	importance: 'core',
	occurrences: 3,
	state: 'untouched',
	...over
});

function layout(over: { pdfUrl?: string | null; concepts?: ConceptItem[]; id?: string } = {}): PaperLayoutData {
	return {
		paper: {
			id: over.id ?? 'paper-1',
			title: 'A paper',
			shortTitle: null,
			authors: null,
			venue: null,
			year: 2024,
			pages: 3,
			doi: null,
			abstract: null,
			pdfUrl: over.pdfUrl === undefined ? 'lumora-pdf://paper-1.pdf' : over.pdfUrl,
			sections: [],
			extractionStatus: 'done',
			sectionMap: [],
			isSample: false
		},
		concepts: over.concepts ?? [concept()]
	} as PaperLayoutData;
}

const flush = async () => {
	for (let i = 0; i < 4; i++) await tick();
	await new Promise((r) => setTimeout(r, 0));
	await tick();
};
const buttons = (text: string) =>
	[...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === text) as HTMLButtonElement[];
const select = async (text: string) => {
	viewer.props!.onSelection({ text, page: 1, rect: { x: 10, y: 10, width: 50, height: 12 }, rectsByPage: new Map() });
	await tick();
};
const action = (text: string) =>
	[...document.querySelectorAll('[aria-label="Selection actions"] button')].find(
		(b) => b.textContent?.trim() === text
	) as HTMLButtonElement;
const toolbar = () =>
	[...(document.querySelector('[aria-label="Selection actions"]')?.querySelectorAll('button') ?? [])].map((b) =>
		b.textContent?.trim()
	);

beforeEach(() => {
	localStorage.clear();
	viewer.props = null;
	nav.invalidateAll.mockClear();
	ops.addConcept.mockReset();
	ops.updateConceptStatus.mockReset();
});
afterEach(() => cleanup());

describe("the selection's concept action", () => {
	it.each([
		{ name: 'across a line break', text: 'Scaled Dot-Product\nAttention', action: 'Open concept' },
		{ name: 'with doubled spaces and another case', text: 'scaled  dot-product   ATTENTION', action: 'Open concept' },
		{ name: 'with a tab inside', text: 'Scaled\tDot-Product Attention', action: 'Open concept' },
		{ name: 'a part of the term', text: 'Dot-Product Attention', action: 'Add concept' },
		{ name: 'the words run together', text: 'ScaledDot-Product Attention', action: 'Add concept' }
	])('$name: "$action"', async ({ text, action }) => {
		render(ReaderWithTools, { props: { data: layout() } });
		await flush();
		await select(text);
		expect(toolbar()[0]).toBe(action);
	});

	it('"Open concept" opens the concept selected across a line break', async () => {
		ops.updateConceptStatus.mockResolvedValue(undefined);
		render(ReaderWithTools, { props: { data: layout() } });
		await flush();
		await select('Scaled Dot-Product\nAttention');
		await fireEvent.click(action('Open concept'));
		await flush();
		expect(document.querySelector('#concept-modal-title')?.textContent).toBe('Scaled Dot-Product Attention');
	});

	it('"Add concept" takes a selection across lines as one line', async () => {
		render(ReaderWithTools, { props: { data: layout() } });
		await flush();
		await select('Multi-Head\nAttention');
		await fireEvent.click(action('Add concept'));
		await flush();
		const term = document.querySelector('input[placeholder="e.g. Layer normalization"]') as HTMLInputElement;
		expect(term.value).toBe('Multi-Head Attention');
	});
});

describe('adding a concept', () => {
	it('adds it to the panel, says so in straight quotes and reloads the data', async () => {
		ops.addConcept.mockResolvedValue({ ...concept({ id: 'c2', slug: 'layer-norm', term: 'Layer norm' }) });
		render(ReaderWithTools, { props: { data: layout() } });
		await flush();
		await select('Layer norm');
		await fireEvent.click(action('Add concept'));
		await flush();
		await fireEvent.input(document.querySelector('input[placeholder="One sentence summary"]')!, {
			target: { value: 'Short.' }
		});
		await fireEvent.input(document.querySelector('textarea')!, { target: { value: 'Long.' } });
		await fireEvent.submit(document.querySelector('.modal form')!);
		await flush();
		expect(ops.addConcept).toHaveBeenCalledTimes(1);
		await waitFor(() =>
			expect(document.querySelector('[role="status"]')?.textContent).toContain('Added "Layer norm" to concepts')
		);
		expect(nav.invalidateAll).toHaveBeenCalled();
	});
});

describe('the concept legend', () => {
	it.each([
		{ name: 'a paper with a PDF', pdfUrl: 'lumora-pdf://paper-1.pdf', shown: true },
		{ name: 'a paper without a PDF', pdfUrl: null, shown: false }
	])('on $name shown: $shown', async ({ pdfUrl, shown }) => {
		render(ReaderWithTools, { props: { data: layout({ pdfUrl }) } });
		await flush();
		expect(buttons('Legend').length > 0).toBe(shown);
	});
});

describe('the concept store across data reloads', () => {
	it('keeps a newer change when the same paper is loaded again, and starts afresh for another paper', async () => {
		let finish!: () => void;
		ops.updateConceptStatus.mockImplementation(
			(_id: string, state: string) => new Promise<void>((r) => (state === 'flashcarded' ? (finish = r) : r()))
		);
		const r = render(ReaderWithTools, { props: { data: layout() } });
		await flush();
		await select('Scaled Dot-Product Attention');
		await fireEvent.click(action('Open concept'));
		await flush();
		// The dialog's "Add to deck" is still being written when the reload from opening it arrives.
		await fireEvent.click(buttons('Add to deck')[0]);
		await r.rerender({ data: layout({ concepts: [concept({ state: 'unknown' })] }) });
		await flush();
		finish();
		await flush();
		const legend = buttons('Legend')[0];
		await fireEvent.click(legend);
		const count = (label: string) =>
			[...document.querySelectorAll('.legend .label')]
				.find((l) => l.textContent?.startsWith(label))
				?.querySelector('.count')?.textContent;
		expect([count('In your deck'), count('Unknown')]).toEqual(['1', '0']);
		await r.rerender({ data: layout({ id: 'paper-2', concepts: [concept({ id: 'c9', state: 'known' })] }) });
		await flush();
		expect([count('In your deck'), count('Known')]).toEqual(['0', '1']);
	});
});
