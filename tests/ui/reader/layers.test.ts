// @vitest-environment jsdom
// The highlight and sticky-note layers: what they draw from the rows and page boxes, and when they write.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import HighlightLayer from '$lib/reader/HighlightLayer.svelte';
import StickyNoteLayer from '$lib/reader/StickyNoteLayer.svelte';
import type { AnnotationRow } from '$lib/reader/annotations/ops';

afterEach(() => cleanup());

const geometry = [
	{ page: 1, left: 16, top: 16, width: 600, height: 800 },
	{ page: 2, left: 16, top: 840, width: 600, height: 800 }
];
const at = new Date(0);
const row = (o: Partial<AnnotationRow>): AnnotationRow => ({
	id: 'a',
	userId: 'local-default',
	paperId: 'p',
	kind: 'highlight',
	page: 1,
	x: null,
	y: null,
	rects: [{ x: 0.1, y: 0.1, w: 0.5, h: 0.02 }],
	text: 'some words',
	body: '',
	createdAt: at,
	updatedAt: at,
	...o
});

describe('highlights', () => {
	function setup(rows: AnnotationRow[]) {
		const onUpdate = vi.fn();
		const onDelete = vi.fn();
		const r = render(HighlightLayer, { props: { annotations: rows, pageGeometry: geometry, onUpdate, onDelete } });
		return { ...r, onUpdate, onDelete };
	}

	it('draws each rectangle over its page; a comment of spaces has the note look but no badge', () => {
		const { container } = setup([
			row({
				id: 'a',
				rects: [
					{ x: 0.1, y: 0.1, w: 0.5, h: 0.02 },
					{ x: 0.1, y: 0.13, w: 0.3, h: 0.02 }
				]
			}),
			row({ id: 'b', page: 2, body: '   ' }),
			row({ id: 'c', page: 3 })
		]);
		const hls = container.querySelectorAll<HTMLElement>('button.hl');
		expect(hls).toHaveLength(3);
		expect([hls[0].style.left, hls[0].style.top, hls[0].style.width]).toEqual(['76px', '96px', '300px']);
		expect(hls[2].classList.contains('has-note')).toBe(true);
		expect(container.querySelectorAll('.hl-badge')).toHaveLength(0);
		expect(hls[0].getAttribute('title')).toBe('Click to comment');
	});

	it('closing the box without a change writes nothing; Escape in it saves the text', async () => {
		const { container, onUpdate, getByRole } = setup([row({ body: 'old' })]);
		await fireEvent.click(container.querySelector('button.hl')!);
		await fireEvent.click(getByRole('button', { name: 'Done' }));
		expect(onUpdate).not.toHaveBeenCalled();
		await fireEvent.click(container.querySelector('button.hl')!);
		const area = container.querySelector('textarea')!;
		await fireEvent.input(area, { target: { value: 'new thought' } });
		await fireEvent.keyDown(area, { key: 'Escape' });
		expect(onUpdate).toHaveBeenCalledWith('a', 'new thought');
		expect(container.querySelector('[role="dialog"]')).toBeNull();
	});

	it('a press outside commits; a press on another highlight commits first, then opens that one', async () => {
		const { container, onUpdate } = setup([row({ id: 'a' }), row({ id: 'b', page: 2, body: 'second' })]);
		const [a, b] = container.querySelectorAll<HTMLElement>('button.hl');
		await fireEvent.click(a);
		await fireEvent.input(container.querySelector('textarea')!, { target: { value: 'first note' } });
		await fireEvent.pointerDown(b);
		await fireEvent.click(b);
		expect(onUpdate).toHaveBeenCalledWith('a', 'first note');
		expect((container.querySelector('textarea') as HTMLTextAreaElement).value).toBe('second');
		await fireEvent.pointerDown(document.body);
		flushSync();
		expect(container.querySelector('[role="dialog"]')).toBeNull();
		expect(onUpdate).toHaveBeenCalledTimes(1);
	});

	it('"Remove highlight" deletes it', async () => {
		const { container, onDelete, getByRole } = setup([row({ id: 'a', body: 'x' })]);
		await fireEvent.click(container.querySelector('.hl-badge')!);
		await fireEvent.click(getByRole('button', { name: /Remove highlight/ }));
		expect(onDelete).toHaveBeenCalledWith('a');
	});
});

describe('sticky notes', () => {
	const note = (o: Partial<AnnotationRow> = {}) =>
		row({ id: 'n', kind: 'note', rects: null, text: null, x: 0.5, y: 0.25, ...o });

	function setup(rows: AnnotationRow[], extra: Record<string, unknown> = {}) {
		const onUpdate = vi.fn();
		const onDelete = vi.fn();
		const onAutoEditDone = vi.fn();
		const r = render(StickyNoteLayer, {
			props: { annotations: rows, pageGeometry: geometry, onUpdate, onDelete, onAutoEditDone, ...extra }
		});
		return { ...r, onUpdate, onDelete, onAutoEditDone };
	}

	it('sits 8 px right and 8 px up of its point; notes on pages without a box are not drawn', () => {
		const { container } = setup([note(), note({ id: 'm', page: 5 })]);
		const boxes = container.querySelectorAll<HTMLElement>('.note');
		expect(boxes).toHaveLength(1);
		expect([boxes[0].style.left, boxes[0].style.top]).toEqual([`${16 + 300 + 8}px`, `${16 + 200 - 8}px`]);
		expect(boxes[0].textContent).toContain('Empty note — click to edit');
	});

	it('a dropped note opens its editor at once; leaving it empty saves nothing', async () => {
		const { container, onUpdate, onAutoEditDone } = setup([note()], { autoEditId: 'n' });
		await tick();
		expect(onAutoEditDone).toHaveBeenCalled();
		const area = container.querySelector('textarea')!;
		await fireEvent.blur(area);
		expect(onUpdate).not.toHaveBeenCalled();
		expect(container.querySelector('textarea')).toBeNull();
	});

	it('Escape keeps the stored text; leaving the editor saves a changed one', async () => {
		const { container, onUpdate } = setup([note({ body: 'kept' })]);
		await fireEvent.click(container.querySelector('button.note')!);
		await fireEvent.input(container.querySelector('textarea')!, { target: { value: 'thrown away' } });
		await fireEvent.keyDown(container.querySelector('textarea')!, { key: 'Escape' });
		expect(onUpdate).not.toHaveBeenCalled();
		expect(container.querySelector('button.note')!.textContent).toContain('kept');
		await fireEvent.click(container.querySelector('button.note')!);
		await fireEvent.input(container.querySelector('textarea')!, { target: { value: 'kept and more' } });
		await fireEvent.blur(container.querySelector('textarea')!);
		expect(onUpdate).toHaveBeenCalledWith('n', 'kept and more');
	});

	it('Delete ends the editing and deletes', async () => {
		const { container, onDelete, getByRole } = setup([note()]);
		await fireEvent.click(container.querySelector('button.note')!);
		await fireEvent.click(getByRole('button', { name: /Delete/ }));
		expect(onDelete).toHaveBeenCalledWith('n');
		expect(container.querySelector('textarea')).toBeNull();
	});

	it('a note text with markup shows as text', () => {
		const { container } = setup([note({ body: '<img src=x onerror=alert(1)>' })]);
		expect(container.querySelector('img')).toBeNull();
		expect(container.querySelector('button.note')!.textContent).toContain('<img');
	});
});
