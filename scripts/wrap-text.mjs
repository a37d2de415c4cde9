// Line breaking for text drawn with pdf-lib, shared by the sample paper and the test fixtures.

/** Splits text into lines no wider than `width` at `size`; a word wider than that gets its own line. */
export function wrap(text, font, size, width) {
	const lines = [];
	let line = '';
	for (const w of text.split(/\s+/).filter(Boolean)) {
		const next = line ? `${line} ${w}` : w;
		if (line && font.widthOfTextAtSize(next, size) > width) {
			lines.push(line);
			line = w;
		} else {
			line = next;
		}
	}
	if (line) lines.push(line);
	return lines;
}
