// @vitest-environment jsdom
// Citation markers in a text layer: bracketed citations, small-print superscripts, the click that opens
// the references, and the text around a marker.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	applyCitationMarkers,
	bodySize,
	ensureMarkerStyle,
	surroundingText,
	type CiteClick
} from '$lib/reader/citations/markers';

// jsdom lays nothing out: an element's box is read from the left and top of its nearest placed ancestor.
const placed = (el: Element): HTMLElement | null => {
	for (let e: Element | null = el; e; e = e.parentElement) {
		if (e instanceof HTMLElement && e.style.top) return e;
	}
	return null;
};
const saved = {
	offsetTop: Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetTop')!,
	rect: Element.prototype.getBoundingClientRect
};
beforeAll(() => {
	Object.defineProperty(HTMLElement.prototype, 'offsetTop', {
		configurable: true,
		get(this: HTMLElement) {
			return parseFloat(this.style.top) || 0;
		}
	});
	Element.prototype.getBoundingClientRect = function (this: Element) {
		const p = placed(this);
		const left = p ? parseFloat(p.style.left) || 0 : 0;
		const top = p ? parseFloat(p.style.top) || 0 : 0;
		return { left, top, right: left + 10, bottom: top + 10, width: 10, height: 10, x: left, y: top } as DOMRect;
	};
});
afterAll(() => {
	Object.defineProperty(HTMLElement.prototype, 'offsetTop', saved.offsetTop);
	Element.prototype.getBoundingClientRect = saved.rect;
});
beforeEach(() => {
	vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
	vi.restoreAllMocks();
	document.body.replaceChildren();
});

interface Item {
	text: string;
	size?: number;
	top?: number;
	left?: number;
}

/** A text layer of absolutely placed spans, as the PDF view makes them. */
function layer(...items: (Item | string)[]): HTMLDivElement {
	const el = document.createElement('div');
	el.className = 'textLayer';
	items.forEach((it, i) => {
		const item = typeof it === 'string' ? { text: it } : it;
		const s = document.createElement('span');
		s.textContent = item.text;
		s.style.fontSize = `${item.size ?? 10}px`;
		s.style.top = `${item.top ?? 100}px`;
		s.style.left = `${item.left ?? i * 20}px`;
		el.appendChild(s);
	});
	document.body.appendChild(el);
	return el;
}

const markers = (el: Element) =>
	[...el.querySelectorAll('span.cite-mark')].map((m) => [m.textContent, m.getAttribute('data-cite-keys')]);
const keys = (...k: string[]) => new Set(k);
const noop: CiteClick = () => {};

describe('bracketed citations', () => {
	it.each([
		{ text: 'as in [12] before', refs: ['12'], want: [['[12]', '12']] },
		{ text: 'as in [1, 4] before', refs: ['4'], want: [['[1, 4]', '1,4']] },
		{ text: 'as in [3–5] before', refs: ['5'], want: [['[3–5]', '3,4,5']] },
		{ text: 'as in [3 - 5] before', refs: ['3'], want: [['[3 - 5]', '3,4,5']] },
		{ text: 'as in [2,7-9] before', refs: ['8'], want: [['[2,7-9]', '2,7,8,9']] },
		{
			text: 'see [1] and [2], not [7]',
			refs: ['1', '2'],
			want: [
				['[1]', '1'],
				['[2]', '2']
			]
		},
		{ text: 'as in [12a] before', refs: ['12'], want: [] },
		{ text: 'as in [Smith 2020] before', refs: ['2020'], want: [] },
		{ text: 'as in [99] before', refs: ['12'], want: [] },
		{ text: 'as in [1-60] before', refs: ['1'], want: [] },
		{ text: 'as in [5-3] before', refs: ['3', '5'], want: [] },
		{ text: 'as in [3—5] before', refs: ['3'], want: [] }
	])('$text with references $refs', ({ text, refs, want }) => {
		const el = layer(text);
		applyCitationMarkers(el, keys(...refs), noop);
		expect(markers(el)).toEqual(want);
		expect(el.textContent).toBe(text);
	});

	it('never reads the text as markup', () => {
		const text = '<img src=x onerror="alert(1)"> cited [1] <b>';
		const el = layer(text);
		applyCitationMarkers(el, keys('1'), noop);
		expect(el.querySelector('img, b')).toBeNull();
		expect(el.textContent).toBe(text);
		expect(markers(el)).toEqual([['[1]', '1']]);
	});

	it('marks a citation inside a concept mark, and leaves text already in a marker alone', () => {
		const el = layer('Transformers use ');
		const span = el.firstElementChild!;
		const mark = document.createElement('mark');
		mark.className = 'lumora-mark s-known';
		mark.textContent = 'attention [3]';
		const old = document.createElement('span');
		old.className = 'cite-mark';
		old.setAttribute('data-cite-keys', '4');
		old.textContent = '[4]';
		span.append(mark, ' and ', old);
		applyCitationMarkers(el, keys('3', '4'), noop);
		expect(markers(el)).toEqual([
			['[3]', '3'],
			['[4]', '4']
		]);
		expect(mark.querySelector('.cite-mark')?.textContent).toBe('[3]');
		expect(old.children).toHaveLength(0);
	});
});

describe('superscript citations', () => {
	const body = (text: string, left: number, top = 100): Item => ({ text, size: 10, left, top });
	const small = (text: string, left: number, top = 98): Item => ({ text, size: 6, left, top });

	it.each([
		{
			name: 'small-print digits after a word',
			items: [body('attention works', 0), small('1,2', 90), body('and more', 100)],
			refs: ['2'],
			want: [['1,2', '1,2']]
		},
		{
			name: 'the same digits in body-size print',
			items: [body('attention works', 0), body('1,2', 90), body('and more', 100)],
			refs: ['2'],
			want: []
		},
		{
			name: 'a range in three elements',
			items: [body('attention works', 0), small('1', 90), small('–', 94), small('3', 98), body('and', 110)],
			refs: ['2'],
			want: [
				['1', '1,2,3'],
				['–', '1,2,3'],
				['3', '1,2,3']
			]
		},
		{
			name: 'a range in one element',
			items: [body('attention works', 0), small('1–3', 90), body('and', 110)],
			refs: ['1', '2', '3'],
			want: []
		},
		{
			name: 'digits that name no reference',
			items: [body('attention works', 0), small('7', 90), body('and', 110)],
			refs: ['1'],
			want: []
		},
		{
			name: 'a body-size word splits two runs',
			items: [body('a', 0), small('1', 10), body('b', 20), small('2', 30), body('c', 40)],
			refs: ['2'],
			want: [['2', '2']]
		},
		{
			name: 'neighbours in a row are joined even when another row comes between them in the text',
			items: [body('first line', 0), small('1', 90), body('second line', 0, 140), small('2', 95, 103)],
			refs: ['12'],
			want: [
				['1', '12'],
				['2', '12']
			]
		},
		{
			name: 'small print more than 6 units away starts a row of its own',
			items: [body('first line', 0), small('1', 90, 100), small('2', 95, 112), body('end', 120, 112)],
			refs: ['12', '1', '2'],
			want: [
				['1', '1'],
				['2', '2']
			]
		},
		{
			name: 'the trimmed digits go into the marker',
			items: [body('word', 0), small(' 4 ', 40), body('next', 60)],
			refs: ['4'],
			want: [['4', '4']]
		}
	])('$name', ({ items, refs, want }) => {
		const el = layer(body('The body text of the page', 0, 20), body('sets the usual size', 0, 40), ...items);
		applyCitationMarkers(el, keys(...refs), noop);
		expect(markers(el)).toEqual(want);
	});

	it.each([
		{ sizes: [10, 6, 6, 10], want: 10 },
		{ sizes: [9.8, 10.2, 10.1, 6], want: 10 },
		{ sizes: [7.3, 7.2, 10], want: 7.5 },
		{ sizes: [], want: 0 }
	])('body size of $sizes is $want', ({ sizes, want }) => {
		expect(bodySize(sizes)).toBe(want);
	});

	it('reads each text item’s style once', () => {
		const el = layer('a [1]', 'b', 'c', { text: '1', size: 6 });
		const spy = vi.spyOn(window, 'getComputedStyle');
		applyCitationMarkers(el, keys('1'), noop);
		// The item holding the bracketed citation is no longer a plain text item.
		expect(spy).toHaveBeenCalledTimes(3);
	});

	it('logs what it added', () => {
		const el = layer('a [1]', 'word', 'word', { text: '1', size: 6 });
		applyCitationMarkers(el, keys('1'), noop);
		expect(console.info).toHaveBeenCalledWith('[citations] applyToLayer: bracketed +1 super +1');
	});
});

describe('when a layer is scanned', () => {
	it('leaves a layer without references or without text items unmarked as scanned', () => {
		const empty = layer();
		expect(applyCitationMarkers(empty, keys('1'), noop)).toBe(0);
		expect(empty.hasAttribute('data-cite-applied')).toBe(false);
		const full = layer('see [1]');
		applyCitationMarkers(full, keys(), noop);
		expect(full.hasAttribute('data-cite-applied')).toBe(false);
		expect(markers(full)).toEqual([]);
	});

	it('scans a layer once', () => {
		const el = layer('see [1]');
		expect(applyCitationMarkers(el, keys('1'), noop)).toBe(1);
		expect(el.getAttribute('data-cite-applied')).toBe('1');
		el.firstElementChild!.append(' and [1] again');
		expect(applyCitationMarkers(el, keys('1'), noop)).toBe(0);
		expect(markers(el)).toHaveLength(1);
	});

	it('marks a layer without any citation as scanned', () => {
		const el = layer('plain text');
		applyCitationMarkers(el, keys('1'), noop);
		expect(el.getAttribute('data-cite-applied')).toBe('1');
	});
});

describe('a click on a marker', () => {
	function setup(text: string, refs: string[]) {
		const page = document.createElement('div');
		page.style.top = '0px';
		const el = layer({ text: 'line above', top: 80, left: 0 }, { text, top: 100, left: 0 });
		page.appendChild(el);
		document.body.appendChild(page);
		const onCite = vi.fn<CiteClick>();
		const others = { layer: vi.fn(), page: vi.fn() };
		el.addEventListener('click', others.layer);
		page.addEventListener('click', others.page);
		applyCitationMarkers(el, keys(...refs), onCite);
		return { el, onCite, others };
	}

	it('hands over the numbers, the box and the text around it, and goes no further', () => {
		const { el, onCite, others } = setup('as shown in [2,3] before', ['2']);
		const marker = el.querySelector('.cite-mark')!;
		const click = new MouseEvent('click', { bubbles: true, cancelable: true });
		marker.dispatchEvent(click);
		expect(onCite).toHaveBeenCalledWith(
			['2', '3'],
			{ left: 0, top: 100, right: 10, bottom: 110, width: 10, height: 10 },
			'line above as shown in [2,3] before'
		);
		expect(click.defaultPrevented).toBe(true);
		expect(others.layer).not.toHaveBeenCalled();
		expect(others.page).not.toHaveBeenCalled();
	});

	it('lets other clicks through', () => {
		const { el, onCite, others } = setup('as shown in [2] before', ['2']);
		el.querySelector('span')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
		expect(onCite).not.toHaveBeenCalled();
		expect(others.layer).toHaveBeenCalledTimes(1);
		expect(others.page).toHaveBeenCalledTimes(1);
	});

	it('withholds a marker without numbers but hands nothing over', () => {
		const { el, onCite, others } = setup('as shown in [2] before', ['2']);
		const marker = el.querySelector('.cite-mark')!;
		marker.setAttribute('data-cite-keys', ',');
		marker.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
		expect(onCite).not.toHaveBeenCalled();
		expect(others.page).not.toHaveBeenCalled();
	});

	it('does not let a double click select the marker', () => {
		const { el } = setup('as shown in [2] before', ['2']);
		const marker = el.querySelector('.cite-mark')!;
		const first = new MouseEvent('mousedown', { bubbles: true, cancelable: true, detail: 1 });
		const second = new MouseEvent('mousedown', { bubbles: true, cancelable: true, detail: 2 });
		marker.dispatchEvent(first);
		marker.dispatchEvent(second);
		expect([first.defaultPrevented, second.defaultPrevented]).toEqual([false, true]);
	});
});

describe('surroundingText', () => {
	it('reads the nearby items by line, then from the left, and keeps the citing line whole', () => {
		const el = layer(
			{ text: 'far above', top: -30, left: 0 },
			{ text: 'second half', top: 100, left: 200 },
			{ text: 'near  above', top: 0, left: 0 },
			{ text: 'cited in [4] here', top: 100, left: 0 },
			{ text: 'too far right', top: 100, left: 400 },
			{ text: '   ', top: 100, left: 50 },
			{ text: 'below', top: 220, left: 320 },
			{ text: 'far below', top: 221, left: 0 }
		);
		applyCitationMarkers(el, keys('4'), noop);
		expect(surroundingText(el.querySelector('.cite-mark')!)).toBe('near above cited in [4] here second half below');
	});

	it('counts a superscript marker once', () => {
		const el = layer(
			{ text: 'word', left: 0 },
			{ text: '7', size: 6, left: 20 },
			{ text: 'body', left: 40 },
			{ text: 'body', left: 60 }
		);
		applyCitationMarkers(el, keys('7'), noop);
		expect(surroundingText(el.querySelector('.cite-mark')!)).toBe('word 7 body body');
	});

	it('cuts the text at 1200 units', () => {
		const el = layer({ text: 'x'.repeat(1300), left: 0 }, { text: 'see [7]', left: 20 });
		applyCitationMarkers(el, keys('7'), noop);
		expect(surroundingText(el.querySelector('.cite-mark')!)).toBe('x'.repeat(1200));
	});

	it('is empty outside a text layer', () => {
		const loose = document.createElement('span');
		loose.className = 'cite-mark';
		loose.textContent = '[1]';
		expect(surroundingText(loose)).toBe('');
	});
});

describe('the marker style', () => {
	it('is added once, in the accent colour', () => {
		ensureMarkerStyle();
		ensureMarkerStyle();
		const styles = document.head.querySelectorAll('style#lumora-cite-style');
		expect(styles).toHaveLength(1);
		const css = styles[0].textContent!;
		expect(css).toContain('cursor: pointer');
		expect(css).toContain('color-mix(in oklch, var(--accent) 22%, transparent)');
		expect(css).toMatch(/:hover\s*\{\s*background: color-mix\(in oklch, var\(--accent\) 38%, transparent\)/);
		expect(css).toContain('border-radius: 2px');
		expect(css).toContain('transition: background 80ms');
	});
});
