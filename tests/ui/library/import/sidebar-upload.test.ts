// @vitest-environment jsdom
// The app layout's upload button and its global file drop, with the import pipeline stubbed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import type { AppLayoutData } from '$lib/data';

const page = vi.hoisted(() => ({ url: new URL('lumora://localhost/app/home'), params: {} as Record<string, string> }));
const nav = vi.hoisted(() => ({ invalidateAll: vi.fn(() => Promise.resolve()), goto: vi.fn(() => Promise.resolve()) }));
const removeDrop = vi.hoisted(() => vi.fn());
const library = vi.hoisted(() => ({
	pickAndUpload: vi.fn(),
	installGlobalFileDrop: vi.fn(() => removeDrop),
	exposeImportForTests: vi.fn(),
	readLibraryCwd: () => {
		const v = localStorage.getItem('lumora:library-cwd');
		return v === null || v === 'root' ? null : v;
	}
}));

vi.mock('$app/state', () => ({ page }));
vi.mock('$app/navigation', () => nav);
vi.mock('$lib/library', async () => ({
	...library,
	UploadToast: (await import('$lib/library/UploadToast.svelte')).default
}));
vi.mock('$lib/telemetry/telemetry', () => ({ startTelemetry: vi.fn(), track: vi.fn() }));
vi.mock('$lib/shell/updater', () => ({ check: () => Promise.resolve(null) }));
vi.mock('$lib/shell/core', () => ({ getCurrentWindow: () => ({ label: 'main', startDragging: vi.fn() }) }));

const { default: AppLayout } = await import('../../../../ui/app/routes/app/+layout.svelte');

const data: AppLayoutData = {
	user: { id: 'local-default', name: 'You', email: 'local@lumora.example' },
	papers: [],
	folders: [],
	dueToday: 0
};
const children = createRawSnippet(() => ({ render: () => '<p>child page</p>' }));

function show(path: string) {
	page.url = new URL('lumora://localhost' + path);
	return render(AppLayout, { props: { data, children } });
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
	localStorage.clear();
	nav.invalidateAll.mockClear();
	nav.goto.mockClear();
	library.pickAndUpload.mockReset();
	library.installGlobalFileDrop.mockClear();
	removeDrop.mockClear();
});
afterEach(() => cleanup());

describe('sidebar upload button', () => {
	it.each([
		['a stored folder', 'f-1', 'f-1'],
		['"root"', 'root', null],
		['nothing stored', null, null]
	])('imports into %s', async (_why, cwd, folderId) => {
		if (cwd !== null) localStorage.setItem('lumora:library-cwd', cwd);
		library.pickAndUpload.mockResolvedValue(null);
		const { getByLabelText } = show('/app/home');
		const button = getByLabelText('Upload new paper') as HTMLButtonElement;
		expect(button.disabled).toBe(false);
		await fireEvent.click(button);
		await settle();
		expect(library.pickAndUpload).toHaveBeenCalledWith({ folderId });
	});

	it.each([
		['a cancelled dialog changes nothing', '/app/home', null, false, false],
		['an import on the home page reloads and goes to the library', '/app/home', { paperId: 'p' }, true, true],
		['an import on the library page reloads and stays', '/app/library', { paperId: 'p' }, true, false]
	])('%s', async (_why, path, result, reloaded, navigated) => {
		library.pickAndUpload.mockResolvedValue(result);
		const { getByLabelText } = show(path);
		await fireEvent.click(getByLabelText('Upload new paper'));
		await settle();
		expect(nav.invalidateAll).toHaveBeenCalledTimes(reloaded ? 1 : 0);
		expect(nav.goto.mock.calls).toEqual(navigated ? [['/app/library']] : []);
	});

	it('a failure is logged and nothing else happens', async () => {
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const err = new Error('dialog broke');
		library.pickAndUpload.mockRejectedValue(err);
		const { getByLabelText } = show('/app/home');
		await fireEvent.click(getByLabelText('Upload new paper'));
		await settle();
		expect(error).toHaveBeenCalledWith('[brand-upload] failed', err);
		expect(nav.goto).not.toHaveBeenCalled();
		error.mockRestore();
	});
});

describe('global file drop', () => {
	it('is installed on mount with the reload and removed on unmount', () => {
		const { unmount } = show('/app/home');
		expect(library.installGlobalFileDrop).toHaveBeenCalledWith({ invalidateAll: nav.invalidateAll });
		expect(removeDrop).not.toHaveBeenCalled();
		unmount();
		expect(removeDrop).toHaveBeenCalledTimes(1);
	});
});
