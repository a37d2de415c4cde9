// @vitest-environment node
// The built-in sample PDF carries what the stored sample row and the reader rely on.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { getDocument } from 'pdfjs-dist/legacy/build/pdf.mjs';
import { SAMPLE_ABSTRACT, SAMPLE_AUTHORS, SAMPLE_CONCEPTS, SAMPLE_PAPER } from '$lib/library/sample';

const file = new URL('../../../ui/static/papers/attention-is-all-you-need.pdf', import.meta.url);
const standardFontDataUrl = new URL('../../../node_modules/pdfjs-dist/standard_fonts/', import.meta.url).pathname;

async function pagesText(): Promise<string[]> {
	const doc = await getDocument({ data: new Uint8Array(readFileSync(file)), standardFontDataUrl }).promise;
	const pages: string[] = [];
	for (let n = 1; n <= doc.numPages; n++) {
		const content = await (await doc.getPage(n)).getTextContent();
		pages.push(
			content.items
				.map((i) => ('str' in i ? i.str : ''))
				.join(' ')
				.replace(/\s+/g, ' ')
		);
	}
	await doc.destroy();
	return pages;
}

describe('built-in sample PDF', async () => {
	const pages = await pagesText();
	const all = pages.join(' ');

	it('has the stored page count, title and authors', () => {
		expect(pages).toHaveLength(SAMPLE_PAPER.pages);
		expect(pages[0]).toContain(SAMPLE_PAPER.title);
		for (const name of SAMPLE_AUTHORS) expect(pages[0]).toContain(name);
		expect(SAMPLE_PAPER.authors).toBe(SAMPLE_AUTHORS.join(', '));
	});

	it('prints the stored abstract as its first four sentences', () => {
		expect(SAMPLE_ABSTRACT).toHaveLength(564);
		expect(pages[0]).toContain(`Abstract ${SAMPLE_ABSTRACT} `);
	});

	it.each(SAMPLE_CONCEPTS.map((c) => c.term))('uses the term "%s"', (term) => {
		expect(all).toContain(term);
	});

	it('has numbered citations, a reference list, captioned figures and a table', () => {
		expect(all).toMatch(/\[\d+(, \d+)*\]/);
		const refs = all.slice(all.lastIndexOf('References'));
		for (let n = 1; n <= 20; n++) expect(refs).toContain(`[${n}]`);
		for (const cap of ['Figure 1:', 'Figure 2:', 'Figure 3:', 'Table 1:']) expect(all).toContain(cap);
	});
});
