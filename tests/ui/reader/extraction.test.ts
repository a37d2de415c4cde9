// @vitest-environment jsdom
// The concept-extraction stream: events move the progress, the error branch closes the stream once (no
// reconnect loop), a new subscription or a reset silences the old stream; the panel's progress box.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { ExtractionProgress } from '$lib/reader/marks/extraction.svelte';
import ConceptsPanel from '$lib/reader/marks/ConceptsPanel.svelte';

class FakeSource {
	static made: FakeSource[] = [];
	listeners = new Map<string, ((ev: Event) => void)[]>();
	closed = 0;
	constructor(readonly url: string) {
		FakeSource.made.push(this);
	}
	addEventListener(type: string, fn: (ev: Event) => void) {
		this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
	}
	close() {
		this.closed++;
	}
	emit(type: string, data?: unknown) {
		const ev = data === undefined ? new Event(type) : new MessageEvent(type, { data: JSON.stringify(data) });
		for (const fn of this.listeners.get(type) ?? []) fn(ev);
	}
}

function make() {
	FakeSource.made = [];
	const onConcept = vi.fn();
	const onDone = vi.fn();
	const p = new ExtractionProgress(onConcept, onDone, (url) => new FakeSource(url));
	return { p, onConcept, onDone, last: () => FakeSource.made.at(-1)! };
}

const concept = (id: string) => ({
	id,
	slug: id,
	term: id,
	short: 's',
	long: 'l',
	importance: 'core',
	occurrences: 0,
	state: 'unknown'
});

afterEach(() => {
	cleanup();
	vi.restoreAllMocks();
});

describe('the extraction stream', () => {
	it('runs through start, sections and done', () => {
		const { p, onConcept, onDone, last } = make();
		p.subscribe('p/1', 4);
		expect(last().url).toBe('/api/papers/p%2F1/extract-stream');
		expect(p.progress).toEqual({ running: true, current: null, totalSections: 4, completedSections: 0 });
		last().emit('start', { sections: [{ section: 'Introduction' }, { section: 'Method' }, { section: 'Results' }] });
		expect(p.progress).toMatchObject({ current: 'Introduction', totalSections: 3 });
		last().emit('section', { section: 'Method', concepts: [concept('a'), concept('b')] });
		expect(p.progress).toMatchObject({ current: 'Method', completedSections: 1 });
		expect(onConcept.mock.calls.map((c) => [c[0].id, c[0].state])).toEqual([
			['a', 'untouched'],
			['b', 'untouched']
		]);
		last().emit('done');
		expect(p.progress).toMatchObject({ running: false, completedSections: 3 });
		expect(last().closed).toBe(1);
		expect(onDone).toHaveBeenCalledOnce();
	});

	it('ends in the error branch once, closed, and later events are ignored', () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const { p, onDone, last } = make();
		p.subscribe('p1', 0);
		last().emit('error');
		last().emit('error');
		last().emit('done');
		expect(p.progress.running).toBe(false);
		expect(last().closed).toBe(1);
		expect(warn.mock.calls.filter((c) => c[0] === '[extract-stream] error')).toHaveLength(1);
		expect(onDone).not.toHaveBeenCalled();
	});

	it('a new subscription or a reset closes the old stream and silences it', () => {
		const { p, onConcept, last } = make();
		p.subscribe('p1', 2);
		const first = last();
		p.subscribe('p2', 5);
		expect(first.closed).toBe(1);
		first.emit('section', { section: 'Old', concepts: [concept('x')] });
		expect(onConcept).not.toHaveBeenCalled();
		expect(p.progress).toMatchObject({ running: true, totalSections: 5, current: null });
		p.reset();
		expect(last().closed).toBe(1);
		expect(p.progress).toEqual({ running: false, current: null, totalSections: 0, completedSections: 0 });
	});
});

describe('the Concepts panel progress box', () => {
	it.each([
		[{ running: true, current: null, totalSections: 0, completedSections: 0 }, 'Splitting paper…'],
		[{ running: true, current: 'Method', totalSections: 3, completedSections: 1 }, 'Reading Method… 1 / 3'],
		[{ running: false, current: null, totalSections: 3, completedSections: 3 }, null]
	])('%o shows %s', (extractionProgress, text) => {
		const { container } = render(ConceptsPanel, {
			props: { extractionProgress, concepts: [], onAdd: () => {}, onOpenConcept: () => {} }
		});
		const box = container.querySelector('[role="status"]');
		expect(box?.textContent?.replace(/\s+/g, ' ').trim() ?? null).toBe(text);
		if (text?.startsWith('Reading')) expect(box?.querySelector('b')?.textContent).toBe('Method');
	});
});
