// @vitest-environment jsdom
// The Quick Glance dialog with its lightbox and figure chat, on figures and answers made by the test,
// and the answer renderer it shares with the reader's chat.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';

const opened: unknown[] = [];
vi.mock('$lib/shell/core', async (original) => ({
	...(await original<typeof import('$lib/shell/core')>()),
	invoke: vi.fn(async (cmd: string, args: unknown) => {
		opened.push({ cmd, args });
		return null;
	})
}));

const { QuickGlanceDialog } = await import('$lib/assistant');
const { renderAnswer, openAnswerLink } = await import('$lib/assistant/markdown');
const { glanceCache } = await import('$lib/assistant/glance/figures');
const { threadStore } = await import('$lib/assistant/glance/threads');
type FigureCrop = import('$lib/assistant').FigureCrop;
type FigureSources = import('$lib/assistant/glance/figures').FigureSources;
type Ask = import('$lib/assistant/glance/threads').Ask;
type AiStreamEvent = import('$lib/assistant').AiStreamEvent;

// The web view's modal dialog, as far as the dialog uses it.
HTMLDialogElement.prototype.showModal = function () {
	this.open = true;
};
HTMLDialogElement.prototype.close = function () {
	this.open = false;
};

const crop = (kind: 'figure' | 'table', num: string, page: number, caption: string): FigureCrop => ({
	kind,
	num,
	page,
	caption,
	bytes: new Uint8Array([1, 2, 3])
});
const FIGURES = [crop('figure', '1', 2, 'The model architecture.'), crop('table', '1', 4, 'Results on the test set.')];

function fakeSources(results: { figures: FigureCrop[]; failed: boolean }[] = [{ figures: FIGURES, failed: false }]) {
	const reads: string[] = [];
	let release: () => void = () => {};
	const gate = { held: false };
	const sources: FigureSources = {
		readPdf: async (url) => {
			reads.push(url);
			if (gate.held) await new Promise<void>((r) => (release = r));
			return new Uint8Array([37, 80, 68, 70]);
		},
		extract: async () => results.shift() ?? { figures: FIGURES, failed: false },
		imageUrl: (png) => `blob:figure-${png.length}`
	};
	return { sources, reads, gate, release: () => release() };
}

/** Answers the test feeds piece by piece; every request is kept. */
function fakeAsk() {
	const requests: { paperId: string; messages: { role: string; content: string }[] }[] = [];
	const streams: { push: (v: AiStreamEvent | null) => void }[] = [];
	const ask: Ask = (input) => {
		requests.push(input as (typeof requests)[number]);
		const queue: (AiStreamEvent | null)[] = [];
		let wake: (() => void) | null = null;
		streams.push({
			push: (v) => {
				queue.push(v);
				wake?.();
			}
		});
		return (async function* () {
			for (;;) {
				while (queue.length === 0) await new Promise<void>((r) => (wake = r));
				const v = queue.shift()!;
				if (v === null) return;
				yield v;
			}
		})();
	};
	return { ask, requests, streams };
}

const settle = async () => {
	for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
	flushSync();
};

const paper = {
	id: 'paper-1',
	title: 'Attention Is All You Need',
	shortTitle: 'Attention',
	pdfUrl: 'papers/paper-1.pdf'
};

function mountDialog(sources: FigureSources, ask?: Ask) {
	const onClose = vi.fn();
	const view = render(QuickGlanceDialog, { props: { paper: null, onClose, sources, ...(ask ? { ask } : {}) } });
	const open = async (p: typeof paper | null = paper) => {
		await view.rerender({ paper: p, onClose, sources, ...(ask ? { ask } : {}) });
		await settle();
	};
	return { ...view, onClose, open };
}

const escape = () => fireEvent.keyDown(document.querySelector('dialog')!, { key: 'Escape' });
const lightbox = () => screen.queryByRole('dialog', { name: 'Enlarged figure' });

beforeEach(() => {
	localStorage.clear();
	glanceCache().clear();
	threadStore().clear();
	opened.length = 0;
});
afterEach(() => cleanup());

describe('the gallery', () => {
	it('shows a card per figure under the paper short title, and a reopening without reading again', async () => {
		const f = fakeSources();
		f.gate.held = true;
		const d = mountDialog(f.sources);
		await d.open();
		expect(screen.getByText('Finding figures…')).toBeTruthy();
		f.release();
		await settle();
		expect(screen.getByRole('heading').textContent).toBe('Attention');
		const cards = screen.getAllByTitle('Click to enlarge');
		expect(cards.map((c) => c.querySelector('.chip')?.textContent)).toEqual(['Figure 1', 'Table 1']);
		expect(cards[1].textContent).toContain('p. 4');
		expect(screen.getByAltText('table 1').getAttribute('src')).toBe('blob:figure-3');
		await d.open(null);
		expect(document.querySelector('dialog')!.open).toBe(false);
		await d.rerender({ paper, onClose: d.onClose, sources: f.sources });
		flushSync();
		expect(screen.queryByText('Finding figures…')).toBeNull();
		expect(screen.getAllByTitle('Click to enlarge')).toHaveLength(2);
		expect(f.reads).toEqual(['papers/paper-1.pdf']);
	});

	it.each<[string, Partial<FigureSources>, typeof paper, string]>([
		['a paper without a PDF', {}, { ...paper, pdfUrl: '' }, 'This paper has no PDF.'],
		[
			'a failed read',
			{ readPdf: () => Promise.reject(new Error('read "papers/x.pdf": No such file')) },
			paper,
			'read "papers/x.pdf": No such file'
		],
		[
			'a failure without a message',
			{ extract: () => Promise.reject(new Error('')) },
			paper,
			'Could not extract figures.'
		]
	])('shows %s', async (_, over, p, text) => {
		vi.spyOn(console, 'error').mockImplementation(() => {});
		const d = mountDialog({ ...fakeSources().sources, ...over });
		await d.open(p);
		expect(screen.getByRole('alert').textContent).toBe(text);
	});

	it('says no figures were detected, and reads again next time when the document could not be read', async () => {
		const f = fakeSources([
			{ figures: [], failed: true },
			{ figures: [], failed: false }
		]);
		const d = mountDialog(f.sources);
		await d.open();
		expect(screen.getByText('No figures detected.')).toBeTruthy();
		await d.open(null);
		await d.open();
		await d.open(null);
		await d.open();
		expect(f.reads).toHaveLength(2);
	});

	it('closes on the close button and on a backdrop click, not on a click inside', async () => {
		const d = mountDialog(fakeSources().sources);
		await d.open();
		const dialog = document.querySelector('dialog')!;
		dialog.getBoundingClientRect = () => ({
			left: 100,
			top: 100,
			right: 900,
			bottom: 700,
			width: 800,
			height: 600,
			x: 100,
			y: 100,
			toJSON() {}
		});
		await fireEvent.click(dialog, { clientX: 500, clientY: 400 });
		expect(d.onClose).not.toHaveBeenCalled();
		await fireEvent.click(dialog, { clientX: 20, clientY: 400 });
		await fireEvent.click(screen.getByTitle('Close (Esc)'));
		expect(d.onClose).toHaveBeenCalledTimes(2);
	});
});

describe('the lightbox and the figure chat', () => {
	it('closes one level per Escape: the enlarged figure, then the dialog', async () => {
		const d = mountDialog(fakeSources().sources);
		await d.open();
		await fireEvent.click(screen.getAllByTitle('Click to enlarge')[0]);
		expect(lightbox()).toBeTruthy();
		expect(lightbox()!.textContent).toContain('Figure 1. The model architecture.');
		await escape();
		expect(lightbox()).toBeNull();
		expect(d.onClose).not.toHaveBeenCalled();
		await escape();
		expect(d.onClose).toHaveBeenCalledTimes(1);
	});

	it('explains a figure with a hidden request, then offers "Open chat" for it', async () => {
		const a = fakeAsk();
		const d = mountDialog(fakeSources().sources, a.ask);
		await d.open();
		await fireEvent.click(screen.getAllByTitle('Click to enlarge')[0]);
		await fireEvent.click(screen.getByTitle('Open the AI chat for this figure'));
		await settle();
		expect(localStorage.getItem('lumora:glance-chat-open')).toBe('1');
		expect(a.requests).toHaveLength(1);
		expect(a.requests[0].paperId).toBe('paper-1');
		expect(a.requests[0].messages).toHaveLength(1);
		expect(
			a.requests[0].messages[0].content.startsWith(
				'> Figure 1 caption: The model architecture. (page 2)\n\nPlease explain Figure 1 (on page 2) to me.'
			)
		).toBe(true);
		expect(screen.getByLabelText('Waiting for response')).toBeTruthy();
		expect(screen.getByText('thinking…')).toBeTruthy();
		expect(document.querySelector('.question')).toBeNull();
		a.streams[0].push('The **encoder** <script>alert(1)</script><img src="http://x/y.png"> reads.');
		a.streams[0].push(null);
		await settle();
		expect(screen.queryByText('thinking…')).toBeNull();
		const answer = document.querySelector('.answer')!;
		expect(answer.querySelector('strong')?.textContent).toBe('encoder');
		expect(answer.querySelector('script, img')).toBeNull();
		await fireEvent.click(screen.getByTitle('Hide chat'));
		expect(localStorage.getItem('lumora:glance-chat-open')).toBe('0');
		await escape();
		await fireEvent.click(screen.getAllByTitle('Click to enlarge')[0]);
		expect(screen.getByTitle('Open the AI chat for this figure').textContent?.trim()).toBe('Open chat');
		await fireEvent.click(screen.getAllByTitle('Open the AI chat for this figure')[0]);
		await settle();
		expect(a.requests).toHaveLength(1);
	});

	it('stops a streaming answer when the lightbox closes, keeping its first part', async () => {
		localStorage.setItem('lumora:glance-chat-open', '1');
		const a = fakeAsk();
		const d = mountDialog(fakeSources().sources, a.ask);
		await d.open();
		await fireEvent.click(screen.getAllByTitle('Click to enlarge')[1]);
		expect(screen.getByText('No conversation yet')).toBeTruthy();
		const input = screen.getByPlaceholderText('Ask a follow-up…') as HTMLTextAreaElement;
		await fireEvent.input(input, { target: { value: 'What is in row 2?' } });
		await fireEvent.keyDown(input, { key: 'Enter' });
		await settle();
		expect(input.value).toBe('');
		expect((screen.getByPlaceholderText('Streaming…') as HTMLTextAreaElement).disabled).toBe(true);
		a.streams[0].push('Row 2 holds');
		await settle();
		await escape();
		a.streams[0].push(' more text');
		a.streams[0].push(null);
		await settle();
		await fireEvent.click(screen.getAllByTitle('Click to enlarge')[1]);
		await settle();
		expect(document.querySelector('.question')?.textContent).toBe('What is in row 2?');
		expect(document.querySelector('.answer')?.textContent?.trim()).toBe('Row 2 holds');
		expect(screen.queryByText('thinking…')).toBeNull();
		expect(
			threadStore()
				.get('paper-1:1')
				?.messages.map((m) => m.content)
		).toEqual(['What is in row 2?', 'Row 2 holds']);
	});

	it('an explanation stopped before its first piece leaves no waiting answer, and can be asked again', async () => {
		const a = fakeAsk();
		const d = mountDialog(fakeSources().sources, a.ask);
		await d.open();
		await fireEvent.click(screen.getAllByTitle('Click to enlarge')[0]);
		await fireEvent.click(screen.getByTitle('Open the AI chat for this figure'));
		await settle();
		expect(screen.getByLabelText('Waiting for response')).toBeTruthy();
		await fireEvent.click(screen.getByTitle('Hide chat'));
		await escape();
		a.streams[0].push('too late');
		a.streams[0].push(null);
		await settle();
		await fireEvent.click(screen.getAllByTitle('Click to enlarge')[0]);
		await settle();
		expect(screen.getByTitle('Open the AI chat for this figure').textContent?.trim()).toBe('Explain the plot');
		await fireEvent.click(screen.getByTitle('Open the AI chat for this figure'));
		await settle();
		expect(a.requests).toHaveLength(2);
		expect(a.requests[1].messages).toHaveLength(1);
		expect(screen.getAllByLabelText('Waiting for response')).toHaveLength(1);
		a.streams[1].push('Now it explains.');
		a.streams[1].push(null);
		await settle();
		expect(screen.queryByLabelText('Waiting for response')).toBeNull();
		expect(document.querySelector('.answer')?.textContent?.trim()).toBe('Now it explains.');
		expect(
			threadStore()
				.get('paper-1:0')
				?.messages.map((m) => m.role)
		).toEqual(['user', 'assistant']);
	});

	it('shows the sign-in card when the gateway wants a sign-in', async () => {
		localStorage.setItem('lumora:glance-chat-open', '1');
		const ask: Ask = () =>
			(async function* () {
				throw new Error('SIGNIN_REQUIRED: sign in to use AI features.');
			})();
		const d = mountDialog(fakeSources().sources, ask);
		await d.open();
		await fireEvent.click(screen.getAllByTitle('Click to enlarge')[0]);
		await fireEvent.click(screen.getByText('Explain the plot'));
		await settle();
		expect(screen.getByText('Sign in to continue.')).toBeTruthy();
		const link = screen.getByText('Sign in') as HTMLAnchorElement;
		expect(link.getAttribute('href')).toMatch(/\/login$/);
		await fireEvent.click(link);
		expect(opened).toEqual([{ cmd: 'plugin:shell|open', args: { path: link.getAttribute('href') } }]);
	});
});

describe('answers as HTML', () => {
	it.each<[string, string, string]>([
		['keeps markdown and single line breaks', 'a **b**\nc', '<p>a <strong>b</strong><br>c</p>'],
		[
			'drops scripts, styles and frames',
			'x<script>alert(1)</script><style>p{}</style><iframe src="http://e"></iframe>',
			'<p>x</p>'
		],
		[
			'drops images and inline styles',
			'![t](http://e/p.png) <span style="background:url(http://e)">s</span>',
			'<p> <span>s</span></p>'
		],
		['drops forms and inputs', '<form><input value="x"></form>ok', 'ok'],
		[
			'keeps an http link, without a target',
			'[site](https://example.org/a)',
			'<p><a href="https://example.org/a" rel="noopener noreferrer">site</a></p>'
		],
		['takes the address off a script link', '<a href="javascript:alert(1)" target="_top">x</a>', '<p><a>x</a></p>']
	])('%s', (_, markdown, html) => {
		expect(renderAnswer(markdown).trim()).toBe(html);
	});

	it('opens a clicked http link through the shell, and nothing else', () => {
		const host = document.createElement('div');
		host.innerHTML = renderAnswer('[a](https://example.org/a) and <a href="file:///etc/passwd">b</a>');
		const [a, b] = host.querySelectorAll('a');
		const click = (el: Element) => {
			const e = new MouseEvent('click', { bubbles: true, cancelable: true });
			Object.defineProperty(e, 'target', { value: el });
			openAnswerLink(e);
			return e.defaultPrevented;
		};
		expect(click(a)).toBe(true);
		expect(click(b)).toBe(true);
		expect(opened).toEqual([{ cmd: 'plugin:shell|open', args: { path: 'https://example.org/a' } }]);
	});
});
