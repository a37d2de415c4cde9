// @vitest-environment node
// Text extraction and the figure and page rules of the cover, on the fixture PDFs with pdf.js's Node
// build (rendering itself is checked in the real window).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import * as legacy from 'pdfjs-dist/legacy/build/pdf.mjs';
import {
	ARXIV_ID,
	DOI,
	DOI_TITLE,
	arxivPreprint,
	CID_TEXT,
	bannerPages,
	cidKeyedText,
	corrupt,
	doiPaper,
	imageOnly,
	twoBlankPages,
	upperHalfText
} from '../../../../scripts/fixtures/pdfs.mjs';
import { makeLongPdf } from '../../../../scripts/fixtures/long-pdf.mjs';
import { configurePdfjs, openPdf, type Pdfjs } from '$lib/library/import/pdfjs';
import { extractPdfText, readPdfText } from '$lib/library/import/pdf-text';
import {
	growBox,
	hasSparseUpperHalf,
	imageBoxes,
	pickFigure,
	type Box,
	type OpCodes
} from '$lib/library/import/pdf-cover';
import { extractHeuristicMetadata } from '$lib/library/import/heuristics';

const assetsBase = fileURLToPath(new URL('../../../../node_modules/pdfjs-dist/', import.meta.url));
const OPS = legacy.OPS as unknown as OpCodes;

beforeAll(() => {
	configurePdfjs({ load: async () => legacy as unknown as Pdfjs, assetsBase: () => assetsBase });
});

async function figureOf(bytes: Uint8Array, pageNumber: number): Promise<Box | null> {
	const doc = await openPdf(bytes);
	try {
		const page = await doc.getPage(pageNumber);
		const { width: W, height: H } = page.getViewport({ scale: 1 });
		const list = await page.getOperatorList();
		return pickFigure(imageBoxes(list.fnArray, list.argsArray, H, OPS), W, H, pageNumber);
	} finally {
		await doc.destroy();
	}
}

async function sparse(bytes: Uint8Array, pageNumber: number): Promise<boolean> {
	const doc = await openPdf(bytes);
	try {
		return await hasSparseUpperHalf(await doc.getPage(pageNumber));
	} finally {
		await doc.destroy();
	}
}

describe('text', () => {
	it('two pages without text give one blank line', async () => {
		expect(await extractPdfText(await twoBlankPages())).toBe('\n\n');
	});

	it('pages read several at a time still come out in page order', async () => {
		const pages = (await extractPdfText(await makeLongPdf(21))).split('\n\n');
		expect(pages).toHaveLength(21);
		pages.forEach((text, i) => expect(text).toContain(`marker of page ${i + 1} in`));
	});

	it("pages are lines: no line break inside a page's text", async () => {
		const text = await extractPdfText(await doiPaper());
		expect(text.split('\n')).toHaveLength(1);
		expect(text).toContain(`doi:${DOI}`);
	});

	it("the caller's bytes stay usable", async () => {
		const bytes = await doiPaper();
		const length = bytes.length;
		await extractPdfText(bytes);
		expect(bytes.buffer.byteLength).toBeGreaterThan(0);
		expect(bytes.length).toBe(length);
		expect(await extractPdfText(bytes)).toContain(DOI_TITLE);
	});

	it('text in a CID-keyed font without a ToUnicode map comes out through the built-in character maps', async () => {
		expect(await extractPdfText(cidKeyedText())).toBe(CID_TEXT);
	});

	it('a file that is no readable PDF throws', async () => {
		await expect(extractPdfText(corrupt())).rejects.toThrow();
	});
});

describe("the built-in data of the import's documents", () => {
	const plain = () => configurePdfjs({ load: async () => legacy as unknown as Pdfjs, assetsBase: () => assetsBase });
	afterAll(plain);

	it('is read once for every document after it; a failed read is not kept', async () => {
		const reads: string[] = [];
		let failFirst = true;
		configurePdfjs({
			load: async () => legacy as unknown as Pdfjs,
			assetsBase: () => assetsBase,
			fetchBinary: async (url) => {
				reads.push(url);
				if (failFirst) {
					failFirst = false;
					throw new Error('gone');
				}
				return new Uint8Array(await readFile(url));
			}
		});
		const bounded = (bytes: Uint8Array) => readPdfText(bytes, { budgetMs: 8000 });
		await bounded(cidKeyedText()).catch(() => null);
		const [first] = reads;
		expect(first.startsWith(`${assetsBase}cmaps/`)).toBe(true);
		for (let i = 0; i < 3; i++) expect((await bounded(cidKeyedText())).text).toBe(CID_TEXT);
		// Read again once after the failure, then kept.
		expect(reads.filter((u) => u === first)).toHaveLength(2);
		expect(new Set(reads).size).toBe(reads.length - 1);
	});
});

describe('record from a fixture', () => {
	it('the stamped preprint gives its stamp fields and the names without marks', async () => {
		const r = extractHeuristicMetadata(await extractPdfText(await arxivPreprint()));
		expect(r).toMatchObject({ venue: 'arXiv', year: 2024, arxivId: ARXIV_ID });
		expect(r.title).toBe('Stamped Preprints Need No Outside Look-up At All');
		expect(r.authors).toBe('Mara Quill, Tomas Ferrand, Ines Okafor');
	});

	it('the journal paper gives its DOI and venue', async () => {
		const r = extractHeuristicMetadata(await extractPdfText(await doiPaper()));
		expect(r).toMatchObject({ doi: DOI, venue: 'Phys. Rev. Fixtures', year: 2024 });
	});
});

describe('figure pass', () => {
	it('a full-width strip at the top of page 1 is a banner; the same strip on page 2 is a figure', async () => {
		const bytes = await bannerPages();
		expect(await figureOf(bytes, 1)).toBeNull();
		expect(await figureOf(bytes, 2)).toEqual({ left: 56, right: 556, top: 332, bottom: 392 });
	});

	it('an image covering more than 85 % of the page is never a figure', async () => {
		expect(await figureOf(await imageOnly(), 1)).toBeNull();
	});

	it('a figure on page 1 is found where it is painted', async () => {
		expect(await figureOf(await doiPaper(), 1)).toEqual({ left: 106, right: 506, top: 152, bottom: 412 });
	});

	const W = 612;
	const H = 792;
	const box = (left: number, top: number, w: number, h: number): Box => ({
		left,
		top,
		right: left + w,
		bottom: top + h
	});
	it.each([
		['narrower than 0.4 of the page', [box(0, 300, 0.4 * W - 1, 100)], 1, null],
		['narrower than 0.6 of its height', [box(0, 200, 250, 420)], 2, null],
		['39 units high, although the margin would make it 63', [box(50, 300, 400, 39)], 2, null],
		['40 units high', [box(50, 300, 400, 40)], 2, 0],
		['over 85 % of the page', [box(0, 0, W, H * 0.86)], 2, null],
		['a banner at the bottom edge of page 1', [box(50, H - 60, 500, 60)], 1, null],
		['the same strip in the middle of page 1', [box(50, 400, 500, 60)], 1, 0],
		['a strip at the top edge not wider than half the page', [box(50, 10, 300, 60)], 1, 0],
		['the largest wins', [box(0, 100, 300, 100), box(0, 300, 400, 200)], 2, 1],
		['equal areas: the first', [box(0, 100, 400, 100), box(0, 300, 400, 100)], 2, 0]
	])('%s', (_why, boxes, pageNumber, want) => {
		expect(pickFigure(boxes, W, H, pageNumber)).toBe(want === null ? null : boxes[want]);
	});

	it.each([
		['grown by 12 on every side', box(100, 100, 300, 100), { left: 88, right: 412, top: 88, bottom: 212 }],
		['clamped at the page edges', box(0, 0, W, 100), { left: 0, right: W, top: 0, bottom: 112 }],
		['too small once clamped', { left: 0, right: 20, top: 0, bottom: 100 }, null]
	])('margin: %s', (_why, b, want) => {
		expect(growBox(b, W, H)).toEqual(want);
	});

	it('the operator walk keeps the transform with save and restore', () => {
		const ops: OpCodes = { save: 1, restore: 2, transform: 3, paintImageXObject: 4, paintInlineImageXObject: 5 };
		const fn = [1, 3, 3, 4, 2, 2, 3, 5, 3];
		const args = [
			null,
			[1, 0, 0, 1, 100, 200],
			[300, 0, 0, 50, 0, 0],
			['img'],
			null,
			null,
			[0, 100, -200, 0, 50, 50],
			['inline'],
			'bad'
		];
		// save · move · scale · paint · restore · restore on an empty stack (identity) · rotate-and-scale · paint
		expect(imageBoxes(fn, args, 792, ops)).toEqual([
			{ left: 100, right: 400, top: 792 - 250, bottom: 792 - 200 },
			{ left: -150, right: 50, top: 792 - 150, bottom: 792 - 50 }
		]);
	});

	it('an image with no extent records no box', () => {
		const ops: OpCodes = { save: 1, restore: 2, transform: 3, paintImageXObject: 4, paintInlineImageXObject: 5 };
		expect(imageBoxes([3, 4], [[0, 0, 0, 100, 10, 10], []], 792, ops)).toEqual([]);
	});
});

describe('page pass', () => {
	it.each([
		[299, true],
		[300, false]
	])('%i characters above the middle: skipped %s', async (count, want) => {
		expect(await sparse(await upperHalfText(count), 1)).toBe(want);
	});

	it('a page without text is skipped', async () => {
		expect(await sparse(await imageOnly(), 1)).toBe(true);
	});
});
