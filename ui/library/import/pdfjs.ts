// pdf.js, loaded on first use, and the one way this app opens a PDF: with the worker and the character
// maps, standard fonts and decoders built into the app under /pdfjs-assets/, and with the settings that
// treat every PDF as hostile input (no eval, no forms, bounded images). The caller's bytes are copied,
// so pdf.js never takes over a buffer someone else still holds.
import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';

export type Pdfjs = typeof import('pdfjs-dist');
export type { PDFDocumentProxy, PDFPageProxy };

/** Largest decoded image pdf.js will paint, in pixels; bigger ones are left out. */
export const MAX_IMAGE_PIXELS = 1 << 26;

interface PdfjsSetup {
	load: () => Promise<Pdfjs>;
	/** Base URL of the built-in pdf.js data, ending in "/". */
	assetsBase: () => string;
	/** Reads a file of the built-in data, for the window's own copy of it; null leaves it to pdf.js. */
	fetchBinary: ((url: string) => Promise<Uint8Array>) | null;
}

async function fetchBytes(url: string): Promise<Uint8Array> {
	const res = await fetch(url);
	if (!res.ok) throw new Error(`${res.status} for ${url}`);
	return new Uint8Array(await res.arrayBuffer());
}

async function loadBundled(): Promise<Pdfjs> {
	const [lib, worker] = await Promise.all([import('pdfjs-dist'), import('./pdf-worker?worker&url')]);
	lib.GlobalWorkerOptions.workerSrc = worker.default;
	return lib;
}

const setup: PdfjsSetup = {
	load: loadBundled,
	assetsBase: () => `${globalThis.location.origin}/pdfjs-assets/`,
	fetchBinary: fetchBytes
};

/** Lets tests in Node run the same code on pdf.js's Node build (which reads the data files itself). */
export function configurePdfjs(overrides: Partial<PdfjsSetup>): void {
	Object.assign(setup, { fetchBinary: null }, overrides);
	binaryData.clear();
	loading = null;
	sharedWorker?.destroy();
	sharedWorker = null;
	dropSpares();
}

// WebKitGTK's streams cannot be iterated with for-await, which pdf.js's own text reading relies on.
export function installStreamIterator(
	target: { prototype: object } | undefined = (globalThis as { ReadableStream?: { prototype: object } }).ReadableStream
): void {
	const proto = target?.prototype;
	if (!proto || Symbol.asyncIterator in proto) return;
	Object.defineProperty(proto, Symbol.asyncIterator, {
		configurable: true,
		writable: true,
		value: async function* (this: ReadableStream<unknown>) {
			const reader = this.getReader();
			try {
				for (;;) {
					const { done, value } = await reader.read();
					if (done) return;
					yield value;
				}
			} finally {
				reader.releaseLock();
			}
		}
	});
}

let loading: Promise<Pdfjs> | null = null;

export function loadPdfjs(): Promise<Pdfjs> {
	if (!loading) {
		installStreamIterator();
		loading = setup.load().catch((err) => {
			loading = null; // a failed load is tried again next time
			throw err;
		});
	}
	return loading;
}

export function documentOptions(): Record<string, unknown> {
	const base = setup.assetsBase();
	return {
		cMapUrl: `${base}cmaps/`,
		cMapPacked: true,
		standardFontDataUrl: `${base}standard_fonts/`,
		wasmUrl: `${base}wasm/`,
		iccUrl: `${base}iccs/`,
		disableFontFace: false,
		useSystemFonts: false,
		isEvalSupported: false,
		enableXfa: false,
		maxImageSize: MAX_IMAGE_PIXELS
	};
}

// The built-in data files (character maps, standard fonts, decoders), read once for the window instead of
// once per document: pdf.js asks the page for them, and each read through the app's scheme takes tens of
// milliseconds, while an import opens its document twice. Bounded by the set of built-in files.
const binaryData = new Map<string, Promise<Uint8Array>>();
type DataKind = 'cMapUrl' | 'standardFontDataUrl' | 'wasmUrl';

function keptBinary(url: string, read: (url: string) => Promise<Uint8Array>): Promise<Uint8Array> {
	let kept = binaryData.get(url);
	if (!kept) {
		kept = read(url);
		binaryData.set(url, kept);
		// A failed read is not kept: the next document tries again.
		kept.catch(() => binaryData.delete(url));
	}
	return kept;
}

/** Reads the built-in data as pdf.js's own reader does, from the window's copy. */
class KeptBinaryData {
	readonly #bases: Partial<Record<DataKind, string | null>>;
	readonly #read: (url: string) => Promise<Uint8Array>;

	constructor(bases: Partial<Record<DataKind, string | null>>, read: (url: string) => Promise<Uint8Array>) {
		this.#bases = bases;
		this.#read = read;
	}

	async fetch({ kind, filename }: { kind: DataKind; filename: string }): Promise<Uint8Array> {
		const base = this.#bases[kind];
		if (!base) throw new Error(`no ${kind} given`);
		const url = `${base}${filename}`;
		// A copy each time: whatever pdf.js does with the data never touches the kept one.
		return (
			await keptBinary(url, this.#read).catch(() => Promise.reject(new Error(`Unable to load data at: ${url}`)))
		).slice();
	}
}

/** Options of the documents the import opens: the common ones, with the built-in data read once. */
export function importDocumentOptions(): Record<string, unknown> {
	const options = documentOptions();
	if (!setup.fetchBinary) return options;
	const read = setup.fetchBinary;
	const bases = {
		cMapUrl: options.cMapUrl as string,
		standardFontDataUrl: options.standardFontDataUrl as string,
		wasmUrl: options.wasmUrl as string
	};
	return {
		...options,
		BinaryDataFactory: class extends KeptBinaryData {
			constructor() {
				super(bases, read);
			}
		},
		useWorkerFetch: false
	};
}

// One worker for every document: starting a worker (and compiling its script) per document costs more
// than reading a whole paper. Destroying a document leaves a worker that was passed in running.
let sharedWorker: InstanceType<Pdfjs['PDFWorker']> | null = null;

export function sharedPdfWorker(lib: Pick<Pdfjs, 'PDFWorker'>): InstanceType<Pdfjs['PDFWorker']> {
	if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new lib.PDFWorker();
	return sharedWorker;
}

/**
 * Opens a PDF from a copy of the bytes. The caller destroys the document; with `ownWorker` that also stops
 * the worker it was read in, so whatever a hostile file made the worker hold is freed at once.
 */
export async function openPdf(bytes: Uint8Array, { ownWorker = false } = {}): Promise<PDFDocumentProxy> {
	const lib = await loadPdfjs();
	const worker = ownWorker ? undefined : sharedPdfWorker(lib);
	// A document in a worker of its own is an import's (the cover back-fill's): it shares the kept data.
	const options = ownWorker ? importDocumentOptions() : documentOptions();
	const task = lib.getDocument({ ...options, data: bytes.slice(), worker });
	try {
		return await task.promise;
	} catch (err) {
		task.destroy().catch(() => {});
		throw err;
	}
}

/** A bounded piece of PDF work ran out of time. */
export class PdfOutOfTime extends Error {
	constructor(readonly budgetMs: number) {
		super(`the PDF took longer than ${budgetMs / 1000} s to read`);
		this.name = 'PdfOutOfTime';
	}
}

// The workers of the last bounded read that ended within its budget, kept warm for the next one: a new
// worker loads and compiles pdf.js again and runs cold for its first pages, which costs more than reading a
// short paper. Workers that ran out of time are never kept, and spares left idle are stopped.
export const SPARE_WORKER_IDLE_MS = 30_000;
/** Workers one bounded read may use, and so the most kept. */
export const MAX_READERS = 2;
/**
 * Workers busy longer than this on one document, or reading one of more pages than the other count, may
 * hold much memory of it: they are stopped, not kept.
 */
export const KEEP_WORKER_MS = 2000;
export const KEEP_WORKER_MAX_PAGES = 1000;
type Worker = InstanceType<Pdfjs['PDFWorker']>;
const spares: Worker[] = [];
let spareTimer: ReturnType<typeof setTimeout> | null = null;

function dropSpares(): void {
	if (spareTimer !== null) clearTimeout(spareTimer);
	spareTimer = null;
	for (const worker of spares.splice(0)) worker.destroy();
}

function takeSpare(lib: Pick<Pdfjs, 'PDFWorker'>): Worker {
	// The one kept last first: it ran most recently, so the most of its code is compiled.
	for (let worker = spares.pop(); worker; worker = spares.pop()) {
		if (!worker.destroyed) return worker;
	}
	return new lib.PDFWorker();
}

function keepSpare(worker: Worker): void {
	if (worker.destroyed || spares.includes(worker)) return;
	if (spares.length >= MAX_READERS) {
		worker.destroy();
		return;
	}
	spares.push(worker);
	if (spareTimer !== null) clearTimeout(spareTimer);
	spareTimer = setTimeout(dropSpares, SPARE_WORKER_IDLE_MS);
}

/** Starts the workers for the next bounded read ahead of time, so that their start overlaps other work. */
export async function prestartBoundedWorker(): Promise<void> {
	const lib = await loadPdfjs();
	for (let i = spares.length - 1; i >= 0; i--) if (spares[i].destroyed) spares.splice(i, 1);
	while (spares.length < MAX_READERS) keepSpare(new lib.PDFWorker());
}

/**
 * A document opened in a worker of its own with a time budget, counted from the opening. When the budget
 * runs out the worker is stopped at once (whatever it is in the middle of), which frees all its memory, and
 * `within` answers PdfOutOfTime for the work in flight and anything later. A long document may be opened
 * once more in a second worker under the same budget, so that two read its pages. Close it in every case:
 * workers that were done quickly are then kept for the next bounded read.
 */
export class BoundedPdf {
	#timer: ReturnType<typeof setTimeout> | null = null;
	#opened: number;
	#deadline: number;
	#expired = false;
	#closed = false;
	#expire: () => void = () => {};
	#outOfTime: Promise<never>;
	#lib: Pdfjs;
	#workers: Worker[] = [];
	doc: PDFDocumentProxy | null = null;
	/** The same document opened in other workers (addReader). */
	others: PDFDocumentProxy[] = [];

	private constructor(lib: Pdfjs, budgetMs: number) {
		this.#lib = lib;
		this.#opened = performance.now();
		this.#deadline = this.#opened + budgetMs;
		this.#outOfTime = new Promise<never>((_, reject) => {
			this.#expire = () => {
				if (this.#expired || this.#closed) return;
				this.#expired = true;
				this.#stop();
				reject(new PdfOutOfTime(budgetMs));
			};
			this.#timer = setTimeout(this.#expire, budgetMs);
		});
		this.#outOfTime.catch(() => {});
	}

	async #openIn(bytes: Uint8Array): Promise<PDFDocumentProxy> {
		const worker = takeSpare(this.#lib);
		this.#workers.push(worker);
		const task = this.#lib.getDocument({ ...importDocumentOptions(), data: bytes.slice(), worker });
		try {
			return await this.within(task.promise);
		} catch (err) {
			task.destroy().catch(() => {});
			throw err;
		}
	}

	static async open(bytes: Uint8Array, budgetMs: number): Promise<BoundedPdf & { doc: PDFDocumentProxy }> {
		const lib = await loadPdfjs();
		const bounded = new BoundedPdf(lib, budgetMs);
		try {
			bounded.doc = await bounded.#openIn(bytes);
		} catch (err) {
			bounded.close();
			throw err;
		}
		return bounded as BoundedPdf & { doc: PDFDocumentProxy };
	}

	/** Opens the same bytes in one more worker; null when it cannot (closed, out of time, at the limit). */
	async addReader(bytes: Uint8Array): Promise<PDFDocumentProxy | null> {
		if (this.#closed || this.#expired || this.#workers.length >= MAX_READERS) return null;
		try {
			const doc = await this.#openIn(bytes);
			if (this.#closed || this.#expired) {
				doc.destroy().catch(() => {});
				return null;
			}
			this.others.push(doc);
			return doc;
		} catch {
			return null;
		}
	}

	get expired(): boolean {
		return this.#expired;
	}

	/** The worker the document is read in (tests tell a kept worker from a new one by it). */
	get worker(): Worker {
		return this.#workers[0];
	}

	get workers(): readonly Worker[] {
		return this.#workers;
	}

	within<T>(work: Promise<T>): Promise<T> {
		// The clock as well as the timer: a worker that answers in microtasks (pdf.js's stand-in for one)
		// never lets the timer run.
		if (performance.now() >= this.#deadline) this.#expire();
		return Promise.race([work, this.#outOfTime]);
	}

	#destroyDocs(): void {
		for (const doc of [this.doc, ...this.others]) doc?.destroy().catch(() => {});
		this.doc = null;
		this.others = [];
	}

	#stop(): void {
		// Once a worker is gone pdf.js never settles what was asked of it: callers only ever wait through
		// within(), which the timer has already answered.
		this.#destroyDocs();
		for (const worker of this.#workers) worker.destroy();
	}

	close(): void {
		if (this.#closed) return;
		this.#closed = true;
		if (this.#timer !== null) clearTimeout(this.#timer);
		this.#timer = null;
		if (this.#expired) return;
		if (performance.now() - this.#opened > KEEP_WORKER_MS || (this.doc?.numPages ?? 0) > KEEP_WORKER_MAX_PAGES) {
			this.#stop();
			return;
		}
		// Destroying the documents frees what the workers held for them; the workers stay for the next read.
		this.#destroyDocs();
		for (const worker of this.#workers) keepSpare(worker);
	}
}

interface TextPiece {
	str?: unknown;
	transform?: unknown;
}

/** Every text item of a page, streamed when the page offers it. */
export async function readTextItems(page: PDFPageProxy): Promise<TextPiece[]> {
	const items: TextPiece[] = [];
	if (typeof page.streamTextContent === 'function') {
		const reader = page.streamTextContent().getReader();
		try {
			for (;;) {
				const { done, value } = await reader.read();
				if (done) break;
				for (const item of (value as { items?: TextPiece[] })?.items ?? []) items.push(item);
			}
		} finally {
			reader.releaseLock();
		}
		return items;
	}
	const content = await (page as PDFPageProxy).getTextContent();
	for (const item of content.items as TextPiece[]) items.push(item);
	return items;
}

/** Largest canvas any PDF picture is drawn into, in pixels. */
export const MAX_CANVAS_PIXELS = 1 << 24;

function whiteCanvas(width: number, height: number): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
	if (!(width > 0) || !(height > 0) || width * height > MAX_CANVAS_PIXELS) {
		throw new Error(`canvas of ${width}×${height} pixels refused`);
	}
	const canvas = document.createElement('canvas');
	canvas.width = width;
	canvas.height = height;
	const ctx = canvas.getContext('2d');
	if (!ctx) throw new Error('no 2D canvas context');
	ctx.fillStyle = '#ffffff';
	ctx.fillRect(0, 0, width, height);
	return { canvas, ctx };
}

/**
 * Draws the part of the page at scale s whose top-left corner lies at (x, y) of the whole page's raster
 * (round(W·s) by round(H·s) pixels) into a white canvas of width × height, as a copy out of that raster
 * would, without making it: however large the scale, only the region's pixels exist.
 */
export async function renderPageRegion(
	page: PDFPageProxy,
	s: number,
	x: number,
	y: number,
	width: number,
	height: number
): Promise<HTMLCanvasElement> {
	const viewport = page.getViewport({ scale: s });
	const pageW = Math.floor(viewport.width + 0.5);
	const pageH = Math.floor(viewport.height + 0.5);
	const { canvas, ctx } = whiteCanvas(width, height);
	ctx.save();
	ctx.beginPath();
	ctx.rect(-x, -y, pageW, pageH);
	ctx.clip();
	await page.render({
		canvas: null,
		canvasContext: ctx,
		viewport,
		transform: [1, 0, 0, 1, -x, -y],
		background: '#ffffff'
	}).promise;
	ctx.restore();
	return canvas;
}

/** The canvas as PNG bytes, or null when the web view gives none. */
export function canvasToPng(canvas: HTMLCanvasElement): Promise<Uint8Array | null> {
	return new Promise((resolve, reject) => {
		canvas.toBlob((blob) => {
			if (!blob) return resolve(null);
			blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
		}, 'image/png');
	});
}
