// @vitest-environment jsdom
// The add-concept dialog: what it needs before it submits, drafting with its failures, and saving.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { DATABASE_FAILED } from '$lib/data';

const draft = vi.fn();
const add = vi.fn();
vi.mock('$lib/assistant', () => ({ draftConcept: (i: unknown) => draft(i) }));
vi.mock('$lib/study', () => ({
	IMPORTANCES: ['core', 'supporting', 'context'],
	loadOperations: async () => ({ addConcept: (i: unknown) => add(i) })
}));
const { default: AddConceptDialog } = await import('$lib/reader/marks/AddConceptDialog.svelte');

afterEach(() => {
	cleanup();
	draft.mockReset();
	add.mockReset();
});

const flush = async () => {
	for (let i = 0; i < 5; i++) await tick();
	await new Promise((r) => setTimeout(r, 0));
	await tick();
};

function open(onCreated = vi.fn()) {
	const r = render(AddConceptDialog, { props: { open: true, initialTerm: 'attention', paperId: 'p1', onCreated } });
	const q = (sel: string) => r.container.ownerDocument.querySelector(sel) as HTMLInputElement;
	return { ...r, q, onCreated, submit: () => q('button[type="submit"]') };
}

describe('the add-concept dialog', () => {
	it('takes the selected term and stays disabled with a definition of spaces', async () => {
		const d = open();
		expect(d.q('input[placeholder="e.g. Layer normalization"]').value).toBe('attention');
		await fireEvent.input(d.q('input[placeholder="One sentence summary"]'), { target: { value: '   ' } });
		await fireEvent.input(d.q('textarea'), { target: { value: 'long' } });
		expect(d.submit().disabled).toBe(true);
	});

	it.each([
		{ name: 'a known importance is taken', answer: { short: 's', long: 'l', importance: 'core' }, importance: 'Core' },
		{
			name: 'an unknown importance is left',
			answer: { short: 's', long: 'l', importance: 'vital' },
			importance: 'Supporting'
		}
	])('drafting fills the fields: $name', async ({ answer, importance }) => {
		draft.mockResolvedValue(answer);
		const d = open();
		await fireEvent.click(
			[...d.container.ownerDocument.querySelectorAll('button')].find((b) => b.textContent?.includes('Draft with AI'))!
		);
		await flush();
		expect(draft).toHaveBeenCalledWith({ paperId: 'p1', term: 'attention' });
		expect(d.q('input[placeholder="One sentence summary"]').value).toBe('s');
		expect(d.q('.segments button.active').textContent).toBe(importance);
	});

	it.each([
		{ err: new Error('offline'), text: 'Could not draft with AI: offline' },
		{ err: {}, text: 'Could not draft with AI: unknown error' }
	])('a failed draft shows "$text"', async ({ err, text }) => {
		draft.mockRejectedValue(err);
		const d = open();
		await fireEvent.click(
			[...d.container.ownerDocument.querySelectorAll('button')].find((b) => b.textContent?.includes('Draft with AI'))!
		);
		await flush();
		expect(d.q('.error').textContent).toBe(text);
	});

	it('saves trimmed fields and hands back an untouched concept; a failure keeps the fields', async () => {
		const d = open();
		await fireEvent.input(d.q('input[placeholder="One sentence summary"]'), { target: { value: ' short ' } });
		await fireEvent.input(d.q('textarea'), { target: { value: ' long ' } });
		add.mockRejectedValueOnce(new Error('Field too long'));
		await fireEvent.submit(d.q('form'));
		await flush();
		expect(d.q('.error').textContent).toBe('Field too long');
		add.mockRejectedValueOnce(new Error('Failed query: insert into "concept" ("term") values (?)\nparams: attention'));
		await fireEvent.submit(d.q('form'));
		await flush();
		expect(d.q('.error').textContent).toBe(DATABASE_FAILED);
		add.mockResolvedValueOnce({
			id: 'c1',
			slug: 'attention',
			term: 'attention',
			short: 'short',
			long: 'long',
			importance: 'supporting',
			occurrences: 0
		});
		await fireEvent.submit(d.q('form'));
		await flush();
		expect(add).toHaveBeenLastCalledWith({
			paperId: 'p1',
			term: 'attention',
			short: 'short',
			long: 'long',
			importance: 'supporting'
		});
		expect(d.onCreated).toHaveBeenCalledWith(expect.objectContaining({ id: 'c1', state: 'untouched' }));
		expect(d.q('[role="dialog"]')).toBeNull();
	});
});
