// @vitest-environment jsdom
// Cards, rows and their context menu: what each shows and which action each entry reports; covers come
// from the real host's file store.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import type { FolderRow, PaperSummary } from '$lib/data';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { useHost } from '../support/core-mock';
import { counted, settle } from '../support/settle';

const nav = vi.hoisted(() => ({ goto: vi.fn(() => Promise.resolve()), invalidateAll: vi.fn(() => Promise.resolve()) }));
vi.mock('$app/navigation', () => nav);
vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const { default: LibraryItems } = await import('$lib/library/LibraryItems.svelte');
const { default: PaperCard } = await import('$lib/library/PaperCard.svelte');
const { default: FolderCard } = await import('$lib/library/FolderCard.svelte');
const { folderItems } = await import('$lib/library/items');

const folder = (id: string, name = id, parentId: string | null = null): FolderRow => ({
	id,
	userId: 'local-default',
	parentId,
	name,
	createdAt: new Date(0),
	updatedAt: new Date(0)
});
const paper = (id: string, extra: Partial<PaperSummary> = {}): PaperSummary => ({
	id,
	title: `Title ${id}`,
	shortTitle: null,
	venue: null,
	year: null,
	pages: null,
	updatedAt: new Date(),
	isSample: false,
	folderId: null,
	pdfUrl: null,
	total: 0,
	known: 0,
	carded: 0,
	...extra
});

const callbacks = () => ({
	onOpenFolder: vi.fn(),
	onDeletePaper: vi.fn(),
	onMovePaper: vi.fn(),
	onMoveFolder: vi.fn(),
	onRenameFolder: vi.fn(),
	onDeleteFolder: vi.fn(),
	onDragStart: vi.fn(),
	onDragEnd: vi.fn(),
	onFolderDragEnter: vi.fn(),
	onFolderDragOver: vi.fn(),
	onFolderDragLeave: vi.fn(),
	onFolderDrop: vi.fn()
});

const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const menuEntries = () =>
	[...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((b) => b.textContent?.trim());

afterEach(() => {
	cleanup();
	nav.goto.mockClear();
});

describe('context menu', () => {
	const sample = paper('p1', { shortTitle: 'Short one' });
	const reading = folder('f1', 'Reading');
	const items = folderItems(null, [reading], [sample]);

	it.each([
		['cards', 'folder', '[data-folder-id="f1"]', ['Open', 'Rename', 'Move to…', 'Delete']],
		['cards', 'paper', '[data-paper-id="p1"]', ['Open', 'Move to…', 'Delete']],
		['rows', 'folder', '[data-folder-id="f1"]', ['Open', 'Rename', 'Move to…', 'Delete']],
		['rows', 'paper', '[data-paper-id="p1"]', ['Open', 'Move to…', 'Delete']]
	] as const)('in %s, a right click on a %s opens its menu', async (view, _kind, selector, entries) => {
		render(LibraryItems, { props: { items, view, ...callbacks() } });
		const target = document.querySelector(selector)!;
		const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 50 });
		target.dispatchEvent(event);
		flushSync();
		expect(event.defaultPrevented).toBe(true);
		expect(menuEntries()).toEqual(entries);
	});

	it.each([
		['folder', 'Open', 'onOpenFolder', ['f1']],
		['folder', 'Rename', 'onRenameFolder', [reading]],
		['folder', 'Move to…', 'onMoveFolder', [reading]],
		['folder', 'Delete', 'onDeleteFolder', [reading]],
		['paper', 'Move to…', 'onMovePaper', [sample]],
		['paper', 'Delete', 'onDeletePaper', ['p1', 'Short one']]
	] as const)('the %s entry %s calls %s and closes the menu', async (kind, entry, callback, args) => {
		const cb = callbacks();
		render(LibraryItems, { props: { items, view: 'rows', ...cb } });
		await fireEvent.contextMenu(document.querySelector(kind === 'folder' ? '[data-folder-id]' : '[data-paper-id]')!);
		const button = [...document.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find(
			(b) => b.textContent?.trim() === entry
		)!;
		await fireEvent.click(button);
		expect(cb[callback]).toHaveBeenCalledWith(...args);
		expect(menuEntries()).toEqual([]);
	});

	it('opens the reader from a paper menu', async () => {
		render(LibraryItems, { props: { items, view: 'cards', ...callbacks() } });
		await fireEvent.contextMenu(document.querySelector('[data-paper-id]')!);
		await fireEvent.click([...document.querySelectorAll<HTMLElement>('[role="menuitem"]')][0]);
		expect(nav.goto).toHaveBeenCalledWith('/app/papers/p1/reader');
	});

	it.each([
		['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
		['a click anywhere', () => fireEvent.click(document.body)]
	])('%s closes it', async (_why, close) => {
		render(LibraryItems, { props: { items, view: 'cards', ...callbacks() } });
		await fireEvent.contextMenu(document.querySelector('[data-folder-id]')!);
		expect(menuEntries()).toHaveLength(4);
		await close();
		expect(menuEntries()).toEqual([]);
	});
});

describe('opening', () => {
	const items = folderItems(null, [folder('f1')], [paper('p1')]);

	it.each([
		['a click', (el: Element) => fireEvent.click(el, { detail: 1 })],
		['Enter', (el: Element) => fireEvent.keyDown(el, { key: 'Enter' })],
		['Space', (el: Element) => fireEvent.keyDown(el, { key: ' ' })]
	])('%s opens a folder and a paper, in both views', async (_why, act) => {
		for (const view of ['cards', 'rows'] as const) {
			const cb = callbacks();
			const { unmount } = render(LibraryItems, { props: { items, view, ...cb } });
			await act(document.querySelector('[data-folder-id="f1"]')!);
			await act(document.querySelector('[data-paper-id="p1"]')!);
			expect(cb.onOpenFolder).toHaveBeenCalledWith('f1');
			expect(nav.goto).toHaveBeenCalledWith('/app/papers/p1/reader');
			unmount();
			nav.goto.mockClear();
		}
	});

	it('the second click of a double click opens nothing more', async () => {
		const cb = callbacks();
		render(LibraryItems, { props: { items, view: 'cards', ...cb } });
		await fireEvent.click(document.querySelector('[data-folder-id="f1"]')!, { detail: 2 });
		expect(cb.onOpenFolder).not.toHaveBeenCalled();
	});

	it('the buttons on a card act without opening it', async () => {
		const cb = callbacks();
		render(LibraryItems, { props: { items, view: 'cards', ...cb } });
		await fireEvent.click(document.querySelector('[aria-label="Rename folder"]')!);
		await fireEvent.click(document.querySelector('[aria-label="Delete folder"]')!);
		await fireEvent.click(
			[...document.querySelectorAll('.paper-card button')].find((b) => b.textContent?.includes('Delete'))!
		);
		expect(cb.onRenameFolder).toHaveBeenCalledTimes(1);
		expect(cb.onDeleteFolder).toHaveBeenCalledTimes(1);
		expect(cb.onDeletePaper).toHaveBeenCalledWith('p1', 'Title p1');
		expect(cb.onOpenFolder).not.toHaveBeenCalled();
		expect(nav.goto).not.toHaveBeenCalled();
	});
});

describe('what the cards and rows show', () => {
	it('a folder of 14 papers with concepts lists 12 titles and "+2 more"', () => {
		const papers = Array.from({ length: 14 }, (_, i) => paper(`p${i}`, { folderId: 'f', total: i < 2 ? 1 : 0 }));
		render(LibraryItems, {
			props: { items: folderItems(null, [folder('f', 'Stack')], papers), view: 'cards', ...callbacks() }
		});
		const card = document.querySelector('.folder-card')!;
		expect(card.querySelectorAll('.titles li:not(.more)')).toHaveLength(12);
		expect(text(card.querySelector('.more'))).toBe('+2 more');
		expect(text(card.querySelector('.meta'))).toBe('14 papers · 2 concepts · just now');
	});

	it('an empty folder shows its note, no time, and the stack instead of covers', () => {
		render(LibraryItems, {
			props: { items: folderItems(null, [folder('f', 'Empty')], []), view: 'cards', ...callbacks() }
		});
		const card = document.querySelector('.folder-card')!;
		expect(text(card.querySelector('.meta'))).toBe('0 papers');
		expect(text(card.querySelector('.note'))).toBe('Drag papers here to organize them.');
		expect(card.querySelector('.empty-stack svg')).not.toBeNull();
	});

	it('a folder of one paper with one concept says so in the singular, in the card and the row', () => {
		const items = folderItems(null, [folder('f')], [paper('p', { folderId: 'f', total: 1 })]);
		render(LibraryItems, { props: { items, view: 'cards', ...callbacks() } });
		expect(text(document.querySelector('.folder-card .meta'))).toBe('1 paper · 1 concept · just now');
		cleanup();
		render(LibraryItems, { props: { items, view: 'rows', ...callbacks() } });
		expect(text(document.querySelector('.folder-row .count'))).toBe('1 paper');
	});

	it.each([
		['no concepts', { total: 0, known: 0, carded: 0 }, '0% mastered 0 in deck 0 concepts', '0%', '—'],
		['one concept, carded', { total: 1, known: 0, carded: 1 }, '0% mastered 1 in deck 1 concepts', '0%', '0%'],
		['two of three known', { total: 3, known: 2, carded: 1 }, '67% mastered 1 in deck 3 concepts', '67%', '67%']
	])('a paper with %s', (_why, counts, stats, bar, label) => {
		const items = folderItems(null, [], [paper('p', counts)]);
		render(LibraryItems, { props: { items, view: 'cards', ...callbacks() } });
		expect(text(document.querySelector('.stats'))).toBe(stats);
		expect(document.querySelector<HTMLElement>('.mastery .fill')?.style.width).toBe(bar);
		cleanup();
		render(LibraryItems, { props: { items, view: 'rows', ...callbacks() } });
		expect(text(document.querySelector('.pct'))).toBe(label);
	});

	it('meta of a paper: venue, year and the sample badge, with dashes for what is missing', () => {
		const items = folderItems(null, [], [paper('a', { venue: 'NeurIPS', year: 2017, isSample: true }), paper('b')]);
		render(LibraryItems, { props: { items, view: 'cards', ...callbacks() } });
		expect([...document.querySelectorAll('.paper-card .meta')].map(text)).toEqual(['NeurIPS · 2017 sample', '— · —']);
		cleanup();
		render(LibraryItems, { props: { items, view: 'rows', ...callbacks() } });
		expect([...document.querySelectorAll('.paper-row .venue')].map(text)).toEqual(['NeurIPS · 2017', '— · —']);
		expect(document.querySelectorAll('.paper-row .sample')).toHaveLength(1);
	});

	it('the delete states: armed, busy and failed, in the card and the row', () => {
		const items = folderItems(null, [], [paper('a'), paper('b')]);
		const props = {
			items,
			confirmDeleteId: 'a',
			busyIds: new Set(['b']),
			errorId: 'a',
			errorMsg: 'Paper not found',
			...callbacks()
		};
		render(LibraryItems, { props: { ...props, view: 'cards' } });
		const cards = [...document.querySelectorAll('.paper-card')];
		const del = (c: Element) =>
			[...c.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.title.startsWith('Delete this'))!;
		expect([text(del(cards[0])), del(cards[0]).disabled, text(cards[0].querySelector('.error'))]).toEqual([
			'Click again to confirm',
			false,
			'Paper not found'
		]);
		expect([text(del(cards[1])), del(cards[1]).disabled, cards[1].querySelector('.error')]).toEqual([
			'Delete',
			true,
			null
		]);
		cleanup();
		render(LibraryItems, { props: { ...props, view: 'rows' } });
		const rows = [...document.querySelectorAll('.paper-row')];
		const rowDel = (r: Element) => r.querySelector<HTMLButtonElement>('[aria-label="Delete paper"]')!;
		expect([rowDel(rows[0]).title, rowDel(rows[0]).disabled, text(rows[0].querySelector('.row-error'))]).toEqual([
			'Click again to confirm',
			false,
			'Paper not found'
		]);
		expect([rowDel(rows[1]).title, rowDel(rows[1]).disabled]).toEqual(['Delete', true]);
	});

	it('offers Quick Glance only when the page hosts it', async () => {
		const items = folderItems(null, [], [paper('a')]);
		const glance = () => [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Quick Glance'));
		render(LibraryItems, { props: { items, view: 'cards', ...callbacks() } });
		expect(glance()).toBeUndefined();
		cleanup();
		const onQuickGlance = vi.fn();
		render(LibraryItems, { props: { items, view: 'cards', onQuickGlance, ...callbacks() } });
		expect(glance()?.title).toBe('Quick Glance — see every figure and table');
		await fireEvent.click(glance()!);
		expect(onQuickGlance).toHaveBeenCalledWith(items[0].kind === 'paper' && items[0].paper);
		expect(nav.goto).not.toHaveBeenCalled();
	});
});

describe('a large folder', () => {
	// A stand-in observer: the test says when the end of the list comes near.
	const observers: { cb: IntersectionObserverCallback; el?: Element; live: boolean }[] = [];
	class FakeObserver {
		entry: (typeof observers)[number];
		constructor(cb: IntersectionObserverCallback) {
			this.entry = { cb, live: true };
			observers.push(this.entry);
		}
		observe(el: Element) {
			this.entry.el = el;
		}
		unobserve() {}
		disconnect() {
			this.entry.live = false;
		}
	}
	const near = (yes: boolean) => {
		const o = observers.filter((x) => x.live).at(-1)!;
		o.cb([{ isIntersecting: yes, target: o.el } as IntersectionObserverEntry], o as unknown as IntersectionObserver);
		flushSync();
	};

	afterEach(() => {
		vi.unstubAllGlobals();
		observers.length = 0;
	});

	it.each(['cards', 'rows'] as const)('draws %s a few screens at a time until every item is shown', (view) => {
		vi.stubGlobal('IntersectionObserver', FakeObserver);
		const papers = Array.from({ length: 100 }, (_, i) => paper(`p${i}`, { updatedAt: new Date(1_000_000 - i) }));
		render(LibraryItems, { props: { items: folderItems(null, [folder('f')], papers), view, ...callbacks() } });
		const drawn = () =>
			document.querySelectorAll('[data-paper-id], [data-folder-id].folder-card, [data-folder-id].folder-row').length;
		expect(drawn()).toBe(36);
		near(false);
		expect(drawn()).toBe(36);
		const counts = [];
		while (document.querySelector('.more-items')) {
			near(true);
			counts.push(drawn());
		}
		expect(counts).toEqual([60, 84, 101]);
		// Newest first, the folder ahead of them, none missing or doubled.
		const ids = [...document.querySelectorAll<HTMLElement>('[data-paper-id]')].map((e) => e.dataset.paperId);
		expect(ids).toEqual(papers.map((p) => p.id));
	});
});

describe.skipIf(!stdioHostPath())('covers', () => {
	let host: StdioHost;
	const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
	const storeCover = (n: number, byte = 1) =>
		host.invoke('paper_store_cover', { paperId: id(n), bytes: [0x89, 0x50, 0x4e, 0x47, byte] });
	const srcs = (root: ParentNode = document) => [...root.querySelectorAll('img')].map((i) => i.getAttribute('src')!);
	const coversUpdated = async () => {
		window.dispatchEvent(new CustomEvent('lumora:covers-updated'));
		await settle();
	};

	beforeAll(async () => {
		host = await startHost();
		useHost(counted(host));
	});
	afterAll(async () => {
		useHost(null);
		await host?.close();
	});

	it('a paper card shows its cover at a versioned address, and a cover made again at a new one', async () => {
		await storeCover(1);
		render(PaperCard, {
			props: {
				paper: paper(id(1)),
				onDelete: vi.fn(),
				onDragStart: vi.fn(),
				onDragEnd: vi.fn(),
				onContextMenu: vi.fn()
			}
		});
		await settle();
		const [first] = srcs();
		expect(first).toMatch(new RegExp(`^asset://localhost/.*/covers/${id(1)}\\.png\\?v=`));
		await storeCover(1, 2);
		await coversUpdated();
		const [second] = srcs();
		expect(second.split('?')[0]).toBe(first.split('?')[0]);
		expect(second).not.toBe(first);
	});

	it('a paper card without a cover shows one as soon as it is made', async () => {
		render(PaperCard, {
			props: {
				paper: paper(id(2)),
				onDelete: vi.fn(),
				onDragStart: vi.fn(),
				onDragEnd: vi.fn(),
				onContextMenu: vi.fn()
			}
		});
		await settle();
		expect(srcs()).toEqual([]);
		expect(document.querySelector('.no-cover')).not.toBeNull();
		await storeCover(2);
		await coversUpdated();
		expect(srcs()).toHaveLength(1);
	});

	it('a folder fans the covers of its first three preview papers that have one, and fetches them all again', async () => {
		await storeCover(10);
		await storeCover(12);
		await storeCover(13);
		const preview = {
			previewPaperIds: [id(10), id(11), id(12), id(13)],
			previewTitles: [],
			lastUpdated: null,
			conceptCount: 0
		};
		const noop = vi.fn();
		render(FolderCard, {
			props: {
				folder: folder('f'),
				paperCount: 4,
				preview,
				onOpen: noop,
				onRename: noop,
				onDelete: noop,
				onDragStart: noop,
				onDragEnd: noop,
				onDragEnter: noop,
				onDragOver: noop,
				onDragLeave: noop,
				onDrop: noop,
				onContextMenu: noop
			}
		});
		await settle();
		expect(srcs().map((s) => s.match(/covers\/(.+)\.png/)?.[1])).toEqual([id(10), id(12)]);
		await storeCover(11);
		await coversUpdated();
		expect(srcs().map((s) => s.match(/covers\/(.+)\.png/)?.[1])).toEqual([id(10), id(11), id(12)]);
		expect(document.querySelector('.empty-stack')).toBeNull();
	});
});
