// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import type { AppLayoutData, PaperSummary } from '$lib/data/records';

const page = vi.hoisted(() => ({ url: new URL('lumora://localhost/app/home'), params: {} as Record<string, string> }));
const telemetry = vi.hoisted(() => ({ startTelemetry: vi.fn(), track: vi.fn() }));
const startDragging = vi.hoisted(() => vi.fn(() => Promise.resolve()));

vi.mock('$app/state', () => ({ page }));
vi.mock('$app/navigation', () => ({ invalidateAll: vi.fn(() => Promise.resolve()) }));
vi.mock('$lib/telemetry/telemetry', () => telemetry);
vi.mock('$lib/shell/updater', () => ({ check: () => Promise.resolve(null) }));
vi.mock('$lib/shell/core', () => ({ getCurrentWindow: () => ({ label: 'main', startDragging }) }));
vi.mock('$lib/shell/deep-link', () => ({ getCurrent: async () => null, onOpenUrl: async () => () => {} }));

const { default: AppLayout } = await import('../../../ui/app/routes/app/+layout.svelte');

const paper = (id: string, extra: Partial<PaperSummary> = {}): PaperSummary => ({
	id,
	title: `Title ${id}`,
	shortTitle: null,
	venue: null,
	year: null,
	pages: null,
	updatedAt: new Date(0),
	isSample: false,
	folderId: null,
	pdfUrl: null,
	total: 0,
	known: 0,
	carded: 0,
	...extra
});

const data = (papers: PaperSummary[], dueToday = 0): AppLayoutData => ({
	user: { id: 'local-default', name: 'You', email: 'local@lumora.example' },
	papers,
	folders: [],
	dueToday
});

const children = createRawSnippet(() => ({ render: () => '<p>child page</p>' }));

function show(path: string, d: AppLayoutData, params: Record<string, string> = {}) {
	page.url = new URL('lumora://localhost' + path);
	page.params = params;
	return render(AppLayout, { props: { data: d, children } });
}

beforeEach(() => {
	localStorage.clear();
	vi.useFakeTimers();
});
afterEach(() => {
	cleanup();
	vi.clearAllTimers();
	vi.useRealTimers();
	telemetry.track.mockClear();
});

const navItem = (c: HTMLElement, text: string) =>
	[...c.querySelectorAll('.nav-item')].find((e) => e.textContent?.includes(text)) as HTMLElement;

describe('empty library', () => {
	it('shows a zero badge, a disabled Reader and no Recent group or study link', () => {
		const { container } = show('/app/home', data([]));
		expect(navItem(container, 'Library').querySelector('.badge')?.textContent).toBe('0');
		const reader = navItem(container, 'Reader');
		expect(reader.tagName).toBe('SPAN');
		expect(reader.getAttribute('aria-disabled')).toBe('true');
		expect(reader.getAttribute('title')).toBe('Open a paper from the library to read it');
		expect(container.querySelector('.recents')).toBeNull();
		expect(container.querySelector('.study-cta')).toBeNull();
		expect(container.querySelector('.badge.due')).toBeNull();
		expect(container.querySelector('.content')?.textContent).toBe('child page');
	});
});

describe('papers in the sidebar', () => {
	it('with only the sample, the sample is current and Recent stays hidden', () => {
		const { container } = show('/app/home', data([paper('s', { isSample: true })]));
		expect(navItem(container, 'Reader').getAttribute('href')).toBe('/app/papers/s/reader');
		expect(container.querySelector('.recents')).toBeNull();
	});

	it('lists four recent papers with their mastery, and hides them on the library', () => {
		const papers = ['cur', 'a', 'b', 'c', 'd', 'e'].map((id, i) => paper(id, { total: 3, known: i % 3 }));
		const { container, unmount } = show('/app/home', data(papers));
		const recents = [...container.querySelectorAll('a.recent')];
		expect(recents.map((a) => a.getAttribute('href'))).toEqual(
			['a', 'b', 'c', 'd'].map((id) => `/app/papers/${id}/reader`)
		);
		expect(recents.map((a) => a.querySelector('.recent-meta')?.textContent?.trim())).toEqual([
			'33%',
			'67%',
			'0%',
			'33%'
		]);
		unmount();
		expect(show('/app/library', data(papers)).container.querySelector('.recents')).toBeNull();
	});

	it('follows the route parameter for the Reader item and the breadcrumb title', () => {
		const papers = [paper('a', { shortTitle: 'Short A' }), paper('b')];
		localStorage.setItem('lumora:paper-tabs', JSON.stringify({ tabs: [], activeId: 'b' }));
		const { container } = show('/app/papers/a/reader', data(papers), { paperId: 'a' });
		expect(navItem(container, 'Reader').classList.contains('active')).toBe(true);
		expect(container.querySelector('.crumbs')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			'This paper Reader · Short A'
		);
	});

	it('toggles Recent and remembers it', async () => {
		const { container } = show('/app/home', data([paper('a'), paper('b')]));
		const button = container.querySelector('.collapsible') as HTMLElement;
		expect(button.getAttribute('aria-expanded')).toBe('true');
		await fireEvent.click(button);
		expect(localStorage.getItem('lumora:sidebar-recent-open')).toBe('0');
		expect(container.querySelector('.recents')?.classList.contains('collapsed')).toBe(true);
		expect(container.querySelector('a.recent')).toBeNull();
	});

	it('starts with Recent closed when stored so', () => {
		localStorage.setItem('lumora:sidebar-recent-open', '0');
		const { container } = show('/app/home', data([paper('a'), paper('b')]));
		expect(container.querySelector('.collapsible')?.getAttribute('aria-expanded')).toBe('false');
	});
});

describe('top bar', () => {
	it('shows the due count as badge and study link', () => {
		const { container } = show('/app/home', data([paper('a')], 3));
		expect(container.querySelector('.badge.due')?.textContent).toBe('3');
		const cta = container.querySelector('.study-cta') as HTMLAnchorElement;
		expect(cta.getAttribute('href')).toBe('/app/study');
		expect(cta.textContent?.trim()).toBe('Study · 3 due');
	});

	it('offers search only on a reader route, firing one event per click', async () => {
		const onSearch = vi.fn();
		window.addEventListener('lumora:open-search', onSearch);
		const home = show('/app/home', data([paper('a')]));
		expect(home.queryByLabelText('Search this PDF')).toBeNull();
		home.unmount();
		const reader = show('/app/papers/a/reader', data([paper('a')]), { paperId: 'a' });
		await fireEvent.click(reader.getByLabelText('Search this PDF'));
		expect(onSearch).toHaveBeenCalledTimes(1);
		window.removeEventListener('lumora:open-search', onSearch);
	});

	it('starts a window drag from the top bar but not from its buttons', async () => {
		const { container, getByLabelText } = show('/app/home', data([paper('a')]));
		await fireEvent.mouseDown(container.querySelector('.crumb-page')!, { button: 0 });
		await fireEvent.mouseDown(getByLabelText('Help'), { button: 0 });
		await vi.advanceTimersByTimeAsync(0);
		expect(startDragging).toHaveBeenCalledTimes(1);
	});
});

describe('mounting', () => {
	it('records the launch and saves the width a quarter second later', async () => {
		localStorage.setItem('lumora:sidebar-width', '300');
		const { container } = show('/app/home', data([]));
		expect(telemetry.startTelemetry).toHaveBeenCalled();
		expect(telemetry.track).toHaveBeenCalledWith('app.launched', { signed_in: true });
		expect((container.querySelector('.shell') as HTMLElement).style.getPropertyValue('--sidebar-w')).toBe('300px');
		localStorage.removeItem('lumora:sidebar-width');
		await vi.advanceTimersByTimeAsync(249);
		expect(localStorage.getItem('lumora:sidebar-width')).toBeNull();
		await vi.advanceTimersByTimeAsync(1);
		expect(localStorage.getItem('lumora:sidebar-width')).toBe('300');
	});

	it('starts telemetry and records the launch before the page below mounts and records its own event', () => {
		telemetry.startTelemetry.mockClear();
		const order: string[] = [];
		telemetry.startTelemetry.mockImplementation(() => void order.push('start'));
		telemetry.track.mockImplementation((event: string) => void order.push(event));
		const reader = createRawSnippet(() => ({
			render: () => '<p>reader</p>',
			setup: () => void telemetry.track('paper.opened', { is_sample: false })
		}));
		page.url = new URL('lumora://localhost/app/papers/a/reader');
		page.params = { paperId: 'a' };
		render(AppLayout, { props: { data: data([paper('a')]), children: reader } });
		expect(order).toEqual(['start', 'app.launched', 'paper.opened']);
		telemetry.startTelemetry.mockReset();
		telemetry.track.mockReset();
	});

	it('saves a dragged width a quarter second after the release', async () => {
		const { container, getByRole } = show('/app/home', data([]));
		await vi.advanceTimersByTimeAsync(250);
		const handle = getByRole('separator', { name: 'Resize sidebar' });
		const press = (type: string, clientX: number) => {
			const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX, button: 0 });
			Object.defineProperty(e, 'pointerId', { value: 1 });
			handle.dispatchEvent(e);
		};
		press('pointerdown', 240);
		press('pointerup', 320);
		await vi.advanceTimersByTimeAsync(0);
		expect((container.querySelector('.shell') as HTMLElement).style.getPropertyValue('--sidebar-w')).toBe('320px');
		expect(localStorage.getItem('lumora:sidebar-width')).toBe('240');
		await vi.advanceTimersByTimeAsync(250);
		expect(localStorage.getItem('lumora:sidebar-width')).toBe('320');
	});

	it('shows the account block of the stored sign-in, and follows a sign-out at once', async () => {
		localStorage.setItem('lumora:auth-token', 't');
		const seen: string[] = [];
		vi.stubGlobal('fetch', (url: string) => {
			seen.push(url);
			return Promise.resolve(new Response('{"email":"ada@lumora.example"}'));
		});
		vi.spyOn(console, 'log').mockImplementation(() => {});
		const { container } = show('/app/account', data([]));
		await vi.advanceTimersByTimeAsync(0);
		expect(seen).toEqual(['https://gateway.lumora.example/v1/me']);
		expect(container.querySelector('.sidebar a.account-link.active')?.textContent?.trim()).toBe('ada@lumora.example');
		localStorage.removeItem('lumora:auth-token');
		window.dispatchEvent(new Event('lumora:auth-changed'));
		await vi.advanceTimersByTimeAsync(0);
		expect(container.querySelector('.sidebar button.signin-hint')?.textContent).toBe('Sign in for full features');
		vi.unstubAllGlobals();
		vi.restoreAllMocks();
	});

	it('shows the banner once a check finds a release', async () => {
		const { container } = show('/app/home', data([]));
		expect(container.querySelector('.update-banner')).toBeNull();
		const { updateStatus } = await import('$lib/update/update');
		updateStatus.set({ status: 'available', version: '0.1.8' });
		await vi.advanceTimersByTimeAsync(0);
		expect(container.querySelector('button.update-banner')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			'Update available (0.1.8) Restart to install →'
		);
	});
});

describe('upload toast', () => {
	const send = (detail: unknown) => window.dispatchEvent(new CustomEvent('lumora:upload-progress', { detail }));
	const toast = () => document.querySelector('[role="status"]');

	it.each([
		['the home page', '/app/home', {}],
		['the reader', '/app/papers/a/reader', { paperId: 'a' }],
		['the study page', '/app/study', {}]
	])('follows a batch over %s and keeps a failure until dismissed', async (_where, path, params) => {
		show(path, data([paper('a')]), params);
		send({ phase: 'start', total: 1, names: ['notes.pdf'] });
		await vi.advanceTimersByTimeAsync(0);
		expect(toast()?.textContent).toContain('Uploading 1 of 1');
		send({ phase: 'done', total: 1, ok: 0, failures: [{ name: 'notes.pdf', reason: 'not a PDF file' }] });
		await vi.advanceTimersByTimeAsync(10_000);
		expect(toast()?.classList.contains('warn')).toBe(true);
		expect(toast()?.textContent).toContain('notes.pdf: not a PDF file');
		await fireEvent.click(toast()!.querySelector('button[aria-label="Dismiss"]')!);
		expect(toast()).toBeNull();
	});
});
