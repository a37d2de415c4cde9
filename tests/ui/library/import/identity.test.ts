// @vitest-environment node
// Whose details a generated paper gets: its text read with pdf.js's Node build, the heuristic record,
// and the look-ups against the Crossref and arXiv stand-ins, merged as the import merges them.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fileURLToPath } from 'node:url';
import * as legacy from 'pdfjs-dist/legacy/build/pdf.mjs';
import { startCrossref } from '../../../fakes/crossref.mjs';
import { startArxiv } from '../../../fakes/arxiv.mjs';
import * as fx from '../../../../scripts/fixtures/identity-pdfs.mjs';
import { configurePdfjs, type Pdfjs } from '$lib/library/import/pdfjs';
import { extractPdfText } from '$lib/library/import/pdf-text';
import { extractHeuristicMetadata } from '$lib/library/import/heuristics';
import { lookupExternalMetadata, mergeMetadata, type LookupConfig } from '$lib/library/import/lookup';

const assetsBase = fileURLToPath(new URL('../../../../node_modules/pdfjs-dist/', import.meta.url));

let crossref: Awaited<ReturnType<typeof startCrossref>>;
let arxiv: Awaited<ReturnType<typeof startArxiv>>;
let cfg: Partial<LookupConfig>;

const work = (DOI: string, title: string) => ({
	DOI,
	title: [title],
	author: [{ given: 'Lena', family: 'Brandt' }],
	'container-title': ['Journal of Fixture Reading'],
	'published-print': { 'date-parts': [[2021]] }
});

beforeAll(async () => {
	configurePdfjs({ load: async () => legacy as unknown as Pdfjs, assetsBase: () => assetsBase });
	crossref = await startCrossref();
	arxiv = await startArxiv();
	cfg = {
		crossrefApiBaseUrl: crossref.url,
		arxivApiBaseUrl: arxiv.url,
		contactEmail: 'me@lumora.example',
		timeoutMs: 800
	};
});
afterAll(async () => {
	await crossref?.close();
	await arxiv?.close();
});
beforeEach(() => {
	crossref.reset();
	arxiv.reset();
	// Every identifier is known to the services; only the paper's own may name it.
	crossref.state.works = [
		work(fx.OWN_DOI, fx.OWN_TITLE),
		work(fx.CITED_DOI, fx.CITED_TITLE),
		work(fx.NOTE_DOI, 'A Method For Counting Words Quickly')
	];
	arxiv.state.entries = [
		{ id: fx.CITED_ARXIV, title: fx.CITED_TITLE, authors: ['Jia Chen'] },
		{ id: fx.STAMP_ID, title: fx.OWN_TITLE, authors: ['Mara Quill', 'Tomas Ferrand'] }
	];
	vi.spyOn(console, 'info').mockImplementation(() => {});
});

async function importDetails(bytes: Uint8Array) {
	const text = await extractPdfText(bytes);
	const heuristic = extractHeuristicMetadata(text, { now: () => new Date(2025, 0, 1) });
	const outside = await lookupExternalMetadata(heuristic, text, cfg);
	return mergeMetadata(heuristic, outside);
}

describe("a paper's own identifiers", () => {
	it.each<[string, Parameters<typeof fx.placedIdentifiers>[0], string | null, string | null]>([
		['in the header only', { header: true }, fx.OWN_TITLE, fx.OWN_DOI],
		['only in the references', { references: true }, null, null],
		['in the header and in the references', { header: true, references: true }, fx.OWN_TITLE, fx.OWN_DOI],
		['in a footnote of the body', { footnote: true }, null, null]
	])('%s', async (_why, where, title, doi) => {
		const r = await importDetails(await fx.placedIdentifiers(where));
		expect({ title: r.title, doi: r.doi, arxivId: r.arxivId }).toEqual({ title, doi, arxivId: null });
		expect(r.title).not.toBe(fx.CITED_TITLE);
	});
});

describe('arXiv stamps', () => {
	const LICENCE = 'Provided proper attribution is given, permission is granted to reproduce the tables.';
	it.each<[string, Parameters<typeof fx.stampedPaper>[0], boolean]>([
		['a normal stamp gives its title without a look-up', {}, false],
		['a licence sentence before the title is dropped', { lead: LICENCE }, false],
		['a title that runs on into the body is looked up by the id', { names: '' }, true],
		['a title over 300 characters is looked up by the id', { lead: 'Long Words '.repeat(40) }, true]
	])('%s', async (_why, options, looksUp) => {
		const text = await extractPdfText(await fx.stampedPaper(options));
		const heuristic = extractHeuristicMetadata(text);
		expect(heuristic).toMatchObject({ venue: 'arXiv', arxivId: fx.STAMP_ID, year: 2021 });
		// The import skips the look-up only for a stamp that gave a title.
		expect(heuristic.title === null).toBe(looksUp);
		if (!looksUp) {
			expect(heuristic.title).toBe(fx.OWN_TITLE);
			return;
		}
		expect(heuristic.authors).toBeNull();
		const r = mergeMetadata(heuristic, await lookupExternalMetadata(heuristic, text, cfg));
		expect(r).toMatchObject({ title: fx.OWN_TITLE, authors: 'Mara Quill and Tomas Ferrand', arxivId: fx.STAMP_ID });
	});
});
