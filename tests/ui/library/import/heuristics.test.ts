// @vitest-environment node
// Metadata read from extracted text: one line per page, so most cases are a page's whole text.
import { describe, expect, it } from 'vitest';
import {
	extractHeuristicMetadata,
	isAuthorLine,
	isNoiseLine,
	isSentenceLine,
	isTitleLine,
	parseArxivStamp
} from '$lib/library/import/heuristics';

const at2024 = { now: () => new Date(2024, 5, 1) };
const meta = (text: string) => extractHeuristicMetadata(text, at2024);

describe('line tests', () => {
	it.each([
		['This paper is licensed under CC-BY', true],
		['Page 3 of 12', true],
		['page 3 of 12', true],
		['Page 3 of twelve', false],
		['12345', true],
		['arXiv:1706.03762v7', true],
		['arXiv:1706.03762v7 [cs.CL] 2 Aug 2023 and a long tail of more words', false],
		['https://example.org/paper', true],
		['doi:10.1234/abc', true],
		['DOI 10.1234/abc', true],
		['Article Open', true],
		['Review of Modern Methods', false],
		['Brief Communication', true],
		['BriefCommunication Access', true],
		['Editorial  ', true],
		['letters in applied physics', true],
		['Letters in applied physics', false],
		['in the journal of things and more things that go on beyond', false],
		['Presented at the Annual Meeting', true],
		['Nature Physics 2021, 17, 100-105', true],
		['Nature Physics 1979, 17, 100-105', false],
		['Deep Residual Learning for Image Recognition', false]
	])('isNoiseLine(%j) = %s', (line, want) => {
		expect(isNoiseLine(line)).toBe(want);
	});

	it.each([
		['Ada Lovelace, Charles Babbage', true],
		['Ada Lovelace · Charles Babbage', true],
		['Ada Lovelace and Charles Babbage', true],
		['Ada Lovelace and Charles Babbage and Alan Turing', false],
		['Ada Lovelace Charles Babbage', true],
		['Ada Lovelace Charles Babbage Turing', false],
		['A. Lovelace', false],
		['Lovelace, A.', true],
		['Dept. Of Mathematics Research Unit', false],
		['The Theory of the Engine, Part One', false],
		['ada lovelace, charles babbage', false],
		['Ab', false],
		['Lovelace', false],
		['Attention in the Engine', false],
		['Attention in Engines', false],
		['Ada Lovelace and Babbage', true]
	])('isAuthorLine(%j) = %s', (line, want) => {
		expect(isAuthorLine(line)).toBe(want);
	});

	it.each([
		['A short line', false],
		['It works. then it stops', true],
		['It works. Then it stops', false],
		['x'.repeat(201), true]
	])('isSentenceLine(%j) = %s', (line, want) => {
		expect(isSentenceLine(line)).toBe(want);
	});

	it.each([
		['Attention Is All You Need', false, true],
		['Deep residual learning for image recognition', false, true],
		['Deep residual learning', false, false],
		['Deep residual learning', true, true],
		['Abstract We study things', true, false],
		['1. Introduction to Everything', true, false],
		['Introduction', true, false],
		['Keywords: learning, engines', true, false],
		['lower case start of a title here', true, false],
		['A Title That Ends With A Stop.', true, false],
		['Short', true, false],
		['3D Shapes From Single Images', false, true]
	])('isTitleLine(%j, %s) = %s', (line, flag, want) => {
		expect(isTitleLine(line, flag)).toBe(want);
	});
});

describe('arXiv listing stamp', () => {
	const STAMP = 'arXiv:1706.03762v7 [cs.CL] 2 Aug 2023 ';
	const NAMES = 'Mara Quill∗ Fixture Lab Tomas Ferrand∗ Fixture Lab Abstract The dominant models are recurrent.';
	const LICENCE = 'Provided proper attribution is given, permission is granted. ';
	const BODY =
		'2 Following the same formalism developed for the fermionic sector [15], it is useful to define the ' +
		'operators below, which act on the states of the bosonic sector and keep the symmetry of the model. '.repeat(3);
	const longTitle = 'A Title Of Many Words '.repeat(14).trim();

	it.each<[string, string, string | null, string | null]>([
		[
			'a title and names with marks',
			`${STAMP}Sequence Transduction With Attention Alone ${NAMES}`,
			'Sequence Transduction With Attention Alone',
			'Mara Quill Fixture Lab Tomas Ferrand Fixture Lab'
		],
		[
			'a licence sentence before the title is dropped',
			`${STAMP}${LICENCE}Sequence Transduction With Attention Alone ${NAMES}`,
			'Sequence Transduction With Attention Alone',
			'Mara Quill Fixture Lab Tomas Ferrand Fixture Lab'
		],
		[
			'every noise sentence at the start is dropped',
			`${STAMP}Preprint. Under review! ${LICENCE}Sequence Transduction With Attention Alone ${NAMES}`,
			'Sequence Transduction With Attention Alone',
			'Mara Quill Fixture Lab Tomas Ferrand Fixture Lab'
		],
		[
			'a short title with names right after it is the whole window: no title',
			`${STAMP}${LICENCE}Attention Is All You Need ${NAMES}`,
			null,
			null
		],
		[
			'a noise word inside the title is no licence sentence',
			`${STAMP}Stamped Preprints Under Review Everywhere ${NAMES}`,
			'Stamped Preprints Under Review Everywhere',
			'Mara Quill Fixture Lab Tomas Ferrand Fixture Lab'
		],
		['body text without names is the whole window: no title', `${STAMP}${BODY}`, null, null],
		['a title over 300 characters: no title', `${STAMP}${longTitle} ${NAMES}`, null, null],
		[
			'a title of 300 characters stays',
			`${STAMP}${longTitle.slice(0, 300)} ${NAMES}`,
			longTitle.slice(0, 300),
			'Mara Quill Fixture Lab Tomas Ferrand Fixture Lab'
		]
	])('%s', (_why, text, title, authors) => {
		expect(parseArxivStamp(text)).toEqual({ title, authors, venue: 'arXiv', year: 2023, arxivId: '1706.03762' });
	});

	it('a stamp without a title leaves title and authors to the look-up, even when a page looks like one', () => {
		const r = meta(`${STAMP}${BODY}

A Short Page That Reads Like A Title

Ada Lovelace, Charles Babbage`);
		expect(r).toMatchObject({ title: null, authors: null, venue: 'arXiv', year: 2023, arxivId: '1706.03762' });
	});

	it('the whole record keeps the stamp fields', () => {
		const r = meta(`${STAMP}${LICENCE}Sequence Transduction With Attention Alone ${NAMES}`);
		expect(r).toMatchObject({
			title: 'Sequence Transduction With Attention Alone',
			venue: 'arXiv',
			year: 2023,
			arxivId: '1706.03762'
		});
	});

	it.each([
		['a title shorter than 8 characters', 'arXiv:2101.00001 [cs.LG] 1 Jan 2021 Tiny', null],
		['no date after the category', 'arXiv:2101.00001 [cs.LG] A Long Enough Title Here', null],
		['an empty category', 'arXiv:2101.00001 [] 1 Jan 2021 A Long Enough Title Here', null],
		['lower-case marker', 'arxiv:2101.00001 [cs.LG] 1 Jan 2021 A Long Enough Title Here', null]
	])('no stamp: %s', (_why, text, want) => {
		expect(parseArxivStamp(text)).toBe(want);
	});

	it('a name at position 30 or earlier makes the title the whole window: no title, no authors', () => {
		const rest = 'Short Title Jane Doe1, John Roe2 and more text that goes on';
		const stamp = parseArxivStamp(`arXiv:2101.00001v2 [cs.LG] 14 Jan 2021 ${rest}`);
		expect(stamp).toEqual({ title: null, authors: null, venue: 'arXiv', year: 2021, arxivId: '2101.00001' });
	});

	it('the window is the 800 characters after the stamp, white space folded', () => {
		const title = 'A  Title\n\nMade Of Many   Careful Words';
		expect(parseArxivStamp(`${STAMP}${title} Jane Doe1, John Roe2`)).toMatchObject({
			title: 'A Title Made Of Many Careful Words',
			authors: 'Jane Doe, John Roe'
		});
		// Names past the window are not seen: the title would be the whole window.
		expect(parseArxivStamp(`${STAMP}${title} ${'w '.repeat(400)}Jane Doe1, John Roe2`)?.title).toBeNull();
	});

	it('authors end at a numbered affiliation and a year outside 1991..2099 is dropped', () => {
		const text =
			'arXiv:9001.00001 [hep-th] 3 Mar 1990 A Study Of Strings In Many Dimensions Jane Doe1, John Roe2 ' +
			'1 University of Somewhere 2 Institute for Elsewhere';
		expect(parseArxivStamp(text)).toEqual({
			title: 'A Study Of Strings In Many Dimensions',
			authors: 'Jane Doe, John Roe',
			venue: 'arXiv',
			year: null,
			arxivId: '9001.00001'
		});
	});

	it.each([
		['a category may hold a "["', 'arXiv:1111.11111 [a [b] 5 May 2022 A Paper About Many Things Here', '1111.11111'],
		[
			'an unclosed category runs to the next stamp\'s "]"',
			'arXiv:1111.11111 [x arXiv:2202.02202 [cs.AI] 5 May 2022 A Paper About Things',
			'1111.11111'
		],
		[
			'a stamp without a date is passed over',
			'arXiv:1111.11111 [x] no date arXiv:2202.02202 [cs.AI] 5 May 2022 A Paper About Things',
			'2202.02202'
		]
	])('%s', (_why, text, id) => {
		expect(parseArxivStamp(text)?.arxivId).toBe(id);
	});
});

describe('whole record', () => {
	it('every field is present, null when nothing was found', () => {
		expect(meta('')).toEqual({
			title: null,
			authors: null,
			venue: null,
			year: null,
			abstract: null,
			doi: null,
			arxivId: null
		});
	});

	it('never throws, whatever it is given', () => {
		expect(() => extractHeuristicMetadata(undefined as unknown as string)).not.toThrow();
		expect(() => extractHeuristicMetadata(12 as unknown as string)).not.toThrow();
	});

	it('reads a title page of lines: title with its continuation, authors with an affiliation', () => {
		const text = [
			'Article Open',
			'Learning to Read Papers',
			'for Careful Readers Everywhere',
			'Ada Lovelace, Charles Babbage*',
			'Analytical Engine Society, London',
			'Abstract',
			'We show that machines can read papers when the papers are short enough to read.',
			'',
			'1 Introduction',
			'Reading is hard.'
		].join('\n');
		expect(meta(text)).toMatchObject({
			title: 'Learning to Read Papers for Careful Readers Everywhere',
			authors: 'Ada Lovelace, Charles Babbage* Analytical Engine Society, London',
			abstract: 'We show that machines can read papers when the papers are short enough to read.'
		});
	});

	it('an affiliation line ending in a full stop ends the author block', () => {
		const text = [
			'Learning to Read Papers Well',
			'Ada Lovelace, Charles Babbage',
			'Institute of the Engine, in London.',
			'Alan Turing, Bob'
		].join('\n');
		expect(meta(text).authors).toBe('Ada Lovelace, Charles Babbage');
	});

	it.each([
		['ACCESS in capitals stops the author block', 'ACCESS Metrics', 'Ada Lovelace, Charles Babbage'],
		[
			'access in lower case does not',
			'Grace Hopper, and access',
			'Ada Lovelace, Charles Babbage Grace Hopper, and access'
		]
	])('%s', (_why, third, want) => {
		const text = ['Learning to Read Papers Well', 'Ada Lovelace, Charles Babbage', third].join('\n');
		expect(meta(text).authors).toBe(want);
	});

	it('two pages of 500 characters give no title, authors or abstract', () => {
		const page = (n: number) => `Page ${n} opens here with Words. ` + 'text and more of it '.repeat(24);
		const text = `${page(1)}\n\n${page(2)} doi:10.1000/xyz arXiv:1912.00001 2020 Nature 12-15`;
		const r = meta(text);
		expect(r).toMatchObject({
			title: null,
			authors: null,
			abstract: null,
			doi: '10.1000/xyz',
			arxivId: '1912.00001',
			year: 2020
		});
		expect(r.venue).toBe(
			text.split('\n\n')[1].slice(0, text.split('\n\n')[1].indexOf('2020')).replace(/\s+/g, ' ').trim().slice(0, 80)
		);
	});
});

describe('venue', () => {
	it.each([
		['a short journal line', 'Nature Physics 2021, 17, 100-105', 'Nature Physics'],
		[
			'after "Cite This:" up to "Read Online"',
			'Cite This: J. Am. Chem. Soc. 2020, 142, 1-9 Read Online',
			'J. Am. Chem. Soc.'
		],
		['a keyword inside a word does not count', 'Cellular Things 2021, 3-9', null],
		['a line with no year, range, citation or DOI is not looked at', 'Nature Physics volume seventeen', null],
		['the comma before the year is dropped', 'Phys. Rev., 2019', 'Phys. Rev.'],
		['one trailing semicolon is dropped', 'Soft Matter; 2019', 'Soft Matter'],
		['cut to 80 characters', `Science ${'x'.repeat(100)} 2019`, `Science ${'x'.repeat(72)}`]
	])('%s', (_why, text, want) => {
		expect(meta(text).venue).toBe(want);
	});

	it('a long first page with a year and Science gives the text before the first year-like number', () => {
		const page =
			'Department of Computer Science, University of Places. ' + 'Long text goes on here. '.repeat(100) + ' 2019 ';
		const text = page + 'more'.repeat(100);
		expect(text.length).toBeGreaterThan(2500);
		expect(meta(text).venue).toBe(page.slice(0, page.indexOf('2019')).replace(/\s+/g, ' ').trim().slice(0, 80));
	});

	it('a year-like part inside a longer number also cuts', () => {
		expect(meta('Nature Letters 120195 pages 1-2').venue).toBe('Nature Letters 1');
	});

	it('a venue from the stamp stops the walk at the first examined line', () => {
		const text =
			'arXiv:2101.00001 [cs.LG] 14 Jan 2021 A Paper Title For Testing Here Jane Doe1, John Roe2\n\nNature 2020';
		expect(meta(text).venue).toBe('arXiv');
	});
});

describe('year', () => {
	it.each([
		['three 2019 and three 2021: the smaller on a tie', '2019 2021 2019 2021 2019 2021', 2019],
		['a year after next year is ignored', '2026 2026 2023', 2023],
		['next year counts', '2025 2025 2023', 2025],
		['1979 is never a year', '1979 1979 1985', 1985],
		['inside a longer number it is no year', '120195 2001', 2001],
		['none', 'no years here 19800', null]
	])('%s', (_why, text, want) => {
		expect(meta(text).year).toBe(want);
	});

	it('the first 5000 characters decide when they hold a year', () => {
		const text = '2010 ' + 'x'.repeat(5000) + ' 2015 2015 2015';
		expect(meta(text).year).toBe(2010);
		expect(meta('x'.repeat(5000) + ' 2015 2016 2016').year).toBe(2016);
	});

	it('the clock is injected', () => {
		expect(extractHeuristicMetadata('2031 2031', { now: () => new Date(2030, 0, 1) }).year).toBe(2031);
		expect(extractHeuristicMetadata('2031 2031', { now: () => new Date(2029, 0, 1) }).year).toBe(null);
	});
});

describe('DOI and arXiv id', () => {
	it.each([
		['one trailing full stop removed', 'see doi:10.1234/abc.def. for more', '10.1234/abc.def'],
		['one trailing comma', 'doi 10.1234/abc, and', '10.1234/abc'],
		['brackets and colons kept', 'x 10.1002/(SICI)1097-4636:AID; y', '10.1002/(SICI)1097-4636:AID'],
		['too few registrant digits', '10.123/abc', null],
		['not at a word start', 'x10.1234/abc', null],
		['the first one wins', '10.1111/first 10.2222/second', '10.1111/first']
	])('DOI: %s', (_why, text, want) => {
		expect(meta(text).doi).toBe(want);
	});

	it.each([
		['with version', 'see arXiv:2101.00001v3 for', '2101.00001'],
		['any case and spaces', 'ARXIV : 1706.03762', '1706.03762'],
		['four-digit number', 'arXiv:1501.0001', '1501.0001'],
		['none', 'arXiv 1501.0001', null]
	])('arXiv id: %s', (_why, text, want) => {
		expect(meta(text).arxivId).toBe(want);
	});
});

describe("the paper's own identifiers", () => {
	const page = (extra: string) => `A Paper On Reading. We read papers here and there. ${extra}`;
	const refs = (extra: string) =>
		`References [1] C. Author. A cited work. 2014. ${extra} [2] D. Author. Another. 2015.`;
	it.each<[string, string[], string | null, string | null]>([
		['in the header only', [page('doi:10.1111/own arXiv:2101.00001'), refs('')], '10.1111/own', '2101.00001'],
		['only in the references', [page(''), refs('doi:10.2222/cited arXiv:1412.3555')], null, null],
		[
			'in the header and in the references',
			[page('doi:10.1111/own arXiv:2101.00001'), refs('doi:10.2222/cited arXiv:1412.3555')],
			'10.1111/own',
			'2101.00001'
		],
		// A footnote of the body stands before the references: the look-up's title check decides there.
		[
			'in a footnote of the body',
			[page(''), page('1 See 10.3333/note and arXiv:1901.00001.'), refs('')],
			'10.3333/note',
			'1901.00001'
		],
		[
			'no reference heading: the whole text',
			[page(''), 'Last page 10.4444/late arXiv:1801.00001'],
			'10.4444/late',
			'1801.00001'
		],
		[
			'a heading in the contents and at the end: the last one counts',
			['Contents 1 Intro 9 References\n\n' + page('10.5555/mid'), refs('10.2222/cited')],
			'10.5555/mid',
			null
		]
	])('%s', (_why, pages, doi, arxivId) => {
		expect(meta(pages.join('\n\n'))).toMatchObject({ doi, arxivId });
	});

	it("an arXiv stamp in the references is not the paper's", () => {
		const text = [
			page(''),
			refs('arXiv:1412.3555v1 [cs.NE] 11 Dec 2014 Empirical Evaluation Of Gated Networks Jane Doe1')
		].join('\n\n');
		const r = meta(text);
		expect([r.arxivId, r.year, r.title]).toEqual([null, 2014, null]);
		expect(r.venue).not.toBe('arXiv');
	});
});

describe('abstract', () => {
	it.each([
		['ends at a numbered Introduction', 'Abstract: ' + 'a'.repeat(50) + '\n 1. Introduction more', 'a'.repeat(50)],
		['ends at Keywords', 'ABSTRACT\n' + 'b '.repeat(30) + '\nKeywords: x', 'b '.repeat(30).trim()],
		['ends at a blank line', 'Abstract — ' + 'c'.repeat(45) + '\n\nnext page', 'c'.repeat(45)],
		['only at a line start', 'The Abstract ' + 'd'.repeat(60), null],
		['too short', 'Abstract short\n\nnext', null],
		['unended: the longest run up to 2000 characters', 'Abstract ' + 'e'.repeat(2600), 'e'.repeat(2000)]
	])('%s', (_why, text, want) => {
		expect(meta(text).abstract).toBe(want);
	});
});

// A super-linear expression would not finish these inside the test time limit.
describe('megabytes of hostile text', () => {
	it.each([
		['unclosed stamps', 'arXiv:1234.56789 [ '.repeat(100_000)],
		['stamps sharing one distant close', 'arXiv:1234.56789 ['.repeat(100_000) + ']' + ' '.repeat(1_000_000)],
		['DOI prefixes', '10.12345678 '.repeat(200_000)],
		['arXiv markers and white space', ('arxiv' + ' '.repeat(50)).repeat(40_000)],
		['years', '2019 '.repeat(400_000)]
	])('%s', (_why, text) => {
		expect(extractHeuristicMetadata(text)).toHaveProperty('title');
	});
});
