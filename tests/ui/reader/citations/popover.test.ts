// @vitest-environment jsdom
// The citation popover over the Crossref stand-in: look-ups and the cache, outside text shown as
// text, closing, the browser link and the quick summary.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { startCrossref } from '../../../fakes/crossref.mjs';
import type { ReferenceEntry } from '$lib/reader/citations/types';

const settings = vi.hoisted(() => ({
	crossrefApiBaseUrl: '',
	contactEmail: 'contact@lumora.example',
	doiResolverBaseUrl: 'https://doi.test',
	scholarlySearchBaseUrl: 'https://scholar.test'
}));
vi.mock('$lib/shell/settings', () => ({ settings, default: settings }));
const opened = vi.fn();
vi.mock('$lib/shell/opener', () => ({ openUrl: (url: string) => opened(url) }));
const ask = vi.fn();
vi.mock('$lib/assistant', () => ({ askPaper: (...args: unknown[]) => ask(...args) }));

const { default: CitationPopover } = await import('$lib/reader/citations/CitationPopover.svelte');
const { cacheKey, resolveCache } = await import('$lib/reader/citations/lookup');

let crossref: Awaited<ReturnType<typeof startCrossref>>;

const work = (over: Record<string, unknown> = {}) => ({
	DOI: '10.1234/engine',
	title: ['Notes on the Analytical Engine'],
	author: Array.from({ length: 11 }, (_, i) => ({ given: 'A.', family: `Author${i + 1}` })),
	'container-title': ['Journal of Engines'],
	'published-print': { 'date-parts': [[1843]] },
	abstract: '<jats:p>How the engine works.</jats:p>',
	...over
});
const byDoi: ReferenceEntry = {
	key: '3',
	text: 'A. Author1 et al. Notes on the analytical engine. J. Engines, 1843.',
	doi: '10.1234/engine',
	url: null
};
const byText: ReferenceEntry = {
	key: '4',
	text: 'B. Writer. A paper Crossref cannot match at all.',
	doi: null,
	url: null
};
const anchorRect = { left: 100, top: 100, right: 120, bottom: 114, width: 20, height: 14 };

beforeAll(async () => {
	crossref = await startCrossref();
	settings.crossrefApiBaseUrl = crossref.url;
	globalThis.ResizeObserver ??= class {
		observe() {}
		unobserve() {}
		disconnect() {}
	} as unknown as typeof ResizeObserver;
});
afterAll(async () => {
	await crossref?.close();
});
beforeEach(() => {
	crossref.reset();
	crossref.state.works = [work()];
	resolveCache().clear();
});
afterEach(() => {
	cleanup();
	opened.mockReset();
	ask.mockReset();
	vi.restoreAllMocks();
});

function open(props: Partial<{ entries: ReferenceEntry[]; context: string; paperId: string | null }> = {}) {
	const onClose = vi.fn();
	const r = render(CitationPopover, {
		props: { anchorRect, entries: [byDoi], paperId: 'paper-1', onClose, ...props }
	});
	const dialog = () => document.querySelector('[role="dialog"][aria-label="Citation reference"]') as HTMLElement;
	const button = (label: string) =>
		[...dialog().querySelectorAll('button')].find((b) => b.textContent?.trim() === label) ?? null;
	return { ...r, onClose, dialog, button };
}

describe('looking up the cited references', () => {
	it('shows the entry while it is looked up, then the record', async () => {
		crossref.script('/works/', { delayMs: 150, json: { message: work() } });
		const p = open({ entries: [byDoi, byText] });
		expect(p.dialog().textContent).toContain('Looking up reference…');
		expect(p.dialog().textContent).toContain(byDoi.text);
		await waitFor(() => expect(p.dialog().querySelector('h3')?.textContent).toBe('Notes on the Analytical Engine'));
		const first = p.dialog().querySelector('section')!;
		expect(first.querySelector('.key')?.textContent).toBe('[3]');
		const meta = [...first.querySelectorAll('.meta > span')].map((s) =>
			s.classList.contains('rule') ? '|' : s.textContent
		);
		expect(meta).toEqual(['Journal of Engines', '|', '1843']);
		expect(first.querySelector('.authors')?.textContent).toBe('A. Author1, A. Author2, A. Author3 … (+8)');
		expect(first.querySelector('.abstract')?.textContent).toBe('How the engine works.');
		// The second entry's search found nothing: its own text stays.
		await waitFor(() => expect(p.dialog().textContent).not.toContain('Looking up reference…'));
		expect(p.dialog().querySelectorAll('section')[1].textContent).toContain(byText.text);
	});

	it('a second popover takes the record from the cache without asking again, and starts without summaries', async () => {
		ask.mockImplementation(async function* () {
			yield 'Summary.';
		});
		const p = open();
		await waitFor(() => expect(p.dialog().querySelector('h3')).not.toBeNull());
		await fireEvent.click(p.button('Quick summary')!);
		await waitFor(() => expect(p.dialog().textContent).toContain('Summary.'));
		cleanup();
		const again = open();
		expect(again.dialog().querySelector('h3')?.textContent).toBe('Notes on the Analytical Engine');
		expect(again.dialog().textContent).not.toContain('Looking up reference…');
		expect(again.button('Quick summary')).not.toBeNull();
		expect(crossref.log).toHaveLength(1);
	});

	it('a look-up that ends after the popover closed still fills the cache', async () => {
		crossref.script('/works/', { delayMs: 150, json: { message: work() } });
		const errors = vi.spyOn(console, 'error');
		const p = open();
		p.unmount();
		await waitFor(() => expect(resolveCache().has(cacheKey(byDoi))).toBe(true));
		expect(resolveCache().get(cacheKey(byDoi))?.title).toBe('Notes on the Analytical Engine');
		expect(errors).not.toHaveBeenCalled();
	});

	it('markup in the answer is shown as text and makes no element', async () => {
		// Tags are taken out of outside text; an encoded one is decoded into text and must stay text.
		const evil = '<img src=x onerror="window.__hit=1">';
		const encoded = '&lt;img src=x onerror="window.__hit=1"&gt;';
		crossref.state.works = [work({ title: [encoded], author: [{ name: encoded }], 'container-title': [encoded] })];
		const p = open();
		await waitFor(() => expect(p.dialog().querySelector('h3')?.textContent).toBe(evil));
		expect(p.dialog().querySelector('.authors')?.textContent).toBe(evil);
		expect(p.dialog().querySelector('.meta')?.textContent).toContain(evil);
		expect(document.querySelector('img')).toBeNull();
	});
});

describe('closing', () => {
	it('a press outside and Escape close it; a press inside does not', async () => {
		const p = open();
		await fireEvent.mouseDown(p.dialog().querySelector('.key')!);
		expect(p.onClose).not.toHaveBeenCalled();
		await fireEvent.mouseDown(document.body);
		expect(p.onClose).toHaveBeenCalledTimes(1);
		const esc = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
		window.dispatchEvent(esc);
		expect(esc.defaultPrevented).toBe(true);
		expect(p.onClose).toHaveBeenCalledTimes(2);
		await fireEvent.keyDown(window, { key: 'Enter' });
		expect(p.onClose).toHaveBeenCalledTimes(2);
	});

	it('stops listening once it is gone', async () => {
		const p = open();
		p.unmount();
		await fireEvent.mouseDown(document.body);
		await fireEvent.keyDown(window, { key: 'Escape' });
		expect(p.onClose).not.toHaveBeenCalled();
	});
});

describe('opening the reference in the browser', () => {
	it('goes through the shell with the DOI link, and nothing opens in the window when that fails', async () => {
		const windowOpen = vi.spyOn(window, 'open').mockImplementation(() => null);
		const p = open();
		await fireEvent.click(p.button('Open in browser')!);
		await waitFor(() => expect(opened).toHaveBeenCalledWith('https://doi.test/10.1234%2Fengine'));
		opened.mockRejectedValueOnce(new Error('no browser'));
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		await fireEvent.click(p.button('Open in browser')!);
		await waitFor(() => expect(warn).toHaveBeenCalledWith('[cite] shell.open failed', new Error('no browser')));
		expect(windowOpen).not.toHaveBeenCalled();
	});

	it("uses the found record's DOI when the entry's own DOI ran into the next words", async () => {
		crossref.state.works = [work({ score: 90 })];
		const garbled = { ...byDoi, key: '5', doi: '10.1234/engineInProceedings' };
		const p = open({ entries: [garbled] });
		await waitFor(() => expect(p.dialog().querySelector('h3')?.textContent).toBe('Notes on the Analytical Engine'));
		await fireEvent.click(p.button('Open in browser')!);
		await waitFor(() => expect(opened).toHaveBeenCalledWith('https://doi.test/10.1234%2Fengine'));
	});
});

describe('the quick summary', () => {
	it('streams into a card with its line breaks; the button goes and does not come back', async () => {
		let release!: () => void;
		const gate = new Promise<void>((r) => (release = r));
		ask.mockImplementation(async function* () {
			yield 'About engines.\n';
			await gate;
			yield 'Cited for the method.';
		});
		const p = open({ context: 'As [3] shows.' });
		await waitFor(() => expect(p.dialog().querySelector('h3')).not.toBeNull());
		await fireEvent.click(p.button('Quick summary')!);
		const card = () => p.dialog().querySelector('.summary')!;
		await waitFor(() => expect(card().querySelector('.summary-text')?.textContent).toBe('About engines.\n'));
		expect(card().querySelector('.kicker')?.textContent).toContain('Quick summary');
		expect(card().querySelector('.blink')?.textContent).toBe('·');
		expect(p.button('Quick summary')).toBeNull();
		release();
		await waitFor(() => expect(card().querySelector('.blink')).toBeNull());
		expect(card().querySelector('.summary-text')?.textContent).toBe('About engines.\nCited for the method.');
		expect(p.button('Quick summary')).toBeNull();
		const [input, ...rest] = ask.mock.calls[0];
		expect(rest).toEqual([]);
		expect(input.paperId).toBe('paper-1');
		expect(input.tools).toBeUndefined();
		expect(input.messages).toHaveLength(1);
		expect(input.messages[0].content).toContain('Cited paper title: Notes on the Analytical Engine');
		expect(input.messages[0].content).toContain('"As [3] shows."');
	});

	it('asked while the look-up runs, it uses the raw entry text', async () => {
		crossref.script('/works/', { delayMs: 300, json: { message: work() } });
		ask.mockImplementation(async function* () {
			yield 'ok';
		});
		const p = open();
		await fireEvent.click(p.button('Quick summary')!);
		expect(ask.mock.calls[0][0].messages[0].content).toContain(`Raw bibliography entry text: ${byDoi.text}`);
	});

	it.each([
		{ name: 'after some text', before: ['Partly '] },
		{ name: 'before any text', before: [] }
	])('a failure $name shows its message and the button does not return', async ({ before }) => {
		ask.mockImplementation(async function* () {
			yield* before;
			throw new Error('Gateway unavailable');
		});
		const p = open();
		await fireEvent.click(p.button('Quick summary')!);
		await waitFor(() => expect(p.dialog().querySelector('.summary .error')?.textContent).toBe('Gateway unavailable'));
		expect(p.dialog().querySelector('.blink')).toBeNull();
		expect(p.button('Quick summary')).toBeNull();
	});

	it('is not offered without a paper', async () => {
		const p = open({ paperId: null });
		expect(p.button('Open in browser')).not.toBeNull();
		expect(p.button('Quick summary')).toBeNull();
	});
});
