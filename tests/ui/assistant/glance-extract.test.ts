// @vitest-environment node
// The figure finder on real PDFs (the fixtures and the sample paper) with pdf.js's Node build. Drawing
// needs a canvas, so here the drawing is recorded instead; the real pictures are checked in the window.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import * as legacy from 'pdfjs-dist/legacy/build/pdf.mjs';
import {
	figuresAndTable,
	narrowTallFigure,
	REPEAT_TABLE_CAPTION,
	longDocument
} from '../../../scripts/fixtures/pdfs.mjs';

const drawn: { scale: number; x: number; y: number; width: number; height: number }[] = [];

vi.mock('$lib/library', async (original) => ({
	...(await original<typeof import('$lib/library')>()),
	renderPageRegion: vi.fn(
		async (_page: unknown, scale: number, x: number, y: number, width: number, height: number) => {
			drawn.push({ scale, x, y, width, height });
			return { width, height };
		}
	),
	canvasToPng: vi.fn(async () => new Uint8Array([0x89, 0x50, 0x4e, 0x47]))
}));

const { configurePdfjs } = await import('$lib/library/import/pdfjs');
const { extractFigures, extractFiguresDetailed } = await import('$lib/assistant/glance/extract');
type Pdfjs = import('$lib/library/import/pdfjs').Pdfjs;

const assetsBase = fileURLToPath(new URL('../../../node_modules/pdfjs-dist/', import.meta.url));
const sample = () =>
	new Uint8Array(readFileSync(new URL('../../../ui/static/papers/attention-is-all-you-need.pdf', import.meta.url)));

beforeAll(() => {
	configurePdfjs({ load: async () => legacy as unknown as Pdfjs, assetsBase: () => assetsBase });
});
beforeEach(() => {
	drawn.length = 0;
});

const summary = (figs: { kind: string; num: string; page: number }[]) =>
	figs.map((f) => `${f.kind} ${f.num} p.${f.page}`);

describe('figures of a document', () => {
	it('keeps the first of each kind and number, in page order', async () => {
		const figs = await extractFigures(await figuresAndTable());
		expect(summary(figs)).toEqual(['figure 1 p.1', 'table 1 p.2']);
		expect(figs[0].caption).toBe('A blue block standing in for the overview of the method.');
		expect(drawn.map((d) => d.width)).toEqual([720, 720]);
	});

	it('finds a table under a caption of two long lines, both in its caption', async () => {
		const [, table] = await extractFigures(await figuresAndTable());
		expect(table.caption).toBe(REPEAT_TABLE_CAPTION.join(' ').replace(/^Table 1: /, ''));
	});

	it('draws a narrow, tall crop 720 px wide and cut at 1400 px', async () => {
		const figs = await extractFigures(await narrowTallFigure());
		expect(summary(figs)).toEqual(['figure 1 p.1']);
		expect(drawn).toHaveLength(1);
		expect(drawn[0]).toMatchObject({ width: 720, height: 1400 });
		expect(drawn[0].scale).toBeGreaterThan(8);
	});

	// Table 4 of the sample is a list of symbols whose rows are long enough to read as running text,
	// which leaves no room under its caption.
	it("finds the sample paper's figures and tables", async () => {
		const figs = await extractFigures(sample());
		expect(figs.map((f) => `${f.kind} ${f.num}`).sort()).toEqual([
			...['1', '2', '3', '4', '5', '6', '7'].map((n) => `figure ${n}`),
			...['1', '2', '3'].map((n) => `table ${n}`)
		]);
		expect(figs.map((f) => f.page)).toEqual([...figs.map((f) => f.page)].sort((a, b) => a - b));
	});

	it('gives nothing for pages of text without captions', async () => {
		expect(await extractFiguresDetailed(await longDocument(3))).toEqual({ figures: [], failed: false });
	});
});

describe('a document that cannot be read', () => {
	it('gives an empty list, a warning, and leaves the caller its bytes', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		try {
			const bytes = new Uint8Array(4096).map((_, i) => (i * 7919 + 13) & 0xff);
			const copy = bytes.slice();
			expect(await extractFiguresDetailed(bytes)).toEqual({ figures: [], failed: true });
			expect(warn).toHaveBeenCalledWith('[pdf-figures] extraction failed:', expect.any(String));
			expect(bytes.byteLength).toBe(4096);
			expect(bytes).toEqual(copy);
		} finally {
			warn.mockRestore();
		}
	});

	it("leaves a readable document's bytes usable for a second run", async () => {
		const bytes = await figuresAndTable();
		await extractFigures(bytes);
		expect(bytes.byteLength).toBeGreaterThan(0);
		expect(await extractFigures(bytes)).toHaveLength(2);
	});
});

describe('the debug log', () => {
	const run = async (stored: string | null) => {
		vi.stubGlobal('localStorage', { getItem: (k: string) => (k === 'lumora:debug:quick-glance' ? stored : null) });
		const log = vi.spyOn(console, 'log').mockImplementation(() => {});
		try {
			await extractFigures(await figuresAndTable());
			return log.mock.calls.map((c) => String(c[0]));
		} finally {
			log.mockRestore();
			vi.unstubAllGlobals();
		}
	};

	it('tells each decision when switched on', async () => {
		const lines = await run('1');
		expect(lines.every((l) => l.startsWith('[quick-glance] '))).toBe(true);
		expect(lines).toEqual(
			expect.arrayContaining([
				'[quick-glance] p.1: 11 text items',
				expect.stringMatching(/^\[quick-glance\] p\.1 figure 1: wrap \(1\): "A blue block/),
				expect.stringMatching(/^\[quick-glance\] p\.1 figure 1: ACCEPTED cropW=\d+ cropH=\d+$/),
				'[quick-glance] p.3 figure 1: SKIPPED (duplicate of earlier page)'
			])
		);
	});

	it.each([null, '0', 'true'])('stays quiet with %s stored', async (stored) => {
		expect(await run(stored)).toEqual([]);
	});
});
