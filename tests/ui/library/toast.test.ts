// @vitest-environment jsdom
// The upload toast follows the progress events of whichever batch sent the last one.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import UploadToast from '$lib/library/UploadToast.svelte';
import { uploadToast } from '$lib/library/toast.svelte';
import type { UploadProgressDetail } from '$lib/library';

const send = (detail: UploadProgressDetail) => {
	window.dispatchEvent(new CustomEvent('lumora:upload-progress', { detail }));
	flushSync();
};

function shown() {
	const box = document.querySelector('[role="status"]');
	if (!box) return null;
	const bar = box.querySelector<HTMLElement>('.bar');
	return {
		title: box.querySelector('.title')?.textContent,
		name: box.querySelector('.name')?.textContent ?? null,
		bar: bar?.classList.contains('sweep') ? 'sweep' : bar?.style.width,
		done: box.classList.contains('done'),
		warn: box.classList.contains('warn'),
		check: !!box.querySelector('.badge svg'),
		dismiss: !!box.querySelector('button[aria-label="Dismiss"]'),
		failures: [...box.querySelectorAll('.failure')].map((e) => e.textContent)
	};
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
	cleanup();
	// One toast for the window: what a test left on it must not show in the next.
	uploadToast.dismiss();
	vi.useRealTimers();
});

describe('upload toast', () => {
	it('is hidden until a batch starts', () => {
		render(UploadToast);
		expect(shown()).toBeNull();
	});

	it('walks a batch of three through its titles and percentages and hides 1.8 s after the end', () => {
		render(UploadToast);
		const names = ['a.pdf', 'b.pdf', 'c.pdf'];
		send({ phase: 'start', total: 3, names });
		expect(shown()).toMatchObject({ title: 'Uploading 1 of 3', name: 'a.pdf', bar: '0%', done: false });
		const seen = names.map((name, index) => {
			send({ phase: 'item', index, total: 3, name });
			return [shown()?.title, shown()?.name, shown()?.bar];
		});
		expect(seen).toEqual([
			['Uploading 1 of 3', 'a.pdf', '0%'],
			['Uploading 2 of 3', 'b.pdf', '33%'],
			['Uploading 3 of 3', 'c.pdf', '67%']
		]);
		send({ phase: 'done', total: 3, ok: 3 });
		expect(shown()).toMatchObject({ title: 'Uploaded 3 of 3', name: null, bar: '100%', done: true });
		vi.advanceTimersByTime(1799);
		flushSync();
		expect(shown()).not.toBeNull();
		vi.advanceTimersByTime(1);
		flushSync();
		expect(shown()).toBeNull();
	});

	it('sweeps the bar while a single file runs', () => {
		render(UploadToast);
		send({ phase: 'start', total: 1, names: ['only.pdf'] });
		send({ phase: 'item', index: 0, total: 1, name: 'only.pdf' });
		expect(shown()?.bar).toBe('sweep');
		send({ phase: 'done', total: 1, ok: 1 });
		expect(shown()?.bar).toBe('100%');
	});

	it('ends a batch with a failed file at 1 of 2 and names why it failed', () => {
		render(UploadToast);
		send({ phase: 'start', total: 2, names: ['good.pdf', 'bad.pdf'] });
		send({
			phase: 'done',
			total: 2,
			ok: 1,
			failures: [{ name: 'bad.pdf', reason: 'not a PDF file (no %PDF- header)' }]
		});
		expect(shown()).toMatchObject({
			title: 'Uploaded 1 of 2',
			failures: ['bad.pdf: not a PDF file (no %PDF- header)']
		});
	});

	it('a batch with no names and no files shows 0 %', () => {
		render(UploadToast);
		send({ phase: 'start', total: 0, names: [] });
		expect(shown()).toMatchObject({ title: 'Uploading 1 of 0', name: null, bar: '0%' });
	});

	it('a new batch within 1.8 s of the end cancels the hide and shows the new batch', () => {
		render(UploadToast);
		send({ phase: 'start', total: 1, names: ['one.pdf'] });
		send({ phase: 'done', total: 1, ok: 1 });
		vi.advanceTimersByTime(1000);
		send({ phase: 'start', total: 2, names: ['two.pdf', 'three.pdf'] });
		vi.advanceTimersByTime(5000);
		flushSync();
		expect(shown()).toMatchObject({ title: 'Uploading 1 of 2', name: 'two.pdf' });
	});

	it('stops listening and drops its timer when the page is left', () => {
		const { unmount } = render(UploadToast);
		send({ phase: 'start', total: 1, names: ['x.pdf'] });
		send({ phase: 'done', total: 1, ok: 1 });
		unmount();
		expect(vi.getTimerCount()).toBe(0);
		send({ phase: 'start', total: 1, names: ['y.pdf'] });
		expect(shown()).toBeNull();
	});

	describe('a batch that lost a file', () => {
		const bad = { name: 'bad.pdf', reason: 'not a PDF file (no %PDF- header)' };
		const big = { name: 'big.pdf', reason: 'larger than 25 MiB' };
		const hideAndLook = () => {
			vi.advanceTimersByTime(60_000);
			flushSync();
			return shown();
		};

		it.each([
			['all imported', { total: 2, ok: 2 }, { title: 'Uploaded 2 of 2', check: true, warn: false, failures: [] }, null],
			[
				'one of two failed',
				{ total: 2, ok: 1, failures: [bad] },
				{ title: 'Uploaded 1 of 2', check: false, warn: true, failures: ['bad.pdf: ' + bad.reason] },
				'kept'
			],
			[
				'the only file failed',
				{ total: 1, ok: 0, failures: [bad] },
				{ title: 'Uploaded 0 of 1', check: false, warn: true, failures: ['bad.pdf: ' + bad.reason] },
				'kept'
			],
			[
				'every file failed',
				{ total: 2, ok: 0, failures: [bad, big] },
				{ warn: true, failures: ['bad.pdf: ' + bad.reason, 'big.pdf: ' + big.reason] },
				'kept'
			],
			// Counted short without a reason: still not a success.
			[
				'fewer imported than sent, no reasons',
				{ total: 3, ok: 2 },
				{ title: 'Uploaded 2 of 3', warn: true, check: false },
				'kept'
			]
		])('%s', (_why, end, look, later) => {
			render(UploadToast);
			send({ phase: 'start', total: end.total, names: [] });
			send({ phase: 'done', ...end });
			expect(shown()).toMatchObject({ ...look, done: !look.warn, dismiss: look.warn });
			const after = hideAndLook();
			if (later === null) expect(after).toBeNull();
			else expect(after).toMatchObject(look);
		});

		it('is closed by the user, reasons and all, and the next batch starts clean', async () => {
			render(UploadToast);
			send({ phase: 'start', total: 1, names: ['bad.pdf'] });
			send({ phase: 'done', total: 1, ok: 0, failures: [bad] });
			document.querySelector<HTMLButtonElement>('button[aria-label="Dismiss"]')!.click();
			flushSync();
			expect(shown()).toBeNull();
			send({ phase: 'start', total: 1, names: ['good.pdf'] });
			send({ phase: 'done', total: 1, ok: 1 });
			expect(shown()).toMatchObject({ title: 'Uploaded 1 of 1', check: true, warn: false, failures: [] });
			expect(hideAndLook()).toBeNull();
		});

		it('keeps an earlier batch’s reasons through the next batch until they are dismissed', () => {
			render(UploadToast);
			send({ phase: 'start', total: 1, names: ['bad.pdf'] });
			send({ phase: 'done', total: 1, ok: 0, failures: [bad] });
			send({ phase: 'start', total: 2, names: ['a.pdf', 'big.pdf'] });
			expect(shown()).toMatchObject({ title: 'Uploading 1 of 2', warn: false, failures: ['bad.pdf: ' + bad.reason] });
			send({ phase: 'done', total: 2, ok: 1, failures: [big] });
			expect(hideAndLook()).toMatchObject({
				title: 'Uploaded 1 of 2',
				warn: true,
				failures: ['bad.pdf: ' + bad.reason, 'big.pdf: ' + big.reason]
			});
		});

		it('an all-success batch after a failed one still warns while the old reasons are shown', () => {
			render(UploadToast);
			send({ phase: 'start', total: 1, names: ['bad.pdf'] });
			send({ phase: 'done', total: 1, ok: 0, failures: [bad] });
			send({ phase: 'start', total: 1, names: ['good.pdf'] });
			send({ phase: 'done', total: 1, ok: 1 });
			expect(hideAndLook()).toMatchObject({ title: 'Uploaded 1 of 1', warn: true, check: false });
		});

		it('a warning outlives the page that showed it; a finished success does not', () => {
			const first = render(UploadToast);
			send({ phase: 'start', total: 1, names: ['ok.pdf'] });
			send({ phase: 'done', total: 1, ok: 1 });
			first.unmount();
			render(UploadToast);
			expect(shown()).toBeNull();
			cleanup();
			const second = render(UploadToast);
			send({ phase: 'start', total: 1, names: ['bad.pdf'] });
			send({ phase: 'done', total: 1, ok: 0, failures: [bad] });
			second.unmount();
			render(UploadToast);
			expect(shown()).toMatchObject({ title: 'Uploaded 0 of 1', warn: true });
		});
	});
});
