// @vitest-environment jsdom
// The dropdown of the concept library: the closed label, choosing, and the ways it closes.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import Harness from './FilterSelectHarness.svelte';

const long = 'An extremely long paper title that runs on';
const options = [
	{ value: 'all', label: 'All papers' },
	{ value: 'l', label: long, short: 'An extremely long paper tit…' },
	{ value: 'z', label: 'Zeta' }
];

function show(start = 'all', placeholder?: string) {
	const v = render(Harness, { props: { options, start, placeholder } });
	const trigger = v.getByRole('button', { name: 'Filter by paper' });
	return { ...v, trigger, value: () => v.container.querySelector('output')?.textContent };
}

afterEach(() => cleanup());

describe('FilterSelect', () => {
	it.each([
		['all', undefined, 'All papers'],
		['l', undefined, 'An extremely long paper tit…'],
		['gone', 'Pick one', 'Pick one'],
		['gone', undefined, '']
	])('closed on %j (placeholder %j) it shows %j', (start, placeholder, shown) => {
		const { trigger } = show(start, placeholder);
		expect(trigger.textContent?.trim()).toBe(shown);
		expect(trigger.getAttribute('aria-haspopup')).toBe('listbox');
		expect(trigger.getAttribute('aria-expanded')).toBe('false');
	});

	it('opens with full labels, marks the choice, and choosing sets it, closes and focuses the trigger', async () => {
		const v = show('z');
		await fireEvent.click(v.trigger);
		expect(v.trigger.getAttribute('aria-expanded')).toBe('true');
		const opts = v.getAllByRole('option');
		expect(opts.map((o) => [o.textContent?.trim(), o.getAttribute('aria-selected')])).toEqual([
			['All papers', 'false'],
			[long, 'false'],
			['Zeta', 'true']
		]);
		expect(opts[2].querySelector('svg')).not.toBeNull();
		expect(opts[0].querySelector('svg')).toBeNull();
		await fireEvent.click(opts[1]);
		expect(v.value()).toBe('l');
		expect(v.queryByRole('listbox')).toBeNull();
		expect(document.activeElement).toBe(v.trigger);
		// A second click on the trigger closes what the first opened.
		await fireEvent.click(v.trigger);
		await fireEvent.click(v.trigger);
		expect(v.queryByRole('listbox')).toBeNull();
	});

	it('closes on a click outside and on Escape, which it takes', async () => {
		const v = show();
		await fireEvent.click(v.trigger);
		await fireEvent.click(v.getByRole('listbox'));
		expect(v.queryByRole('listbox')).not.toBeNull();
		await fireEvent.click(v.container.querySelector('#outside')!);
		expect(v.queryByRole('listbox')).toBeNull();
		await fireEvent.click(v.trigger);
		(v.container.querySelector('#outside') as HTMLElement).focus();
		const esc = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true });
		window.dispatchEvent(esc);
		await Promise.resolve();
		expect(esc.defaultPrevented).toBe(true);
		expect(document.activeElement).toBe(v.trigger);
		expect(v.queryByRole('listbox')).toBeNull();
		// Closed, Escape is left alone.
		const again = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true });
		window.dispatchEvent(again);
		expect(again.defaultPrevented).toBe(false);
	});
});
