// The window-wide cache of open documents; pdf.js itself is loaded and set up by the library's importer.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { documentOptions as libraryOptions, loadPdfjs, sharedPdfWorker, type Pdfjs } from '$lib/library';

export type PdfLib = Pdfjs;
export { loadPdfjs };

export const CACHE_LIMIT = 12;

/**
 * One worker thread for every document: without it each document would start a worker of its own, one per
 * cached document. Documents given a worker leave it running when destroyed.
 */
export function readerWorker(lib: Pick<PdfLib, 'PDFWorker'>): InstanceType<PdfLib['PDFWorker']> | undefined {
	if (typeof lib.PDFWorker !== 'function' || typeof Worker === 'undefined') return undefined;
	return sharedPdfWorker(lib);
}

/** Starts loading pdf.js and its worker ahead of the first document. */
export function preloadPdfjs(): void {
	loadPdfjs().then(readerWorker, () => {});
}

/** Options every document is opened with: the app's own pdf.js data, no script evaluation, no system fonts. */
export function documentOptions(url: string) {
	return { ...libraryOptions(), url };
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
	constructor(
		map?: Map<string, D>,
		readonly limit = CACHE_LIMIT
	) {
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
