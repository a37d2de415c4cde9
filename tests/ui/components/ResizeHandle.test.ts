// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, fireEvent, cleanup } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import Harness from './ResizeHarness.svelte';

// jsdom has no PointerEvent; a MouseEvent with a pointerId is close enough for the handle.
function pointer(type: string, init: { clientX: number; button?: number; pointerId?: number }) {
	const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: init.clientX, button: init.button ?? 0 });
	Object.defineProperty(e, 'pointerId', { value: init.pointerId ?? 1 });
	return e;
}

let frames: FrameRequestCallback[];
beforeEach(() => {
	frames = [];
	vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
	vi.stubGlobal('cancelAnimationFrame', () => {});
	Element.prototype.setPointerCapture = vi.fn();
	Element.prototype.releasePointerCapture = vi.fn();
	Element.prototype.hasPointerCapture = vi.fn(() => true);
});
afterEach(() => {
	cleanup();
	vi.unstubAllGlobals();
	localStorage.clear();
});

function setup(props: Record<string, unknown>) {
	const r = render(Harness, { props });
	const handle = r.getByRole('separator');
	const value = () => Number(r.getByTestId('value').textContent);
	return { ...r, handle, value };
}

const runFrames = () => {
	const pending = frames.splice(0);
	pending.forEach((f) => f(performance.now()));
	flushSync();
};

describe('ghost drag', () => {
	it('moves only the guide line until release, then sets the clamped value once', async () => {
		const { handle, value } = setup({ value: 240, min: 180, max: 480, defaultValue: 240, side: 'right', ghost: true });
		handle.dispatchEvent(pointer('pointerdown', { clientX: 240 }));
		expect(document.documentElement.getAttribute('data-resizing')).toBe('1');
		const guide = [...document.body.children].find(
			(el) => (el as HTMLElement).style.zIndex === '2147483647'
		) as HTMLElement;
		expect(guide).toBeTruthy();
		handle.dispatchEvent(pointer('pointermove', { clientX: 300 }));
		handle.dispatchEvent(pointer('pointermove', { clientX: 340 }));
		expect(frames).toHaveLength(1);
		runFrames();
		expect(guide.style.transform).toContain('100px');
		expect(value()).toBe(240);
		handle.dispatchEvent(pointer('pointerup', { clientX: 340 }));
		flushSync();
		expect(value()).toBe(340);
		expect(document.documentElement.hasAttribute('data-resizing')).toBe(false);
		expect(guide.isConnected).toBe(false);
	});

	it('clamps a long drag to max', () => {
		const { handle, value } = setup({ value: 240, min: 180, max: 480, side: 'right', ghost: true });
		handle.dispatchEvent(pointer('pointerdown', { clientX: 240 }));
		handle.dispatchEvent(pointer('pointerup', { clientX: 640 }));
		flushSync();
		expect(value()).toBe(480);
	});

	it('cleans up when the capture is lost mid-drag', () => {
		const { handle, value } = setup({ value: 240, min: 180, max: 480, side: 'right', ghost: true });
		handle.dispatchEvent(pointer('pointerdown', { clientX: 240 }));
		handle.dispatchEvent(pointer('pointermove', { clientX: 260 }));
		handle.dispatchEvent(pointer('lostpointercapture', { clientX: 0 }));
		flushSync();
		expect(value()).toBe(260);
		expect(document.documentElement.hasAttribute('data-resizing')).toBe(false);
		expect(document.body.style.userSelect).toBe('');
	});
});

describe('live drag and input', () => {
	it('applies the value once per frame without ghost', () => {
		const { handle, value } = setup({ value: 290, min: 220, max: 600, side: 'left' });
		handle.dispatchEvent(pointer('pointerdown', { clientX: 1000 }));
		handle.dispatchEvent(pointer('pointermove', { clientX: 950 }));
		runFrames();
		expect(value()).toBe(340);
		handle.dispatchEvent(pointer('pointerup', { clientX: 950 }));
	});

	it('ignores the secondary button', () => {
		setup({ value: 240, min: 180, max: 480, side: 'right', ghost: true }).handle.dispatchEvent(
			pointer('pointerdown', { clientX: 240, button: 2 })
		);
		expect(document.documentElement.hasAttribute('data-resizing')).toBe(false);
	});

	it('steps with arrows and restores the default with Home and double-click', async () => {
		const { handle, value } = setup({ value: 240, min: 180, max: 480, defaultValue: 240, side: 'right', ghost: true });
		await fireEvent.keyDown(handle, { key: 'ArrowRight', shiftKey: true });
		expect(value()).toBe(272);
		await fireEvent.keyDown(handle, { key: 'Home' });
		expect(value()).toBe(240);
		await fireEvent.keyDown(handle, { key: 'ArrowLeft' });
		expect(value()).toBe(232);
		await fireEvent.dblClick(handle);
		expect(value()).toBe(240);
	});

	it('reports its range to assistive technology', () => {
		const { handle } = setup({ value: 300, min: 180, max: 480, side: 'right', ariaLabel: 'Resize sidebar' });
		expect(handle.getAttribute('aria-label')).toBe('Resize sidebar');
		expect(handle.getAttribute('aria-valuenow')).toBe('300');
		expect(handle.getAttribute('aria-orientation')).toBe('vertical');
		expect(handle.classList.contains('side-right')).toBe(true);
	});
});

describe('timing log', () => {
	it('logs start and end lines when switched on', () => {
		localStorage.setItem('lumoraResizeProfile', '1');
		const log = vi.spyOn(console, 'log').mockImplementation(() => {});
		const { handle } = setup({
			value: 240,
			min: 180,
			max: 480,
			side: 'right',
			ariaLabel: 'Resize sidebar',
			ghost: true
		});
		handle.dispatchEvent(pointer('pointerdown', { clientX: 240 }));
		handle.dispatchEvent(pointer('pointermove', { clientX: 250 }));
		runFrames();
		handle.dispatchEvent(pointer('pointerup', { clientX: 250 }));
		expect(log.mock.calls[0][0]).toBe('[resize] ▶ start (Resize sidebar)');
		expect(log.mock.calls[1][0]).toMatch(/^\[resize\] ◼ end \(Resize sidebar\): frames=1 {2}gap p50=/);
		log.mockRestore();
	});
});
