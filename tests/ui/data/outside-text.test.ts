// @vitest-environment node
// Outside text as plain text: markup out (block tags a space, inline tags nothing), entities decoded,
// white space folded, and the cuts.
import { describe, expect, it } from 'vitest';
import { cutNames, cutText, outsideText, plainText } from '$lib/data';

describe('plain text from outside markup', () => {
	it.each<[string, unknown, string]>([
		['inline tags join their text', 'H<sub>2</sub>O and CO<sup>2+</sup>', 'H2O and CO2+'],
		['bold and italic in a title', 'A <b>Bold</b> Title in <i>J. Tests</i>', 'A Bold Title in J. Tests'],
		['small capitals and emphasis', '<scp>Dna</scp> <em>in vivo</em>', 'Dna in vivo'],
		['JATS inline forms', 'of <jats:italic>E. coli</jats:italic>-like<jats:sub>x</jats:sub>', 'of E. coli-likex'],
		[
			'JATS blocks become spaces',
			'<jats:sec><jats:title>Abstract</jats:title><jats:p>First.</jats:p><jats:p>Second.</jats:p></jats:sec>',
			'Abstract First. Second.'
		],
		['HTML blocks become spaces', 'one<br>two<br/>three<p>four</p><div>five</div>', 'one two three four five'],
		['upper-case tags and attributes', '<P CLASS="x">a</P><I title=\'b > c\'>d</I>', 'a d'],
		['named entities', 'Salt &amp; Pepper &ndash; &lt;i&gt; stays text', 'Salt & Pepper – <i> stays text'],
		['decimal and hex entities', '&#945;-helix &#x3B2;-sheet', 'α-helix β-sheet'],
		['an entity without its semicolon stays', 'AT&T and &amp done', 'AT&T and &amp done'],
		['white space folded', '  a \n\t b\u00a0 c  ', 'a b c'],
		['an unclosed tag keeps the rest', 'a < b and c', 'a < b and c'],
		['a stray ">" stays', 'a > b', 'a > b'],
		['a "<" before a digit is a comparison', 'p<0.05 and x <y', 'p<0.05 and x <y'],
		['a tag cut off at the end stays text', 'end <i', 'end <i'],
		['comments go', 'a<!-- note -->b', 'ab'],
		['script markup is only text taken out', '<script>alert(1)</script>x', 'alert(1)x'],
		['not text', 42, '']
	])('%s', (_why, raw, want) => {
		expect(plainText(raw)).toBe(want);
	});
});

describe('cuts', () => {
	it.each<[string, string, number, string]>([
		['a short text stays', 'abc', 5, 'abc'],
		['cut at the limit, trailing space dropped', 'abc def', 4, 'abc'],
		['never half a surrogate pair', 'ab😀c', 3, 'ab']
	])('%s', (_why, text, max, want) => {
		expect(cutText(text, max)).toBe(want);
	});

	it('gives null when nothing is left and cuts after cleaning', () => {
		expect(outsideText('<p> </p>')).toBeNull();
		expect(outsideText('<b>' + 'x'.repeat(1500) + '</b>', 1000)).toBe('x'.repeat(1000));
	});

	it('keeps whole names while their list fits', () => {
		expect(cutNames(['Ada', 'Bo', 'Cy'], 7)).toEqual(['Ada', 'Bo']);
		expect(cutNames(['x'.repeat(10)], 4)).toEqual(['xxxx']);
		expect(cutNames(Array.from({ length: 1000 }, () => 'Name Surname')).join(', ').length).toBeLessThanOrEqual(2000);
	});
});
