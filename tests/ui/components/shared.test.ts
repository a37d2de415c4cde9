// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { render, fireEvent, cleanup } from '@testing-library/svelte';
import Icon from '$lib/components/Icon.svelte';
import Logo from '$lib/components/Logo.svelte';
import ToggleHarness from './ToggleHarness.svelte';
import { ICONS } from '$lib/components/icons';

afterEach(() => cleanup());

const NAMES = [
	'upload',
	'arrow',
	'spark',
	'stack',
	'check',
	'book',
	'library',
	'cards',
	'concepts',
	'plus',
	'search',
	'help',
	'study',
	'chevron-right',
	'x',
	'more',
	'grip',
	'grid',
	'rows',
	'home',
	'external-link'
];

describe('Icon', () => {
	it('knows every name the pages use', () => {
		expect(Object.keys(ICONS).sort()).toEqual([...NAMES].sort());
	});

	it('draws SVG shapes in the SVG namespace', () => {
		const { container } = render(Icon, { props: { name: 'search', size: 16 } });
		const svg = container.querySelector('svg')!;
		expect(svg.getAttribute('width')).toBe('16');
		expect(svg.getAttribute('aria-hidden')).toBe('true');
		expect(svg.querySelector('circle')?.namespaceURI).toBe('http://www.w3.org/2000/svg');
	});

	it.each(['nope', 'constructor', 'toString'])(
		'an unknown name %s draws an empty image of the requested size',
		(name) => {
			const { container } = render(Icon, { props: { name, size: 20 } });
			const svg = container.querySelector('svg')!;
			expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
			expect(svg.getAttribute('width')).toBe('20');
			expect(svg.children).toHaveLength(0);
		}
	);
});

describe('Logo', () => {
	it('renders the word at the given size with three dots hidden from assistive technology', () => {
		const { container } = render(Logo, { props: { size: 18 } });
		const logo = container.querySelector('.logo') as HTMLElement;
		expect(logo.style.fontSize).toBe('18px');
		expect(logo.textContent?.trim()).toBe('lumora');
		const dots = container.querySelector('.dots')!;
		expect(dots.getAttribute('aria-hidden')).toBe('true');
		expect(dots.children).toHaveLength(3);
	});
});

describe('ViewToggle', () => {
	it('shows the current value pressed and switches on click', async () => {
		const { getByTitle, getByTestId, getByRole } = render(ToggleHarness, { props: { value: 'rows' } });
		expect(getByRole('group').getAttribute('aria-label')).toBe('Library view');
		expect(getByTitle('Row view').getAttribute('aria-pressed')).toBe('true');
		expect(getByTitle('Card view').getAttribute('aria-pressed')).toBe('false');
		await fireEvent.click(getByTitle('Card view'));
		expect(getByTestId('value').textContent).toBe('cards');
		expect(getByTitle('Card view').classList.contains('active')).toBe(true);
	});
});
