// pdf.js, loaded on first use, and the window-wide cache of open documents.
import type { PDFDocumentProxy } from 'pdfjs-dist';

export type PdfLib = typeof import('pdfjs-dist');

export const PDFJS_ASSETS = '/pdfjs-assets/';
export const CACHE_LIMIT = 12;
export const MAX_IMAGE_PIXELS = 2 ** 27;

/**
 * The web view has no async iterator on ReadableStream, which pdf.js uses to read text content;
 * an async generator over the stream's reader stands in for it.
 */
export function installStreamIterator(target: { prototype: object } | undefined = globalThis.ReadableStream): void {
	if (!target) return;
	const proto = target.prototype as { [Symbol.asyncIterator]?: unknown; getReader?: unknown };
	if (typeof proto[Symbol.asyncIterator] === 'function') return;
	Object.defineProperty(proto, Symbol.asyncIterator, {
		configurable: true,
		writable: true,
		value: async function* (this: ReadableStream) {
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

let loading: Promise<PdfLib> | null = null;

export function loadPdfjs(): Promise<PdfLib> {
	loading ??= (async () => {
		installStreamIterator();
		const [lib, worker] = await Promise.all([import('pdfjs-dist'), import('pdfjs-dist/build/pdf.worker.min.mjs?url')]);
		lib.GlobalWorkerOptions.workerSrc = worker.default;
		return lib;
	})();
	// A failed load (a missing chunk) may work the next time.
	loading.catch(() => (loading = null));
	return loading;
}

let worker: InstanceType<PdfLib['PDFWorker']> | null = null;

/**
 * One worker thread for every document the reader opens: without it each document would start a worker
 * of its own, one per cached document. Documents given a worker leave it running when destroyed.
 */
export function readerWorker(lib: Pick<PdfLib, 'PDFWorker'>): InstanceType<PdfLib['PDFWorker']> | undefined {
	if (typeof lib.PDFWorker !== 'function' || typeof Worker === 'undefined') return undefined;
	if (!worker || worker.destroyed) worker = new lib.PDFWorker();
	return worker;
}

/** Starts loading pdf.js and its worker ahead of the first document. */
export function preloadPdfjs(): void {
	loadPdfjs().then(readerWorker, () => {});
}

/** Options every document is opened with: our own assets, no script evaluation, no system fonts. */
export function documentOptions(url: string, origin: string) {
	const base = origin.replace(/\/+$/, '') + PDFJS_ASSETS;
	return {
		url,
		cMapUrl: base + 'cmaps/',
		cMapPacked: true,
		standardFontDataUrl: base + 'standard_fonts/',
		wasmUrl: base + 'wasm/',
		iccUrl: base + 'iccs/',
		disableFontFace: false,
		useSystemFonts: false,
		isEvalSupported: false,
		enableXfa: false,
		// Larger images are left out rather than decoded into hundreds of megabytes.
		maxImageSize: MAX_IMAGE_PIXELS
	};
}

interface Destroyable {
	numPages: number;
	destroy(): Promise<void> | void;
}

/**
 * Least-recently-used documents by URL, kept on the window so they outlive every viewer. Evicted documents
 * are destroyed, which frees their worker-side memory.
 */
export class DocumentCache<D extends Destroyable = PDFDocumentProxy> {
	readonly map: Map<string, D>;
	constructor(map?: Map<string, D>, readonly limit = CACHE_LIMIT) {
		this.map = map ?? new Map();
	}

	get(url: string): D | undefined {
		const doc = this.map.get(url);
		if (doc === undefined) return undefined;
		this.map.delete(url);
		this.map.set(url, doc);
		return doc;
	}

	put(url: string, doc: D): void {
		const old = this.map.get(url);
		this.map.delete(url);
		this.map.set(url, doc);
		if (old && old !== doc) void destroyQuietly(old);
		while (this.map.size > this.limit) {
			const [first, evicted] = this.map.entries().next().value as [string, D];
			this.map.delete(first);
			void destroyQuietly(evicted);
		}
	}
}

export async function destroyQuietly(doc: Destroyable): Promise<void> {
	try {
		await doc.destroy();
	} catch {
		// Already gone with its worker.
	}
}

/** The one cache of the window (`__lumoraPdfCache`). */
export function windowCache(): DocumentCache {
	const w = globalThis as { __lumoraPdfCache?: Map<string, PDFDocumentProxy> };
	w.__lumoraPdfCache ??= new Map();
	return new DocumentCache(w.__lumoraPdfCache);
}
