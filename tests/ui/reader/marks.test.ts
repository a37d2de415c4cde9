// @vitest-environment jsdom
// Concept marks in a text layer: term boundaries, the longest term first, DOM-only marks that keep
// citation markers, the known state classes, and recolouring in place.
import { describe, expect, it } from 'vitest';
import { buildMatcher, markLayer, MarkKeeper, stateClass, type ConceptMark } from '$lib/reader/marks/marks';

const mark = (term: string, className = 's-untouched', slug = term.toLowerCase()): ConceptMark => ({
	term,
	slug,
	className
});

function layer(...spans: string[]): HTMLElement {
	const el = document.createElement('div');
	el.className = 'textLayer';
	for (const t of spans) {
		const s = document.createElement('span');
		s.textContent = t;
		el.appendChild(s);
	}
	return el;
}

const marked = (el: Element) =>
	[...el.querySelectorAll('mark.lumora-mark')].map((m) => `${m.textContent}@${(m as HTMLElement).dataset.slug}`);

describe('which text is marked', () => {
	it.each([
		{
			name: 'the longer term wins',
			terms: ['attention', 'self-attention'],
			text: 'self-attention and attention',
			want: ['self-attention@self-attention', 'attention@attention']
		},
		{
			name: 'case-insensitive, not inside a longer word',
			terms: ['RNN'],
			text: 'RNN, rnn and RNNs',
			want: ['RNN@rnn', 'rnn@rnn']
		},
		{
			name: 'a term ending in symbols',
			terms: ['C++'],
			text: 'written in C++ today, not C++x',
			want: ['C++@c++', 'C++@c++']
		},
		{
			name: 'a term starting with a Greek letter',
			terms: ['β-VAE'],
			text: 'the β-VAE model, not aβ-VAE',
			want: ['β-VAE@β-vae']
		},
		{ name: 'a Cyrillic word', terms: ['внимание'], text: 'Внимание и вниманием', want: ['Внимание@внимание'] },
		{ name: 'a Chinese term inside running text', terms: ['注意力'], text: '自注意力机制', want: ['注意力@注意力'] },
		{
			name: 'a term with regular-expression characters',
			terms: ['f(x)'],
			text: 'take f(x) or fx',
			want: ['f(x)@f(x)']
		},
		{ name: 'accents are letters', terms: ['café'], text: 'cafés and café', want: ['café@café'] }
	])('$name', ({ terms, text, want }) => {
		const el = layer(text);
		markLayer(el, buildMatcher(terms.map((t) => mark(t))));
		expect(marked(el)).toEqual(want);
		expect(el.textContent).toBe(text);
	});

	it('never marks a span of one character', () => {
		const el = layer('a', 'a b');
		markLayer(el, buildMatcher([mark('a')]));
		expect(marked(el)).toEqual(['a@a']);
		expect(el.children[0].innerHTML).toBe('a');
	});

	it('writes PDF text as text, never as markup', () => {
		const el = layer('<img src=x onerror=alert(1)> attention');
		markLayer(el, buildMatcher([mark('attention')]));
		expect(el.querySelector('img')).toBeNull();
		expect(marked(el)).toEqual(['attention@attention']);
		expect(el.textContent).toBe('<img src=x onerror=alert(1)> attention');
	});

	it('keeps a citation marker inside a marked span', () => {
		const el = layer('');
		const span = el.children[0];
		span.append('attention ');
		const cite = document.createElement('span');
		cite.className = 'cite-mark';
		cite.dataset.citeKeys = '12';
		cite.textContent = '[12]';
		span.append(cite, ' and more attention');
		const onCite = cite;
		markLayer(el, buildMatcher([mark('attention')]));
		expect(marked(el)).toEqual(['attention@attention', 'attention@attention']);
		expect(span.querySelector('.cite-mark')).toBe(onCite);
		expect(el.textContent).toBe('attention [12] and more attention');
	});

	it('writes only the known state classes', () => {
		const el = layer('attention here');
		markLayer(el, buildMatcher([mark('attention', 'x" onclick="y')]));
		expect(el.querySelector('mark')?.className).toBe('lumora-mark s-untouched');
		expect(['untouched', 'unknown', 'known', 'know-after-all', 'flashcarded', 'bogus'].map(stateClass)).toEqual([
			's-untouched',
			's-unknown',
			's-known',
			's-know-after-all',
			's-flashcarded',
			's-untouched'
		]);
	});
});

describe('keeping the marks in step', () => {
	function root() {
		const r = document.createElement('div');
		r.appendChild(layer('multi-head attention', 'the RNN'));
		return r;
	}

	it('recolours the same elements on a state change and removes marks with an empty list', () => {
		const r = root();
		const keeper = new MarkKeeper();
		keeper.update([mark('attention'), mark('RNN')], r);
		const first = r.querySelector('mark');
		keeper.update([mark('attention', 's-flashcarded'), mark('RNN')], r);
		expect(r.querySelector('mark')).toBe(first);
		expect(first?.className).toBe('lumora-mark s-flashcarded');
		keeper.update([mark('attention', 's-flashcarded'), mark('RNN')], r);
		expect(r.querySelector('mark')).toBe(first);
		keeper.update([], r);
		expect(r.querySelectorAll('mark').length).toBe(0);
		expect(r.textContent).toBe('multi-head attentionthe RNN');
		expect(r.querySelector('.textLayer span')?.childNodes.length).toBe(1);
	});

	it('marks a layer filled later and skips a layer not yet filled', () => {
		const keeper = new MarkKeeper();
		keeper.update([mark('attention')], null);
		const empty = document.createElement('div');
		empty.className = 'textLayer';
		keeper.layer(empty);
		empty.appendChild(layer('attention').children[0]);
		keeper.layer(empty);
		expect(marked(empty)).toEqual(['attention@attention']);
	});
});
