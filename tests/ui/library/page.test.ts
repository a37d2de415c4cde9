// @vitest-environment jsdom
// The library page over the real host: restoring the folder and view, two-click delete, the folder
// dialogs, the move picker, drag and drop with its guard, and what the user sees of a failure.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import type { AppLayoutData } from '$lib/data';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { useHost } from '../support/core-mock';
import { counted, settle, tracked } from '../support/settle';

const nav = vi.hoisted(() => ({ goto: vi.fn(() => Promise.resolve()), invalidateAll: vi.fn(() => Promise.resolve()) }));
const importer = vi.hoisted(() => ({ pickAndUpload: vi.fn(async (_o: unknown) => null as unknown) }));
const backfill = vi.hoisted(() => ({
	backfillCovers: vi.fn(async (_p: unknown, _l: unknown) => ({ tried: 0, ok: 0 })),
	loadPdfBytes: vi.fn()
}));
vi.mock('$app/navigation', () => nav);
vi.mock('$lib/shell/core', () => import('../support/core-mock'));
vi.mock('$lib/library/import/upload', () => importer);
vi.mock('$lib/library/import/backfill', () => backfill);

const { default: LibraryPage } = await import('$lib/library/LibraryPage.svelte');
const { listFolders, listPaperSummaries } = await import('$lib/library/papers');
// The page loads its operations on first use; loaded here, that first use is not slower than the others.
await import('$lib/library/operations');

const USER = 'local-default';
let host: StdioHost;
const exec = (sql: string, params: unknown[] = []) => host.invoke('db_execute', { sql, params });
const query = (sql: string, params: unknown[] = []) => host.invoke<unknown[][]>('db_query', { sql, params });
const folderRow = (id: string, parent: string | null, name = id) =>
	exec(`insert into folder (id, user_id, parent_id, name) values (?, ?, ?, ?)`, [id, USER, parent, name]);
const paperRow = (id: string, folder: string | null, updated = 100) =>
	exec(`insert into paper (id, user_id, folder_id, title, updated_at) values (?, ?, ?, ?, ?)`, [
		id,
		USER,
		folder,
		`Paper ${id}`,
		updated
	]);

const load = async (): Promise<Pick<AppLayoutData, 'papers' | 'folders'>> => ({
	papers: await listPaperSummaries(),
	folders: await listFolders()
});
const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const crumbs = () => [...(document.querySelector('nav[aria-label="Folder path"]')?.children ?? [])].map(text).join(' ');
const shownItems = () =>
	[
		...document.querySelectorAll<HTMLElement>(
			'[data-folder-id].folder-card, [data-folder-id].folder-row, [data-paper-id]'
		)
	].map((e) => (e.dataset.folderId ? `f:${e.dataset.folderId}` : `p:${e.dataset.paperId}`));
const button = (label: string, root: ParentNode = document) =>
	[...root.querySelectorAll<HTMLButtonElement>('button')].find(
		(b) => text(b) === label || b.getAttribute('aria-label') === label
	)!;

let closeTab: ReturnType<typeof vi.fn<(paperId: string) => void>>;

/** The page with the layout data of the moment; a reload reads it again, as the router would. */
async function show() {
	closeTab = vi.fn<(paperId: string) => void>();
	const view = render(LibraryPage, { props: { data: await load(), closeTab } });
	nav.invalidateAll.mockImplementation(() => tracked(async () => view.rerender({ data: await load(), closeTab })));
	await settle();
	return view;
}

/** A drag event as WebKit sends it: no related element; `at` is the pointer in window coordinates. */
function drag(type: string, target: Element, dt: DataTransfer, at?: { x: number; y: number }) {
	const e = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
	Object.defineProperty(e, 'dataTransfer', { value: dt });
	if (at) {
		Object.defineProperty(e, 'clientX', { value: at.x });
		Object.defineProperty(e, 'clientY', { value: at.y });
	}
	target.dispatchEvent(e);
	flushSync();
	return e;
}
function transfer(): DataTransfer {
	const data = new Map<string, string>();
	return {
		effectAllowed: 'all',
		dropEffect: 'none',
		setData: (t: string, v: string) => void data.set(t, v),
		getData: (t: string) => data.get(t) ?? '',
		get types() {
			return [...data.keys()];
		}
	} as unknown as DataTransfer;
}

describe.skipIf(!stdioHostPath())('library page', () => {
	beforeAll(async () => {
		host = await startHost();
		useHost(counted(host));
	});
	afterAll(async () => {
		useHost(null);
		await host?.close();
	});
	beforeEach(async () => {
		localStorage.clear();
		await exec(`delete from paper`);
		await exec(`update folder set parent_id = null`);
		await exec(`delete from folder`);
		nav.invalidateAll.mockReset();
		nav.goto.mockClear();
		importer.pickAndUpload.mockReset();
		importer.pickAndUpload.mockResolvedValue(null);
		backfill.backfillCovers.mockReset();
		backfill.backfillCovers.mockResolvedValue({ tried: 0, ok: 0 });
	});
	afterEach(() => {
		cleanup();
		vi.useRealTimers();
	});

	describe('restoring', () => {
		it('starts at Home in cards on a first visit and stores both', async () => {
			await show();
			expect(crumbs()).toBe('Home');
			expect(
				document.querySelector('[aria-label="Library view"] button[aria-pressed="true"]')?.getAttribute('title')
			).toBe('Card view');
			expect([localStorage.getItem('lumora:library-cwd'), localStorage.getItem('lumora:library-view')]).toEqual([
				'root',
				'cards'
			]);
		});

		it.each([
			['a folder that exists', 'b', 'Home / Alpha › Beta', 'b'],
			['a folder deleted elsewhere', 'gone', 'Home', 'root'],
			['"root"', 'root', 'Home', 'root']
		])('restores %s', async (_why, stored, path, after) => {
			await folderRow('a', null, 'Alpha');
			await folderRow('b', 'a', 'Beta');
			localStorage.setItem('lumora:library-cwd', stored);
			await show();
			expect(crumbs()).toBe(path);
			expect(localStorage.getItem('lumora:library-cwd')).toBe(after);
		});

		it.each([
			['rows', 'rows'],
			['cards', 'cards'],
			['grid', 'cards']
		])('takes the stored view %j as %s', async (stored, view) => {
			await paperRow('p', null);
			localStorage.setItem('lumora:library-view', stored);
			await show();
			expect(document.querySelector(view === 'rows' ? '.paper-row' : '.paper-card')).not.toBeNull();
			expect(localStorage.getItem('lumora:library-view')).toBe(view);
		});

		it('shows Home when the folder being shown is deleted elsewhere', async () => {
			await folderRow('a', null, 'Alpha');
			localStorage.setItem('lumora:library-cwd', 'a');
			const view = await show();
			await exec(`delete from folder`);
			await view.rerender({ data: await load(), closeTab });
			await settle();
			expect(crumbs()).toBe('Home');
			expect(localStorage.getItem('lumora:library-cwd')).toBe('root');
		});
	});

	describe('cover back-fill', () => {
		it('runs once on mount over the papers in layout order and announces stored covers', async () => {
			await paperRow('older', null, 1);
			await paperRow('newer', null, 2);
			backfill.backfillCovers.mockResolvedValue({ tried: 2, ok: 1 });
			const heard = vi.fn();
			window.addEventListener('lumora:covers-updated', heard);
			await show();
			window.removeEventListener('lumora:covers-updated', heard);
			expect(backfill.backfillCovers).toHaveBeenCalledTimes(1);
			expect(backfill.backfillCovers.mock.calls[0]).toEqual([
				[
					{ id: 'newer', pdfUrl: null },
					{ id: 'older', pdfUrl: null }
				],
				backfill.loadPdfBytes
			]);
			expect(heard).toHaveBeenCalledTimes(1);
		});

		it('only warns when it fails', async () => {
			const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
			backfill.backfillCovers.mockRejectedValue(new Error('no pdf.js'));
			await show();
			expect(warn).toHaveBeenCalledWith('[library] cover backfill failed', expect.any(Error));
			warn.mockRestore();
		});
	});

	describe('deleting a paper', () => {
		const deleteButton = (id: string) =>
			[...document.querySelectorAll<HTMLButtonElement>(`[data-paper-id="${id}"] button`)].find((b) =>
				b.title.startsWith('Delete this')
			)!;

		it('arms on the first click and disarms after 4 s; arming another disarms the first', async () => {
			await paperRow('a', null, 2);
			await paperRow('b', null, 1);
			await show();
			vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
			await fireEvent.click(deleteButton('a'));
			expect(text(deleteButton('a'))).toBe('Click again to confirm');
			vi.advanceTimersByTime(3999);
			flushSync();
			expect(text(deleteButton('a'))).toBe('Click again to confirm');
			vi.advanceTimersByTime(1);
			flushSync();
			expect(text(deleteButton('a'))).toBe('Delete');
			await fireEvent.click(deleteButton('a'));
			await fireEvent.click(deleteButton('b'));
			expect([text(deleteButton('a')), text(deleteButton('b'))]).toEqual(['Delete', 'Click again to confirm']);
			expect(await query(`select count(*) from paper`)).toEqual([[2]]);
		});

		it('a second click deletes the paper, closes its tab and reloads', async () => {
			await paperRow('a', null);
			await show();
			await fireEvent.click(deleteButton('a'));
			await fireEvent.click(deleteButton('a'));
			// Several host round trips: wait for them rather than for a fixed number of turns.
			await vi.waitFor(() => expect(nav.invalidateAll).toHaveBeenCalledTimes(1), { timeout: 5000 });
			await settle();
			expect(await query(`select count(*) from paper`)).toEqual([[0]]);
			expect(closeTab).toHaveBeenCalledWith('a');
			expect(nav.invalidateAll).toHaveBeenCalledTimes(1);
			expect(shownItems()).toEqual([]);
			expect(text(document.querySelector('.empty'))).toContain('This folder is empty');
		});

		it('twice "Delete" from the context menu deletes too', async () => {
			await paperRow('a', null);
			await show();
			for (let i = 0; i < 2; i++) {
				await fireEvent.contextMenu(document.querySelector('[data-paper-id="a"]')!);
				await fireEvent.click(button('Delete', document.querySelector('[role="menu"]')!));
			}
			await settle();
			expect(await query(`select count(*) from paper`)).toEqual([[0]]);
		});

		it('while one paper is being deleted, another can be deleted; only the first waits', async () => {
			await paperRow('a', null, 2);
			await paperRow('b', null, 1);
			await show();
			const reload = nav.invalidateAll.getMockImplementation()!;
			let release!: () => void;
			const held = new Promise<void>((r) => (release = r));
			nav.invalidateAll.mockImplementationOnce(() => held.then(reload));
			await fireEvent.click(deleteButton('a'));
			await fireEvent.click(deleteButton('a'));
			await vi.waitFor(() => expect(nav.invalidateAll).toHaveBeenCalledTimes(1), { timeout: 5000 });
			expect([deleteButton('a').disabled, deleteButton('b').disabled]).toEqual([true, false]);
			await fireEvent.click(deleteButton('b'));
			expect(text(deleteButton('b'))).toBe('Click again to confirm');
			await fireEvent.click(deleteButton('b'));
			await vi.waitFor(() => expect(nav.invalidateAll).toHaveBeenCalledTimes(2), { timeout: 5000 });
			expect(await query(`select count(*) from paper`)).toEqual([[0]]);
			expect(closeTab.mock.calls).toEqual([['a'], ['b']]);
			release();
			await settle();
			expect(shownItems()).toEqual([]);
		});

		it('shows the error under the paper when the delete fails', async () => {
			await paperRow('a', null);
			await show();
			await exec(`delete from paper`);
			await fireEvent.click(deleteButton('a'));
			await fireEvent.click(deleteButton('a'));
			await settle();
			expect(text(document.querySelector('[data-paper-id="a"] .error'))).toBe('Paper not found');
			expect(text(deleteButton('a'))).toBe('Delete');
			expect(closeTab).not.toHaveBeenCalled();
		});
	});

	describe('folder dialogs', () => {
		const dialog = () => document.querySelector('dialog[open]');
		const submit = async () => {
			await fireEvent.submit(dialog()!.querySelector('form')!);
			await settle();
		};
		const setName = async (name: string) => {
			await fireEvent.input(dialog()!.querySelector('input[name="name"]')!, { target: { value: name } });
		};

		it('creates a folder in the folder shown, named "New folder" unless changed', async () => {
			await folderRow('a', null, 'Alpha');
			localStorage.setItem('lumora:library-cwd', 'a');
			await show();
			await fireEvent.click(button('New folder'));
			expect(text(dialog()?.querySelector('h2'))).toBe('New folder');
			expect(dialog()?.querySelector<HTMLInputElement>('input')?.value).toBe('New folder');
			await setName('  Methods ');
			await submit();
			expect(dialog()).toBeNull();
			expect(await query(`select name, parent_id from folder where id != 'a'`)).toEqual([['Methods', 'a']]);
			expect(shownItems()).toHaveLength(1);
		});

		it.each([['its own name', 'Alpha']])('renaming to %s closes the dialog and changes nothing', async (_why, name) => {
			await folderRow('a', null, 'Alpha');
			await show();
			await fireEvent.click(button('Rename folder'));
			expect(text(dialog()?.querySelector('h2'))).toBe('Rename folder');
			await setName(name);
			await submit();
			expect(dialog()).toBeNull();
			expect(nav.invalidateAll).not.toHaveBeenCalled();
			expect(await query(`select name, updated_at > 0 from folder`)).toEqual([['Alpha', 1]]);
		});

		it.each([
			['New folder', 'create'],
			['Rename folder', 'rename']
		])('"%s" with a name of spaces only is refused in the dialog with its message', async (opener) => {
			await folderRow('a', null, 'Alpha');
			await show();
			await fireEvent.click(button(opener));
			await setName(' \t ');
			await submit();
			expect(text(dialog()?.querySelector('[role="alert"]'))).toBe('Folder name cannot be empty');
			expect(dialog()?.querySelector('input')?.getAttribute('aria-invalid')).toBe('true');
			expect(await query(`select name from folder`)).toEqual([['Alpha']]);
			// Typing again clears the message; a real name goes through.
			await setName('Methods');
			expect(dialog()?.querySelector('[role="alert"]')).toBeNull();
			await submit();
			expect(dialog()).toBeNull();
			expect((await query(`select name from folder order by name`)).flat()).toContain('Methods');
		});

		it('a name holding a lone surrogate (a broken paste) is stored with U+FFFD, and no statement is shown', async () => {
			await show();
			await fireEvent.click(button('New folder'));
			await setName('Notes \uD83D');
			await submit();
			expect(document.querySelector('.notice')).toBeNull();
			expect(await query(`select name from folder`)).toEqual([['Notes \uFFFD']]);
		});

		it('a database failure shows a plain message; the statement goes to the log', async () => {
			await folderRow('a', null, 'Alpha');
			await show();
			const error = vi.spyOn(console, 'error').mockImplementation(() => {});
			await exec(`create trigger no_rename before update on folder begin select raise(abort, 'disk full'); end`);
			try {
				await fireEvent.click(button('Rename folder'));
				await setName('Omega');
				await submit();
			} finally {
				await exec(`drop trigger no_rename`);
			}
			const shown = text(document.querySelector('.notice'));
			expect(shown).toBe('Folder operation failed: The library could not be read or saved. Please try again.');
			expect(error).toHaveBeenCalledWith(
				'database error',
				expect.objectContaining({ message: expect.stringMatching(/^Failed query: update "folder"/) })
			);
			error.mockRestore();
		});

		it('renames from the context menu', async () => {
			await folderRow('a', null, 'Alpha');
			await show();
			await fireEvent.contextMenu(document.querySelector('[data-folder-id="a"]')!);
			await fireEvent.click(button('Rename', document.querySelector('[role="menu"]')!));
			await setName('Omega');
			await submit();
			expect(await query(`select name from folder`)).toEqual([['Omega']]);
			expect(text(document.querySelector('.folder-card .name'))).toBe('Omega');
		});

		it('asks before deleting, and Cancel keeps the folder', async () => {
			await folderRow('a', null, 'Alpha');
			await show();
			await fireEvent.click(button('Delete folder'));
			expect(text(dialog()?.querySelector('p'))).toBe(
				"Delete Alpha? Papers and subfolders inside will be moved up one level (they won't be deleted)."
			);
			await fireEvent.click(button('Cancel', dialog()!));
			expect(dialog()).toBeNull();
			expect(await query(`select count(*) from folder`)).toEqual([[1]]);
		});

		it('deletes a folder, its paper moving up into the folder shown', async () => {
			await folderRow('a', null, 'Alpha');
			await folderRow('b', 'a', 'Beta');
			await paperRow('p', 'b');
			localStorage.setItem('lumora:library-cwd', 'a');
			await show();
			await fireEvent.click(button('Delete folder'));
			await submit();
			expect(shownItems()).toEqual(['p:p']);
			expect(crumbs()).toBe('Home › Alpha');
		});

		it('shows the message when a folder operation fails', async () => {
			await folderRow('a', null, 'Alpha');
			await show();
			await exec(`delete from folder`);
			const error = vi.spyOn(console, 'error').mockImplementation(() => {});
			await fireEvent.click(button('Delete folder'));
			await submit();
			expect(error).toHaveBeenCalledWith('folder operation failed', expect.any(Error));
			error.mockRestore();
			expect(text(document.querySelector('.notice'))).toBe('Folder operation failed: Folder not found');
			await fireEvent.click(button('Dismiss'));
			expect(document.querySelector('.notice')).toBeNull();
		});
	});

	describe('moving', () => {
		beforeEach(async () => {
			// a > b > c; d; a paper at the top.
			await folderRow('a', null, 'Alpha');
			await folderRow('b', 'a', 'Beta');
			await folderRow('c', 'b', 'Gamma');
			await folderRow('d', null, 'Delta');
			await paperRow('p', null);
		});
		const pickerRows = () =>
			[...document.querySelectorAll<HTMLButtonElement>('dialog[open] li button')].map((b) => [
				text(b),
				b.disabled,
				b.style.paddingLeft
			]);
		const openMenuEntry = async (selector: string, entry: string) => {
			await fireEvent.contextMenu(document.querySelector(selector)!);
			await fireEvent.click(button(entry, document.querySelector('[role="menu"]')!));
		};

		it('the picker for a folder lists the tree and disables the folder and everything below it', async () => {
			await show();
			await openMenuEntry('[data-folder-id="a"]', 'Move to…');
			expect(text(document.querySelector('dialog[open] h2'))).toBe('Move "Alpha" to…');
			expect(pickerRows()).toEqual([
				['Home', false, '12px'],
				['Alpha', true, '28px'],
				['Beta', true, '44px'],
				['Gamma', true, '60px'],
				['Delta', false, '28px']
			]);
		});

		it('the picker for a paper disables nothing and moves it', async () => {
			await show();
			await openMenuEntry('[data-paper-id="p"]', 'Move to…');
			expect(text(document.querySelector('dialog[open] h2'))).toBe('Move "Paper p" to…');
			expect(pickerRows().every((r) => r[1] === false)).toBe(true);
			await fireEvent.click(button('Gamma', document.querySelector('dialog[open]')!));
			await settle();
			expect(document.querySelector('dialog[open]')).toBeNull();
			expect(await query(`select folder_id from paper`)).toEqual([['c']]);
			expect(shownItems()).toEqual(['f:a', 'f:d']);
		});

		it('dragging a folder onto its own sub-folder is refused; onto the Home step it moves', async () => {
			localStorage.setItem('lumora:library-cwd', 'a');
			await show();
			const dt = transfer();
			const b = document.querySelector('[data-folder-id="b"]')!;
			drag('dragstart', b, dt);
			expect(dt.getData('text/x-lumora-folder')).toBe('b');
			expect(dt.effectAllowed).toBe('move');
			drag('dragenter', b, dt);
			expect(b.classList.contains('drop-target')).toBe(false);
			expect(drag('dragover', b, dt).defaultPrevented).toBe(false);
			expect(drag('drop', b, dt).defaultPrevented).toBe(false);
			expect(await query(`select parent_id from folder where id = 'b'`)).toEqual([['a']]);

			const home = document.querySelector('nav[aria-label="Folder path"] button')!;
			drag('dragenter', home, dt);
			expect(home.classList.contains('target')).toBe(true);
			expect(drag('dragover', home, dt).defaultPrevented).toBe(true);
			expect(dt.dropEffect).toBe('move');
			expect(drag('drop', home, dt).defaultPrevented).toBe(true);
			await settle();
			expect(await query(`select parent_id from folder where id = 'b'`)).toEqual([[null]]);
			expect(shownItems()).toEqual([]);
		});

		it('dragging a paper onto a folder card highlights it and moves the paper there', async () => {
			await show();
			const dt = transfer();
			drag('dragstart', document.querySelector('[data-paper-id="p"]')!, dt);
			const d = document.querySelector('[data-folder-id="d"]')!;
			drag('dragenter', d, dt);
			expect(d.classList.contains('drop-target')).toBe(true);
			drag('dragleave', d, dt);
			expect(d.classList.contains('drop-target')).toBe(false);
			drag('dragenter', d, dt);
			drag('dragover', d, dt);
			drag('drop', d, dt);
			await settle();
			expect(await query(`select folder_id from paper`)).toEqual([['d']]);
			expect(document.querySelector('.drop-target')).toBeNull();
		});

		it('a drag that ends elsewhere clears the highlight and moves nothing', async () => {
			await show();
			const dt = transfer();
			const p = document.querySelector('[data-paper-id="p"]')!;
			drag('dragstart', p, dt);
			expect(p.classList.contains('dragging')).toBe(true);
			drag('dragenter', document.querySelector('[data-folder-id="d"]')!, dt);
			drag('dragend', p, dt);
			expect(document.querySelector('.drop-target, .dragging')).toBeNull();
			expect(await query(`select folder_id from paper`)).toEqual([[null]]);
		});

		describe('a drop highlight stays while the pointer is inside its target', () => {
			// Every target is laid out at (0, 0) to (100, 100).
			const box = (el: Element) => {
				el.getBoundingClientRect = () => ({ left: 0, top: 0, right: 100, bottom: 100 }) as DOMRect;
				return el;
			};
			const inside = { x: 50, y: 50 };
			const outside = { x: 150, y: 50 };
			it.each([
				['a folder card', 'cards', null, '[data-paper-id="p"]', '.folder-card[data-folder-id="d"]', 'drop-target'],
				['a folder row', 'rows', null, '[data-paper-id="p"]', '.folder-row[data-folder-id="d"]', 'drop-target'],
				['a breadcrumb step', 'cards', 'a', '[data-folder-id="b"]', 'nav[aria-label="Folder path"] button', 'target']
			])('%s', async (_what, view, cwd, source, selector, highlight) => {
				localStorage.setItem('lumora:library-view', view);
				if (cwd) localStorage.setItem('lumora:library-cwd', cwd);
				await show();
				const dt = transfer();
				drag('dragstart', document.querySelector(source)!, dt);
				const target = box(document.querySelector(selector)!);
				const child = target.querySelector('*')!;
				const lit = () => target.classList.contains(highlight);
				const seen: boolean[] = [];
				drag('dragenter', target, dt, inside);
				seen.push(lit());
				// Into a child: it enters the child, then the target hears the leave.
				drag('dragenter', child, dt, inside);
				drag('dragleave', target, dt, inside);
				seen.push(lit());
				// Back out of the child onto the target itself.
				drag('dragenter', target, dt, inside);
				drag('dragleave', child, dt, inside);
				seen.push(lit());
				drag('dragleave', target, dt, outside);
				seen.push(lit());
				expect(seen).toEqual([true, true, true, false]);
			});

			it('going straight from one folder onto the next lights the next', async () => {
				await show();
				const dt = transfer();
				drag('dragstart', document.querySelector('[data-paper-id="p"]')!, dt);
				const [a, d] = ['a', 'd'].map((id) => box(document.querySelector(`[data-folder-id="${id}"]`)!));
				drag('dragenter', a, dt, inside);
				d.getBoundingClientRect = () => ({ left: 120, top: 0, right: 220, bottom: 100 }) as DOMRect;
				drag('dragenter', d, dt, { x: 130, y: 50 });
				drag('dragleave', a, dt, { x: 130, y: 50 });
				expect([a.classList.contains('drop-target'), d.classList.contains('drop-target')]).toEqual([false, true]);
			});
		});

		it('shows the message when a move fails', async () => {
			await show();
			await openMenuEntry('[data-folder-id="d"]', 'Move to…');
			// Another window of the app put Alpha under Delta meanwhile.
			await exec(`update folder set parent_id = 'd' where id = 'a'`);
			const error = vi.spyOn(console, 'error').mockImplementation(() => {});
			await fireEvent.click(button('Gamma', document.querySelector('dialog[open]')!));
			await settle();
			expect(error).toHaveBeenCalledWith('move failed', expect.any(Error));
			error.mockRestore();
			expect(text(document.querySelector('.notice'))).toBe(
				'Move failed: Cannot move a folder into one of its descendants'
			);
		});
	});

	describe('upload', () => {
		it('the empty state uploads into the folder shown and reloads after an import', async () => {
			await folderRow('a', null, 'Alpha');
			localStorage.setItem('lumora:library-cwd', 'a');
			importer.pickAndUpload.mockResolvedValue({ paperId: 'x', title: 'X', sectionsFound: 0 });
			await show();
			expect(text(document.querySelector('.empty'))).toBe(
				'This folder is empty Drag a PDF from your file manager into this window, or upload a paper.'
			);
			await fireEvent.click(button('upload a paper'));
			await settle();
			expect(importer.pickAndUpload).toHaveBeenCalledWith({ folderId: 'a' });
			expect(nav.invalidateAll).toHaveBeenCalledTimes(1);
		});

		it('a cancelled dialog reloads nothing', async () => {
			await show();
			await fireEvent.click(button('Upload paper'));
			await settle();
			expect(importer.pickAndUpload).toHaveBeenCalledWith({ folderId: null });
			expect(nav.invalidateAll).not.toHaveBeenCalled();
		});
	});

	describe('drop overlay', () => {
		it.each([
			[null, 'Drop to add to Home'],
			['a', 'Drop to add to Alpha']
		])('names the folder shown (%s) while files are dragged over the window', async (cwd, title) => {
			await folderRow('a', null, 'Alpha');
			if (cwd) localStorage.setItem('lumora:library-cwd', cwd);
			await show();
			window.dispatchEvent(new CustomEvent('lumora:file-drag-over'));
			flushSync();
			const overlay = document.querySelector('.overlay');
			expect([
				text(overlay?.querySelector('.title')),
				text(overlay?.querySelector('.hint')),
				overlay?.getAttribute('aria-hidden')
			]).toEqual([title, 'PDF files only', 'true']);
			expect(document.querySelector('.canvas')?.classList.contains('drag-over')).toBe(true);
			window.dispatchEvent(new CustomEvent('lumora:file-drag-leave'));
			flushSync();
			expect(document.querySelector('.overlay')).toBeNull();
		});
	});
});
