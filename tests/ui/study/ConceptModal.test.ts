// @vitest-environment jsdom
// The concept dialog: what it shows for a state, and which clicks and keys close it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';

vi.mock('$lib/shell/core', () => ({ invoke: vi.fn() }));
const { default: ConceptModal } = await import('$lib/study/ConceptModal.svelte');
type Item = import('$lib/data/records').ConceptItem;

const concept = (state: Item['state'] = 'unknown'): Item => ({
	id: 'c1',
	slug: 'self-attention',
	term: 'Self-attention',
	short: 'Attention over one sequence',
	long: 'Each position attends to every other.',
	importance: 'core',
	occurrences: 3,
	state
});

function show(c: Item | null) {
	const handlers = { onClose: vi.fn(), onAddDeck: vi.fn(), onKnowAfterAll: vi.fn() };
	const view = render(ConceptModal, { props: { concept: c, ...handlers } });
	return { ...view, ...handlers };
}

afterEach(() => cleanup());

describe('ConceptModal', () => {
	it('shows nothing without a concept, and Escape then calls nothing', async () => {
		const { container, onClose } = show(null);
		expect(container.querySelector('[role="dialog"]')).toBeNull();
		await fireEvent.keyDown(window, { key: 'Escape' });
		expect(onClose).not.toHaveBeenCalled();
	});

	it.each([
		['unknown', 'Add to deck'],
		['untouched', 'Add to deck'],
		['known', 'Add to deck'],
		['flashcarded', 'In your deck']
	] as const)('for a concept in the state %s the primary action reads "%s"', (state, label) => {
		const { getByRole } = show(concept(state));
		const dialog = getByRole('dialog');
		expect(dialog.getAttribute('aria-modal')).toBe('true');
		expect(dialog.getAttribute('aria-labelledby')).toBe('concept-modal-title');
		expect(dialog.getAttribute('tabindex')).toBe('-1');
		expect(document.getElementById('concept-modal-title')?.textContent).toBe('Self-attention');
		expect(dialog.textContent).toContain('Attention over one sequence');
		expect(dialog.textContent).toContain('Each position attends to every other.');
		expect(dialog.querySelector('.kicker')?.textContent).toBe('core');
		expect(getByRole('button', { name: label })).toBeTruthy();
		expect(getByRole('button', { name: 'Knew this already' })).toBeTruthy();
	});

	it('the two decisions call their handlers only', async () => {
		const { getByRole, onClose, onAddDeck, onKnowAfterAll } = show(concept());
		await fireEvent.click(getByRole('button', { name: 'Add to deck' }));
		await fireEvent.click(getByRole('button', { name: 'Knew this already' }));
		expect([onAddDeck.mock.calls.length, onKnowAfterAll.mock.calls.length, onClose.mock.calls.length]).toEqual([
			1, 1, 0
		]);
	});

	it.each([
		['the close button', (v: ReturnType<typeof show>) => fireEvent.click(v.getByRole('button', { name: 'Close' })), 1],
		['the backdrop', (v: ReturnType<typeof show>) => fireEvent.click(v.container.querySelector('.backdrop')!), 1],
		['a click inside the dialog', (v: ReturnType<typeof show>) => fireEvent.click(v.getByRole('dialog')), 0],
		['Escape with the focus on the page', () => fireEvent.keyDown(document.body, { key: 'Escape' }), 1],
		[
			'Escape inside the dialog',
			(v: ReturnType<typeof show>) => fireEvent.keyDown(v.getByRole('dialog'), { key: 'Escape' }),
			0
		],
		['another key on the page', () => fireEvent.keyDown(document.body, { key: 'Enter' }), 0]
	])('%s closes it %i time(s)', async (_what, act, closes) => {
		const view = show(concept());
		await act(view);
		expect(view.onClose).toHaveBeenCalledTimes(closes);
	});

	it('a key press inside the dialog does not reach the page', async () => {
		const { getByRole } = show(concept());
		const seen = vi.fn();
		window.addEventListener('keydown', seen);
		await fireEvent.keyDown(getByRole('button', { name: 'Add to deck' }), { key: 'a' });
		window.removeEventListener('keydown', seen);
		expect(seen).not.toHaveBeenCalled();
	});
});
