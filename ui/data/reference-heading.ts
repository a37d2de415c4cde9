// Where a paper's reference list begins in its plain text: the last heading such as "References" or
// "7. Bibliography". Read by the reader for its citations and by the import, which takes the paper's
// own identifiers only from the text before it.

// The heading words, the longer form first. What may stand before and after them is checked by hand:
// as one pattern, the optional white space on both sides costs cubic time on a long run of spaces.
const HEADING_WORDS = /references and notes|references|bibliography|works cited|literature cited|cited literature/gi;

const isAlnum = (c: string) => /[A-Za-z0-9]/.test(c);
const isSpace = (c: string) => /\s/.test(c);
const isDigit = (c: string) => c >= '0' && c <= '9';

/** A heading word ends the heading when a line ends in the white space after it, or a number follows. */
function headingEndsAt(text: string, at: number): boolean {
	let i = at;
	while (i < text.length && isSpace(text[i])) {
		if (text[i] === '\n') return true;
		i++;
	}
	if (i === text.length || isDigit(text[i])) return true;
	if (text[i] !== '[' && text[i] !== '(') return false;
	i++;
	while (i < text.length && isSpace(text[i])) i++;
	return i < text.length && isDigit(text[i]);
}

/** The last reference heading: where its word begins and ends; null when the text has none. */
export function findReferenceHeading(text: string): { at: number; end: number } | null {
	let last: { at: number; end: number } | null = null;
	HEADING_WORDS.lastIndex = 0;
	for (let m = HEADING_WORDS.exec(text); m; m = HEADING_WORDS.exec(text)) {
		const at = m.index;
		const end = at + m[0].length;
		if ((at === 0 || !isAlnum(text[at - 1])) && headingEndsAt(text, end)) last = { at, end };
		// Headings may overlap ("literature cited literature").
		HEADING_WORDS.lastIndex = at + 1;
	}
	return last;
}

/** The text before the reference list; the whole text when there is no heading. */
export function textBeforeReferences(text: string): string {
	const heading = findReferenceHeading(text);
	return heading ? text.slice(0, heading.at) : text;
}
