// A paper's figures for the gallery: read from its PDF once per window life and kept with their image
// addresses. A document that could not be read is not kept, so the next opening tries again.
import type { Extraction, FigureCrop } from './extract';

export interface GlancePaper {
	id: string;
	title: string;
	shortTitle?: string | null;
	pdfUrl?: string | null;
}

export interface GlanceEntry {
	figures: FigureCrop[];
	urls: string[];
}

export interface FigureSources {
	readPdf: (pdfUrl: string) => Promise<Uint8Array>;
	extract: (bytes: Uint8Array) => Promise<Extraction>;
	imageUrl: (png: Uint8Array) => string;
}

type Cache = Map<string, GlanceEntry>;

export function glanceCache(): Cache {
	const w = globalThis as { __lumoraGlanceCache?: Cache };
	if (!(w.__lumoraGlanceCache instanceof Map)) w.__lumoraGlanceCache = new Map();
	return w.__lumoraGlanceCache;
}

export const cachedFigures = (paperId: string): GlanceEntry | null => glanceCache().get(paperId) ?? null;

const running = new Map<string, Promise<GlanceEntry>>();

/** Reads and extracts the paper's figures; throws with a message to show. One extraction per paper at a time. */
export function loadFigures(paper: GlancePaper, sources: FigureSources): Promise<GlanceEntry> {
	const hit = cachedFigures(paper.id);
	if (hit) return Promise.resolve(hit);
	const pending = running.get(paper.id);
	if (pending) return pending;
	const load = extractOnce(paper, sources).finally(() => running.delete(paper.id));
	running.set(paper.id, load);
	return load;
}

async function extractOnce(paper: GlancePaper, sources: FigureSources): Promise<GlanceEntry> {
	if (!paper.pdfUrl) throw new Error('This paper has no PDF.');
	const bytes = await sources.readPdf(paper.pdfUrl);
	const { figures, failed } = await sources.extract(bytes);
	const entry: GlanceEntry = { figures, urls: figures.map((f) => sources.imageUrl(f.bytes)) };
	if (!failed) glanceCache().set(paper.id, entry);
	return entry;
}

export function pngUrl(png: Uint8Array): string {
	return URL.createObjectURL(new Blob([png as BlobPart], { type: 'image/png' }));
}
