// @vitest-environment jsdom
// Drag leaves as WebKit sends them: no related element, and one from the parent each time the pointer
// crosses into a child. Neither a drop target's highlight nor the window's drop overlay may go out then.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { leftTarget } from '$lib/library/drag-leave';
import { installGlobalFileDrop } from '$lib/library/import/global-drop';

function dragEvent(type: string, init: { x?: number; y?: number; related?: EventTarget | null; files?: boolean } = {}) {
	const e = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
	Object.defineProperty(e, 'clientX', { value: init.x ?? 0 });
	Object.defineProperty(e, 'clientY', { value: init.y ?? 0 });
	Object.defineProperty(e, 'relatedTarget', { value: init.related ?? null });
	Object.defineProperty(e, 'dataTransfer', { value: { types: init.files === false ? [] : ['Files'], files: [] } });
	return e;
}

describe('leaving a drop target', () => {
	// A card at (100, 100) to (300, 200) with a title inside it.
	const card = document.createElement('div');
	const title = document.createElement('span');
	const elsewhere = document.createElement('div');
	card.append(title);
	document.body.append(card, elsewhere);
	card.getBoundingClientRect = () => ({ left: 100, top: 100, right: 300, bottom: 200 }) as DOMRect;

	it.each([
		['into its child, named', { related: title }, false],
		['to another element, named', { related: elsewhere }, true],
		['unnamed, pointer over its child', { x: 150, y: 150 }, false],
		['unnamed, pointer on its top left corner', { x: 100, y: 100 }, false],
		['unnamed, pointer just past its right edge', { x: 300, y: 150 }, true],
		['unnamed, pointer above it', { x: 150, y: 99 }, true],
		['unnamed, pointer in the gap below it', { x: 150, y: 210 }, true]
	])('%s: left %s', (_why, init, left) => {
		expect(leftTarget(dragEvent('dragleave', init), card)).toBe(left);
	});
});

describe('the window drop overlay during a drag', () => {
	const outer = document.createElement('section');
	const inner = document.createElement('p');
	const sibling = document.createElement('aside');
	outer.append(inner);
	document.body.append(outer, sibling);
	const targets = { outer, inner, sibling };
	let leaves: number;
	let remove: () => void;
	const count = () => (leaves += 1);

	beforeEach(() => {
		vi.useFakeTimers();
		leaves = 0;
		window.addEventListener('lumora:file-drag-leave', count);
		remove = installGlobalFileDrop({ invalidateAll: async () => {} });
	});
	afterEach(() => {
		remove();
		window.removeEventListener('lumora:file-drag-leave', count);
		vi.useRealTimers();
	});

	type Step = [type: string, target: keyof typeof targets];
	it.each<[string, Step[], number]>([
		[
			'into a child and back out',
			[
				['dragenter', 'outer'],
				['dragenter', 'inner'],
				['dragleave', 'outer'],
				['dragenter', 'outer'],
				['dragleave', 'inner']
			],
			0
		],
		[
			'across to a sibling',
			[
				['dragenter', 'outer'],
				['dragenter', 'sibling'],
				['dragleave', 'outer']
			],
			0
		],
		[
			'out of the window from a child',
			[
				['dragenter', 'outer'],
				['dragenter', 'inner'],
				['dragleave', 'outer'],
				['dragleave', 'inner']
			],
			1
		],
		[
			'a drop, then a new drag that leaves at once',
			[
				['dragenter', 'outer'],
				['dragenter', 'inner'],
				['dragleave', 'outer'],
				['drop', 'inner'],
				['dragenter', 'sibling'],
				['dragleave', 'sibling']
			],
			2
		]
	])('%s', (_why, steps, want) => {
		for (const [type, target] of steps) {
			targets[target].dispatchEvent(dragEvent(type));
			// Drag-overs keep coming while the pointer is inside.
			if (type === 'dragenter') targets[target].dispatchEvent(dragEvent('dragover'));
			vi.advanceTimersByTime(50);
		}
		expect(leaves).toBe(want);
	});
});
