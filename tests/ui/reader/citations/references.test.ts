// Reading a paper's reference list from its plain text, where every page is one line and pages are
// separated by a blank line.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
	findDoi,
	findReferenceSection,
	findUrl,
	parseReferences,
	splitEntries
} from '$lib/reader/citations/references';

const pages = (...p: string[]) => p.join('\n\n');

let info: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
	info = vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const sectionOf = (text: string) => {
	const s = findReferenceSection(text);
	return s && text.slice(s.start, s.end);
};

describe('the reference section', () => {
	it.each([
		{
			name: 'a heading in the running text of a page',
			text: pages('Intro text.', 'We conclude. References [1] A. Author. Title.'),
			want: '[1] A. Author. Title.'
		},
		{
			name: 'a numbered heading',
			text: pages('Body.', '6 Conclusion. Done. 7. References 1. A. Author.'),
			want: '1. A. Author.'
		},
		{ name: 'an ornament before it', text: 'Body. § REFERENCES (1) A.', want: '(1) A.' },
		{ name: 'a page of its own', text: pages('Body.', 'Bibliography', '[1] A.'), want: '[1] A.' },
		{ name: 'the longer heading', text: 'Body. References and Notes 1. A.', want: '1. A.' },
		{ name: 'at the very end', text: 'Body. Works Cited', want: '' },
		{ name: 'overlapping heading words', text: 'Body. Literature cited literature 1. A.', want: '1. A.' },
		{
			name: 'the last of two headings (contents page and the list)',
			text: pages('Contents 1 Introduction 2 7 References 14', 'Intro.', 'References [1] A. Author.'),
			want: '[1] A. Author.'
		},
		{
			name: 'after a long run of blank text items',
			text: pages('Body.' + ' '.repeat(3000), ' '.repeat(3000) + 'References' + ' '.repeat(3000) + '[1] A.'),
			want: '[1] A.'
		},
		{
			name: 'a page that is only an end heading',
			text: pages('References [1] A. Author.', 'Appendix', 'Proof of theorem 1.'),
			want: '[1] A. Author.'
		},
		{
			name: 'a numbered end heading page',
			text: pages('References [1] A.', '8. Acknowledgements', 'We thank.'),
			want: '[1] A.'
		},
		{
			name: 'an end heading inside a page is not one',
			text: pages('References [1] A. Author.', 'Appendix A: proofs. Data availability statement.'),
			want: '[1] A. Author.\n\nAppendix A: proofs. Data availability statement.'
		}
	])('$name', ({ text, want }) => {
		expect(sectionOf(text)).toBe(want);
	});

	it.each([
		{ name: 'no heading at all', text: pages('Intro.', 'Body [1].') },
		{ name: 'the word inside running text', text: 'As the references below show, [1] A.' },
		{ name: 'the word inside another word', text: 'Crossreferences [1] A.' },
		{ name: 'a heading word followed by other text', text: 'Body. References and notes: [1] A.' }
	])('none: $name', ({ text }) => {
		expect(findReferenceSection(text)).toBeNull();
	});

	it('logs where the heading was found, with the end of the text', () => {
		findReferenceSection('Body. References [1] A.');
		expect(info).toHaveBeenCalledWith('[citations] heading match:', 'at 6', '"Body. References [1] A."');
		findReferenceSection('Body.');
		expect(info).toHaveBeenCalledWith('[citations] heading match:', 'NONE', '"Body."');
	});
});

const keysAndTexts = (section: string) => splitEntries(section).map((e) => [e.key, e.text]);

describe('splitting the list into entries', () => {
	it.each([
		{
			name: 'one page without line feeds: entry 1 ends before the marker of entry 2',
			section: '[1] A. Author. Title. 2019. [2] B. Author. Other. 2020.',
			want: [
				['1', 'A. Author. Title. 2019.'],
				['2', 'B. Author. Other. 2020.']
			]
		},
		{
			name: 'numbered entries outnumber the bracketed citations inside them',
			section: '1. A. Smith. Builds on [3] and [4] here. 2. B. Jones. Review. 3. C. Lee. Survey.',
			want: [
				['1', 'A. Smith. Builds on [3] and [4] here.'],
				['2', 'B. Jones. Review.'],
				['3', 'C. Lee. Survey.']
			]
		},
		{
			name: 'a tie goes to the earlier style',
			section: '[1] A. Author (2) noted.',
			want: [['1', 'A. Author (2) noted.']]
		},
		{
			name: 'only numbers from 1 to 9998 count towards a style',
			section: '(0) a (0) b (9999) c [1] d [2] e',
			want: [
				['1', 'd'],
				['2', 'e']
			]
		},
		{
			name: 'an entry ends at the last line feed before the next marker',
			section: pages('[1] Alpha. Journal', 'Running head 17 [2] Beta.'),
			want: [
				['1', 'Alpha. Journal'],
				['2', 'Beta.']
			]
		},
		{
			name: 'white space is collapsed',
			section: '[1]  A.\tAuthor,   Title.   [2] B.',
			want: [
				['1', 'A. Author, Title.'],
				['2', 'B.']
			]
		},
		{
			name: 'a second entry of a number is ignored',
			section: '[1] A. [2] B. [3] C first. [3] C again. [4] D.',
			want: [
				['1', 'A.'],
				['2', 'B.'],
				['3', 'C first.'],
				['4', 'D.']
			]
		},
		{
			name: 'an empty entry is skipped',
			section: '[1] [2] B.',
			want: [['2', 'B.']]
		},
		{
			name: 'a marker glued to a word is not one',
			section: '[1] See x[2] and y(3). [4]Z.',
			want: [
				['1', 'See x[2] and y(3).'],
				['4', 'Z.']
			]
		},
		{
			name: 'a year that ends a numbered entry does not start one',
			section: '1. A. Author. Title. In Proc. NeurIPS, 2017. 2. B. Author. Other. 2018. 3. C. Lee.',
			want: [
				['1', 'A. Author. Title. In Proc. NeurIPS, 2017.'],
				['2', 'B. Author. Other. 2018.'],
				['3', 'C. Lee.']
			]
		},
		{
			name: 'years ending bracketed entries do not make the list a numbered one',
			section: '[1] A. One. Press, 1997. [2] B. Two. Press, 2002. A Appendix 1. Setup.',
			want: [
				['1', 'A. One. Press, 1997.'],
				['2', 'B. Two. Press, 2002. A Appendix 1. Setup.']
			]
		},
		{ name: 'no numbered entries', section: 'Smith, J. (2019). A book. Jones, K. (2020). Another.', want: [] }
	])('$name', ({ section, want }) => {
		expect(keysAndTexts(section)).toEqual(want);
	});

	it('keeps a leading zero of a key as written', () => {
		expect(keysAndTexts('[01] A. [02] B.')).toEqual([
			['01', 'A.'],
			['02', 'B.']
		]);
	});
});

describe('DOI and web address of an entry', () => {
	it.each([
		{ text: 'A. Title. doi:10.1145/3292500.3330701.', doi: '10.1145/3292500.3330701' },
		{ text: 'Nature 521, https://doi.org/10.1038/nat ure14539, 2015.', doi: '10.1038/nature14539' },
		{ text: 'Title (DOI 10.5555/ABC.def).', doi: '10.5555/ABC.def' },
		{ text: 'Title. 10.1000/xyz123 Accessed on 5 May', doi: '10.1000/xyz123Accessedon5May' },
		{ text: 'Title. 10.1000/abc; 10.1000/second', doi: '10.1000/abc' },
		{ text: 'Title. 10.1000/abc:', doi: '10.1000/abc' },
		{ text: 'Title. 10.123/short-prefix', doi: null },
		{ text: 'Title. x10.1000/glued', doi: null },
		{ text: 'No identifier here.', doi: null }
	])('DOI of "$text"', ({ text, doi }) => {
		expect(findDoi(text)).toBe(doi);
	});

	it.each([
		{ text: 'Online at <https://example.org/a/b>.', url: 'https://example.org/a/b' },
		{ text: 'HTTP://Example.org/p;q', url: 'HTTP://Example.org/p' },
		{ text: 'See (http://x.org/y), 2020', url: 'http://x.org/y' },
		{ text: 'ftp://x.org/y', url: null }
	])('address of "$text"', ({ text, url }) => {
		expect(findUrl(text)).toBe(url);
	});
});

describe('parseReferences', () => {
	const paper = pages(
		'A Paper. Abstract. We build on [1] and [2].',
		'References [1] A. Author. First. 2019. doi: 10.1000/first. [2] B. Author. Second. https://b.example/x',
		'Appendix',
		'Table 3 [9] not an entry.'
	);

	it('gives the entries of the last reference section with DOI and address', () => {
		expect(parseReferences(paper)).toEqual([
			{ key: '1', text: 'A. Author. First. 2019. doi: 10.1000/first.', doi: '10.1000/first', url: null },
			{ key: '2', text: 'B. Author. Second. https://b.example/x', doi: null, url: 'https://b.example/x' }
		]);
	});

	it('runs the last entry to the end of the text without an end heading', () => {
		const entries = parseReferences(pages('References [1] A.', 'Appendix B. Proofs follow.'));
		expect(entries).toEqual([{ key: '1', text: 'A. Appendix B. Proofs follow.', doi: null, url: null }]);
	});

	it('is empty without a heading', () => {
		expect(parseReferences('Just text [1] A. [2] B.')).toEqual([]);
	});

	it('logs the length, each style and the result', () => {
		parseReferences(paper);
		const lines = info.mock.calls.map((c: unknown[]) => c.join(' '));
		expect(lines).toContain(`[citations] full text length=${paper.length}`);
		expect(lines.filter((l: string) => /^\[citations\] style \w+ .+ matched \d+$/.test(l))).toHaveLength(3);
		expect(lines).toContain(
			'[citations] parsed 2 entries; first 3 keys=1,2 first entry text="A. Author. First. 2019. doi: 10.1000/first."'
		);
	});
});
