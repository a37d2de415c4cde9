// @vitest-environment node
// The figure finder on generated pages whose shown page differs from the page's own space (rotated
// pages, a page box away from 0,0), on a body sentence that begins like a caption, and on a caption set
// beside its figure. Crops are really drawn, with pdf.js's Node build into a Node canvas.
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fileURLToPath } from 'node:url';
import * as legacy from 'pdfjs-dist/legacy/build/pdf.mjs';
import { createCanvas } from '@napi-rs/canvas';
import { sideCaptionPage, tablePage } from '../../../scripts/fixtures/figure-pages.mjs';

type Region = { scale: number; x: number; y: number; width: number; height: number; dark: number };
const drawn: Region[] = [];

const darkShare = (data: Uint8ClampedArray) => {
	let dark = 0;
	for (let i = 0; i < data.length; i += 4) if (data[i] < 128) dark++;
	return dark / (data.length / 4);
};

vi.mock('$lib/library', async (original) => ({
	...(await original<typeof import('$lib/library')>()),
	renderPageRegion: vi.fn(
		async (
			page: import('pdfjs-dist').PDFPageProxy,
			scale: number,
			x: number,
			y: number,
			width: number,
			height: number
		) => {
			const canvas = createCanvas(width, height);
			const ctx = canvas.getContext('2d');
			ctx.fillStyle = '#ffffff';
			ctx.fillRect(0, 0, width, height);
			await page.render({
				canvas: null,
				canvasContext: ctx as unknown as CanvasRenderingContext2D,
				viewport: page.getViewport({ scale }),
				transform: [1, 0, 0, 1, -x, -y]
			}).promise;
			drawn.push({ scale, x, y, width, height, dark: darkShare(ctx.getImageData(0, 0, width, height).data) });
			return canvas;
		}
	),
	canvasToPng: vi.fn(async () => new Uint8Array([0x89, 0x50, 0x4e, 0x47]))
}));

const { configurePdfjs, openPdf } = await import('$lib/library/import/pdfjs');
const { extractFigures, isBlankPixels } = await import('$lib/assistant/glance/extract');
type Pdfjs = import('$lib/library/import/pdfjs').Pdfjs;

const assetsBase = fileURLToPath(new URL('../../../node_modules/pdfjs-dist/', import.meta.url));

beforeAll(() => {
	configurePdfjs({ load: async () => legacy as unknown as Pdfjs, assetsBase: () => assetsBase });
});
beforeEach(() => {
	drawn.length = 0;
});

/** The drawn region in units of the shown page. */
const inUnits = (r: Region) => ({ top: r.y / r.scale, bottom: (r.y + r.height) / r.scale, left: r.x / r.scale });

describe('figure positions on any page box', () => {
	it.each<[string, { rotation?: number; box?: number[] }]>([
		['an upright page', {}],
		['a page turned by 90 degrees', { rotation: 90 }],
		['a page turned by 180 degrees', { rotation: 180 }],
		['a page turned by 270 degrees', { rotation: 270 }],
		['a page box starting at 28.35, 28.35', { box: [28.35, 28.35, 583.65, 763.65] }]
	])('%s: the table crop covers the table', async (_why, options) => {
		const { bytes, block } = await tablePage(options);
		// pdf.js sees the page turned as the fixture asked.
		const doc = await openPdf(bytes);
		try {
			const view = (await doc.getPage(1)).getViewport({ scale: 1 });
			expect(view.rotation).toBe(options.rotation ?? 0);
		} finally {
			await doc.destroy();
		}
		const figs = await extractFigures(bytes);
		expect(figs.map((f) => `${f.kind} ${f.num}`)).toEqual(['table 2']);
		const r = inUnits(drawn[0]);
		expect(r.top).toBeLessThanOrEqual(block.y);
		expect(r.bottom).toBeGreaterThanOrEqual(block.y + block.height);
		expect(r.left).toBeLessThanOrEqual(block.x);
		expect(drawn[0].dark).toBeGreaterThan(0.3);
	});
});

describe('what is not a caption or not a crop', () => {
	it.each([
		'Table 2, it can be found that the scores of every method rise with the size.',
		'Table 2; the scores of every method rise with the size of the documents read.',
		'Table 2 in the appendix lists the scores of every method on the documents.'
	])('a body sentence: %s', async (caption) => {
		const { bytes } = await tablePage({ caption });
		expect(await extractFigures(bytes)).toEqual([]);
	});

	it('a caption beside its figure points at blank paper, which is not shown', async () => {
		expect(await extractFigures(await sideCaptionPage())).toEqual([]);
		expect(drawn).toHaveLength(1);
		expect(drawn[0].dark).toBe(0);
	});

	it.each<[string, number[], boolean]>([
		['white', [255, 255, 255, 255], true],
		['transparent', [0, 0, 0, 0], true],
		['near white', [250, 246, 251, 255], true],
		['grey', [200, 200, 200, 255], false]
	])('blank paper or not: pixels that are all %s', (_why, pixel, blank) => {
		const data = new Uint8ClampedArray(4 * 20_000).map((_, i) => pixel[i % 4]);
		expect(isBlankPixels(data)).toBe(blank);
	});

	it('one speck in 20,000 pixels is still blank paper; three are a drawing', () => {
		const specks = new Uint8ClampedArray(4 * 20_000).fill(255);
		specks.set([0, 0, 0, 255], 0);
		expect(isBlankPixels(specks)).toBe(true);
		specks.set([0, 0, 0, 255], 400);
		specks.set([0, 0, 0, 255], 800);
		expect(isBlankPixels(specks)).toBe(false);
	});
});
