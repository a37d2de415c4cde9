// @vitest-environment node
// Bounded reading of PDFs that would otherwise take minutes: the page bound, the time budget (with the
// text read before it ran out) and the byte-array cap that pdf.js's worker runs under. pdf.js's Node
// build; the bombs themselves are imported through the real window in the end-to-end tests.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { fileURLToPath } from 'node:url';
import * as legacy from 'pdfjs-dist/legacy/build/pdf.mjs';
import { manyPages } from '../../../../scripts/fixtures/hostile-pdfs.mjs';
import {
	BoundedPdf,
	configurePdfjs,
	KEEP_WORKER_MS,
	PdfOutOfTime,
	prestartBoundedWorker,
	SPARE_WORKER_IDLE_MS,
	type Pdfjs
} from '$lib/library/import/pdfjs';
import {
	readBoundedText,
	readPdfText,
	SECOND_READER_MAX_PAGES,
	SECOND_READER_PAGES
} from '$lib/library/import/pdf-text';
import { capByteArrays } from '$lib/library/import/byte-cap';
import { IMPORT_TEXT_BOUNDS } from '$lib/library/import/upload';

const assetsBase = fileURLToPath(new URL('../../../../node_modules/pdfjs-dist/', import.meta.url));

beforeAll(() => {
	configurePdfjs({ load: async () => legacy as unknown as Pdfjs, assetsBase: () => assetsBase });
});

/** "Page 1 counted" … "Page n counted", as the fixture's pages read. */
const countedPages = (text: string) => [...text.matchAll(/Page (\d+) counted/g)].map((m) => Number(m[1]));
const oneTo = (n: number) => Array.from({ length: n }, (_, i) => i + 1);

describe('bounded text', () => {
	it('reads the first pages only and says the text is cut', async () => {
		const read = await readPdfText(manyPages(5), { maxPages: 2 });
		expect(read).toMatchObject({ pagesRead: 2, numPages: 5, complete: false });
		expect(read.text.split('\n\n')).toHaveLength(2);
		expect(countedPages(read.text)).toEqual([1, 2]);
		expect(read.text.startsWith('Counting Pages In A Very Long Fixture')).toBe(true);
	});

	it('a short document within the bounds is read whole', async () => {
		const read = await readPdfText(manyPages(3), IMPORT_TEXT_BOUNDS);
		expect(read).toMatchObject({ pagesRead: 3, numPages: 3, complete: true });
	});

	it.each([
		['10,000 pages in a balanced tree', () => manyPages(10_000)],
		['100,000 pages in a balanced tree', () => manyPages(100_000)],
		['20,000 pages in a flat tree', () => manyPages(20_000, { fanOut: null })]
	])(
		'%s: at most the page bound, within the time budget',
		async (_name, make) => {
			const bytes = make();
			const started = performance.now();
			const read = await readPdfText(bytes, IMPORT_TEXT_BOUNDS);
			expect(performance.now() - started).toBeLessThan(IMPORT_TEXT_BOUNDS.budgetMs + 2000);
			expect(read.complete).toBe(false);
			expect(read.pagesRead).toBeGreaterThan(0);
			expect(read.pagesRead).toBeLessThanOrEqual(IMPORT_TEXT_BOUNDS.maxPages);
			// Whatever was read is the run of pages from page 1, without a gap.
			expect(countedPages(read.text)).toEqual(oneTo(read.pagesRead));
		},
		30_000
	);

	it('a budget that runs out part-way keeps the pages read before it', async () => {
		const read = await readPdfText(manyPages(20_000, { fanOut: null }), { maxPages: 20_000, budgetMs: 1500 });
		expect(read.complete).toBe(false);
		expect(read.pagesRead).toBeGreaterThan(0);
		expect(read.pagesRead).toBeLessThan(20_000);
		expect(countedPages(read.text)).toEqual(oneTo(read.pagesRead));
	}, 30_000);

	it('a budget that runs out before any page is read fails with its reason', async () => {
		const err = await readPdfText(manyPages(10_000), { maxPages: 1000, budgetMs: 1 }).catch((e) => e);
		expect(err).toBeInstanceOf(PdfOutOfTime);
		expect(err.message).toBe('the PDF took longer than 0.001 s to read');
	});
});

/** Closes as if right after the opening, so that keeping its workers does not hang on the machine's speed. */
function closeAtOnce(bounded: BoundedPdf): void {
	const clock = vi.spyOn(performance, 'now').mockReturnValue(0);
	try {
		bounded.close();
	} finally {
		clock.mockRestore();
	}
}

describe('the worker of a bounded read', () => {
	afterEach(() => vi.useRealTimers());

	it('is kept for the next read when its budget held, and never after the budget ran out', async () => {
		const first = await BoundedPdf.open(manyPages(3), 8000);
		expect((await readBoundedText(first)).complete).toBe(true);
		const kept = first.worker;
		closeAtOnce(first);
		expect(kept.destroyed).toBe(false);

		const second = await BoundedPdf.open(manyPages(3), 8000);
		expect(second.worker).toBe(kept);
		expect(countedPages((await readBoundedText(second)).text)).toEqual([1, 2, 3]);
		closeAtOnce(second);

		const slow = await BoundedPdf.open(manyPages(20_000, { fanOut: null }), 1500);
		expect(slow.worker).toBe(kept);
		const cut = await readBoundedText(slow, { maxPages: 20_000 });
		expect(cut.complete).toBe(false);
		expect(slow.expired).toBe(true);
		slow.close();
		expect(kept.destroyed).toBe(true);

		const after = await BoundedPdf.open(manyPages(3), 8000);
		expect(after.worker).not.toBe(kept);
		expect(after.worker.destroyed).toBe(false);
		expect((await readBoundedText(after)).pagesRead).toBe(3);
		after.close();
	}, 30_000);

	it('a worker started ahead is the one the next read takes; a spare left idle is stopped', async () => {
		await prestartBoundedWorker();
		const read = await BoundedPdf.open(manyPages(2), 8000);
		const started = read.worker;
		closeAtOnce(read);
		await prestartBoundedWorker();
		const again = await BoundedPdf.open(manyPages(2), 8000);
		expect(again.worker).toBe(started);
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		closeAtOnce(again);
		vi.advanceTimersByTime(SPARE_WORKER_IDLE_MS - 1);
		expect(started.destroyed).toBe(false);
		vi.advanceTimersByTime(1);
		expect(started.destroyed).toBe(true);
	});

	it('a long document is read by two workers into the same text; both are kept, or both stopped', async () => {
		const bytes = manyPages(SECOND_READER_PAGES * 3);
		const alone = await readPdfText(bytes);
		const both = await BoundedPdf.open(bytes, 8000);
		const read = await readBoundedText(both, { bytes });
		expect(both.workers).toHaveLength(2);
		expect(read).toEqual({ ...alone, complete: true });
		expect(countedPages(read.text)).toEqual(oneTo(SECOND_READER_PAGES * 3));
		const [a, b] = both.workers;
		closeAtOnce(both);
		expect([a.destroyed, b.destroyed]).toEqual([false, false]);

		const short = await BoundedPdf.open(manyPages(SECOND_READER_PAGES), 8000);
		expect((await readBoundedText(short, { bytes: manyPages(SECOND_READER_PAGES) })).complete).toBe(true);
		expect(short.workers).toHaveLength(1);
		closeAtOnce(short);

		// Read by one worker only, which is then stopped: a file of many thousand pages.
		const huge = manyPages(10_000);
		const one = await BoundedPdf.open(huge, 8000);
		expect((await readBoundedText(one, { maxPages: 100, bytes: huge })).pagesRead).toBe(100);
		expect(one.workers).toHaveLength(1);
		expect([a, b]).toContain(one.worker);
		closeAtOnce(one);
		expect(one.worker.destroyed).toBe(true);
		const stillKept = one.worker === a ? b : a;

		const many = manyPages(SECOND_READER_MAX_PAGES);
		const slow = await BoundedPdf.open(many, 8000);
		// The clock runs out once page 1 and a few more are read, however fast the machine.
		const within = slow.within.bind(slow);
		let after = -1;
		slow.within = (work) => {
			if (after >= 0 && ++after === 20) vi.spyOn(performance, 'now').mockReturnValue(real() + 60_000);
			return within(work).then((done) => {
				if (typeof done === 'string' && /\bPage 1 counted/.test(done) && after < 0) after = 0;
				return done;
			});
		};
		const real = performance.now.bind(performance);
		const cut = await readBoundedText(slow, { bytes: many });
		vi.restoreAllMocks();
		expect(slow.expired).toBe(true);
		expect(cut.complete).toBe(false);
		expect(countedPages(cut.text)).toEqual(oneTo(cut.pagesRead));
		expect(slow.workers).toHaveLength(2);
		// The one still kept, and a new one.
		expect(slow.workers).toContain(stillKept);
		slow.close();
		expect(slow.workers.every((w) => w.destroyed)).toBe(true);
	}, 30_000);

	it('workers busy long on a document are stopped when it closes, not kept', async () => {
		const long = await BoundedPdf.open(manyPages(2), 8000);
		await readBoundedText(long);
		const opened = performance.now();
		vi.spyOn(performance, 'now').mockReturnValue(opened + KEEP_WORKER_MS + 1);
		long.close();
		vi.restoreAllMocks();
		expect(long.worker.destroyed).toBe(true);
		const next = await BoundedPdf.open(manyPages(2), 8000);
		expect(next.worker).not.toBe(long.worker);
		next.close();
	});

	it('a document that cannot be opened leaves a worker that still reads the next one', async () => {
		const err = await BoundedPdf.open(new TextEncoder().encode('%PDF-1.4\nnot really'), 8000).catch((e) => e);
		expect(err).toBeInstanceOf(Error);
		const next = await BoundedPdf.open(manyPages(2), 8000);
		expect((await readBoundedText(next)).pagesRead).toBe(2);
		next.close();
	});
});

describe('byte-array cap', () => {
	const capped = () => {
		const scope = { Uint8Array } as { Uint8Array: Uint8ArrayConstructor };
		capByteArrays(scope, 1024);
		return scope.Uint8Array;
	};

	it.each([
		['under the cap', (U: Uint8ArrayConstructor) => new U(1023), 1023],
		['at the cap', (U: Uint8ArrayConstructor) => new U(1024), 1024],
		['a view on a larger buffer', (U: Uint8ArrayConstructor) => new U(new ArrayBuffer(4096), 8, 2048), 2048],
		['a copy of an array', (U: Uint8ArrayConstructor) => U.from([1, 2, 3]), 3]
	])('%s is made as usual', (_name, make, length) => {
		const U = capped();
		const made = make(U);
		expect(made.length).toBe(length);
		expect(made).toBeInstanceOf(Uint8Array);
		expect(made).toBeInstanceOf(U);
		expect(Object.getPrototypeOf(made)).toBe(Uint8Array.prototype);
	});

	it('a larger one is refused, also through a subclass', () => {
		const U = capped();
		expect(() => new U(1025)).toThrow(RangeError);
		class Sub extends U {}
		expect(() => new Sub(1 << 20)).toThrow('stream too large');
		expect(new Sub(16)).toBeInstanceOf(Sub);
	});
});
