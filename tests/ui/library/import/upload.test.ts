// @vitest-environment node
// The import pipeline against the real host (file store and database through lumora-stdio), pdf.js's
// Node build, and stand-ins of Crossref and arXiv. The file dialog and file reads are stubbed; the cover
// renderer (which needs a canvas) is stubbed too and checked in the real window.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { existsSync, mkdtempSync, readdirSync, readFileSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as legacy from 'pdfjs-dist/legacy/build/pdf.mjs';
import { startHost, stdioHostPath, type StdioHost } from '../../support/host';
import { calls, failCalls, resetCalls, useHost } from '../../support/core-mock';
import { startCrossref } from '../../../fakes/crossref.mjs';
import { startArxiv } from '../../../fakes/arxiv.mjs';
import * as fixtures from '../../../../scripts/fixtures/pdfs.mjs';
import { DATABASE_FAILED } from '$lib/data';

vi.mock('$lib/shell/core', () => import('../../support/core-mock'));

const dialogAnswers: unknown[] = [];
vi.mock('$lib/shell/dialog', () => ({
	open: vi.fn(async () => (dialogAnswers.length ? dialogAnswers.shift() : null))
}));
const fileReads: string[] = [];
const rangeReads: [string, number, number][] = [];
vi.mock('$lib/shell/fs', async () => {
	const nodeFs = await import('node:fs');
	return {
		readFile: vi.fn(async (path: string) => {
			fileReads.push(path);
			return new Uint8Array(nodeFs.readFileSync(path));
		}),
		readFileRange: vi.fn(async (path: string, offset: number, length: number) => {
			rangeReads.push([path, offset, length]);
			const fd = nodeFs.openSync(path, 'r');
			try {
				const buf = Buffer.alloc(length);
				return new Uint8Array(buf.subarray(0, nodeFs.readSync(fd, buf, 0, length, offset)));
			} finally {
				nodeFs.closeSync(fd);
			}
		}),
		stat: vi.fn(async (path: string) => {
			const s = nodeFs.statSync(path);
			return { isFile: s.isFile(), isDirectory: s.isDirectory(), isSymlink: false, size: s.size, mtime: s.mtimeMs };
		})
	};
});

const { configurePdfjs } = await import('$lib/library/import/pdfjs');
type PDFDocumentProxy = import('$lib/library/import/pdfjs').PDFDocumentProxy;
type Within = import('$lib/library/import/upload').Within;
const up = await import('$lib/library/import/upload');
const { extractPdfText } = await import('$lib/library/import/pdf-text');
const { paperText } = await import('$lib/data/paper-text');
const { installGlobalFileDrop, DRAG_IDLE_MS } = await import('$lib/library/import/global-drop');
const { open } = await import('$lib/shell/dialog');

const assetsBase = fileURLToPath(new URL('../../../../node_modules/pdfjs-dist/', import.meta.url));
const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 9, 9]);

// ---------------------------------------------------------------- page stand-ins

const store = new Map<string, string>();
const win = new EventTarget();
type Seen = { type: string; detail?: unknown };
let seen: Seen[] = [];
for (const type of [
	'lumora:upload-progress',
	'lumora:covers-updated',
	'lumora:file-drag-over',
	'lumora:file-drag-leave'
]) {
	win.addEventListener(type, (e) => seen.push({ type, detail: (e as CustomEvent).detail }));
}
const progress = () => seen.filter((s) => s.type === 'lumora:upload-progress').map((s) => s.detail);
const waitForDone = () =>
	new Promise<void>((resolve) => {
		const check = (e: Event) => {
			if ((e as CustomEvent).detail?.phase !== 'done') return;
			win.removeEventListener('lumora:upload-progress', check);
			// The drop's reload runs right after the last event.
			setTimeout(resolve, 20);
		};
		win.addEventListener('lumora:upload-progress', check);
	});

let host: StdioHost;
let crossref: Awaited<ReturnType<typeof startCrossref>>;
let arxiv: Awaited<ReturnType<typeof startArxiv>>;
let dir: string;
let restoreImport: () => void;
const coverStub = vi.fn(async (_doc: PDFDocumentProxy, _within: Within) => ({ bytes: PNG, kind: 'figure' as const }));

const rows = async () =>
	host.invoke<unknown[][]>('db_query', {
		sql: `select id, folder_id, title, short_title, authors, venue, year, pages, doi, abstract, pdf_url, extraction_status, is_sample from paper where is_sample = 0 order by created_at, rowid`,
		params: []
	});
const rowOf = async (id: string) => {
	const r = (await rows()).find((x) => x[0] === id);
	if (!r) return null;
	const [
		pid,
		folder_id,
		title,
		short_title,
		authors,
		venue,
		year,
		pages,
		doi,
		abstract,
		pdf_url,
		extraction_status,
		is_sample
	] = r;
	return {
		id: pid,
		folder_id,
		title,
		short_title,
		authors,
		venue,
		year,
		pages,
		doi,
		abstract,
		pdf_url,
		extraction_status,
		is_sample
	};
};
const storedPdfs = () => (existsSync(join(host.dataDir, 'papers')) ? readdirSync(join(host.dataDir, 'papers')) : []);
const fixtureFile = (name: string, bytes: Uint8Array) => {
	const path = join(dir, name);
	writeFileSync(path, bytes);
	return path;
};

const doiWork = {
	DOI: fixtures.DOI,
	title: [fixtures.DOI_TITLE],
	author: [
		{ given: 'Lena', family: 'Brandt' },
		{ given: 'Oskar', family: 'Lindqvist' }
	],
	'container-title': ['Journal of Fixture Studies'],
	'published-print': { 'date-parts': [[2024, 2]] },
	abstract: '<jats:p>Covers and records.</jats:p>'
};

describe.skipIf(!stdioHostPath())('import pipeline', () => {
	beforeAll(async () => {
		vi.stubGlobal('localStorage', {
			getItem: (k: string) => store.get(k) ?? null,
			setItem: (k: string, v: string) => void store.set(k, String(v)),
			removeItem: (k: string) => void store.delete(k)
		});
		vi.stubGlobal('window', win);
		host = await startHost();
		useHost(host);
		crossref = await startCrossref();
		arxiv = await startArxiv();
		dir = mkdtempSync(join(tmpdir(), 'lumora-import-'));
		configurePdfjs({ load: async () => legacy as never, assetsBase: () => assetsBase });
		restoreImport = up.configureImport({
			lookup: { crossrefApiBaseUrl: crossref.url, arxivApiBaseUrl: arxiv.url, timeoutMs: 500 },
			coverOf: coverStub,
			now: () => new Date(2025, 0, 1)
		});
	});
	afterAll(async () => {
		restoreImport?.();
		useHost(null);
		vi.unstubAllGlobals();
		await crossref?.close();
		await arxiv?.close();
		await host?.close();
	});
	beforeEach(async () => {
		store.clear();
		seen = [];
		crossref.reset();
		arxiv.reset();
		crossref.state.works = [doiWork];
		coverStub.mockClear();
		coverStub.mockImplementation(async () => ({ bytes: PNG, kind: 'figure' as const }));
		failCalls(null);
		fileReads.length = 0;
		rangeReads.length = 0;
		for (const key of storedPdfs()) await host.invoke('paper_delete_file', { key: `papers/${key}` });
		await host.invoke('db_execute', { sql: 'delete from paper where is_sample = 0', params: [] });
		await host.invoke('db_execute', { sql: 'delete from folder', params: [] });
		resetCalls();
		vi.spyOn(console, 'info').mockImplementation(() => {});
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		vi.spyOn(console, 'error').mockImplementation(() => {});
	});
	afterEach(() => vi.restoreAllMocks());

	describe('uploadBytes', () => {
		it('stores the file, takes the metadata from Crossref by DOI, inserts the row and stores the cover', async () => {
			const bytes = await fixtures.doiPaper();
			let coveredBytes: Uint8Array | null = null;
			coverStub.mockImplementationOnce(async (doc) => {
				coveredBytes = await doc.getData();
				return { bytes: PNG, kind: 'figure' as const };
			});
			const result = await up.uploadBytes(bytes, 'doi-paper.pdf');
			expect(result).toEqual({
				paperId: expect.stringMatching(/^[0-9a-f-]{36}$/),
				title: fixtures.DOI_TITLE,
				sectionsFound: 0
			});
			expect(await rowOf(result.paperId)).toEqual({
				id: result.paperId,
				folder_id: null,
				title: fixtures.DOI_TITLE,
				short_title: fixtures.DOI_TITLE,
				authors: 'Lena Brandt and Oskar Lindqvist',
				venue: 'Journal of Fixture Studies',
				year: 2024,
				pages: null,
				doi: fixtures.DOI,
				abstract: 'Covers and records.',
				pdf_url: `papers/${result.paperId}.pdf`,
				extraction_status: 'pending',
				is_sample: 0
			});
			expect(readFileSync(join(host.dataDir, 'papers', `${result.paperId}.pdf`))).toEqual(Buffer.from(bytes));
			expect(readFileSync(join(host.dataDir, 'covers', `${result.paperId}.png`))).toEqual(Buffer.from(PNG));
			expect(seen.map((s) => s.type)).toEqual(['lumora:covers-updated']);
			// The cover is made from the bytes in hand; the stored file is never read back.
			expect(calls.map((c) => c.cmd)).toEqual(['paper_store', 'db_execute', 'paper_stat', 'paper_store_cover']);
			expect(Buffer.from(coveredBytes!)).toEqual(Buffer.from(bytes));
			expect(crossref.log.map((l) => l.path)).toEqual([`/works/${encodeURIComponent(fixtures.DOI)}`]);
		});

		it('an arXiv-stamped preprint skips the outside look-up and keeps its id as the DOI', async () => {
			const { paperId } = await up.uploadBytes(await fixtures.arxivPreprint(), 'x.pdf', { folderId: null });
			expect(await rowOf(paperId)).toMatchObject({
				title: 'Stamped Preprints Need No Outside Look-up At All',
				authors: 'Mara Quill, Tomas Ferrand, Ines Okafor',
				venue: 'arXiv',
				year: 2024,
				doi: `arXiv:${fixtures.ARXIV_ID}`
			});
			expect(crossref.log).toHaveLength(0);
			expect(arxiv.log).toHaveLength(0);
		});

		it('a paper with only a title and authors gets the fuzzy search hit', async () => {
			crossref.state.works = [{ ...doiWork, title: [fixtures.ONLY_TITLE], DOI: '10.5555/only', score: 64 }];
			const { paperId, title } = await up.uploadBytes(await fixtures.titleAndAuthors(), 'only.pdf');
			expect(title).toBe(fixtures.ONLY_TITLE);
			expect(await rowOf(paperId)).toMatchObject({ doi: '10.5555/only', venue: 'Journal of Fixture Studies' });
			expect(crossref.log.every((l) => l.path === '/works')).toBe(true);
		});

		it.each([
			['paper.final.pdf', 'paper.final'],
			['Report.PDF', 'Report'],
			['notes', 'notes']
		])('without a title anywhere, %s is titled %s', async (name, want) => {
			crossref.state.works = [];
			const { paperId, title } = await up.uploadBytes(await fixtures.twoBlankPages(), name);
			expect(title).toBe(want);
			expect(await rowOf(paperId)).toMatchObject({ title: want, short_title: want, authors: null, doi: null });
		});

		// The record's title has to stand on the paper's first page for the DOI's record to count.
		const own = (n: number) => `${fixtures.DOI_TITLE} ${'T'.repeat(n - fixtures.DOI_TITLE.length - 1)}`;
		it.each([
			['80 units: its own short title', own(80), own(80)],
			['81 units: 77 and an ellipsis', own(81), own(77) + '…'],
			['a surrogate pair at the cut stays whole', own(76) + '😀' + 'T'.repeat(10), own(76) + '…']
		])('short title, %s', async (_why, long, want) => {
			crossref.state.works = [{ ...doiWork, title: [long] }];
			const { paperId } = await up.uploadBytes(await fixtures.doiPaper(), 'd.pdf');
			const row = await rowOf(paperId);
			expect(row).toMatchObject({ title: long, short_title: want });
			expect((row!.short_title as string).length).toBeLessThanOrEqual(80);
		});

		it('lands in the given folder', async () => {
			await host.invoke('db_execute', {
				sql: `insert into folder (id, user_id, name) values ('f-1', 'local-default', 'F')`,
				params: []
			});
			const { paperId } = await up.uploadBytes(await fixtures.doiPaper(), 'd.pdf', { folderId: 'f-1' });
			expect((await rowOf(paperId))?.folder_id).toBe('f-1');
		});

		it('a Crossref that never answers: the import still finishes with the text record', async () => {
			crossref.script('/works', { never: true });
			const { paperId } = await up.uploadBytes(await fixtures.doiPaper(), 'd.pdf');
			// The page is one long line, so the text gives no title: the file name stands in.
			expect(await rowOf(paperId)).toMatchObject({
				title: 'd',
				doi: fixtures.DOI,
				venue: 'Phys. Rev. Fixtures',
				year: 2024
			});
		});

		it('keeps the text it read, so the reference list and the assistant take it without extracting again', async () => {
			const bytes = await fixtures.doiPaper();
			const { paperId } = await up.uploadBytes(bytes, 'd.pdf');
			const extract = vi.fn(async () => 'extracted again');
			resetCalls();
			expect(await paperText(paperId, `papers/${paperId}.pdf`, extract)).toBe(await extractPdfText(bytes));
			expect(extract).not.toHaveBeenCalled();
			expect(calls.map((c) => c.cmd)).toEqual(['paper_stat']);
		});

		it('a text that cannot be kept only warns: the import and its cover go on', async () => {
			failCalls((c) => (c.cmd === 'paper_stat' ? 'read "x": Permission denied (os error 13)' : null));
			const { paperId } = await up.uploadBytes(await fixtures.doiPaper(), 'd.pdf');
			failCalls(null);
			expect(await rowOf(paperId)).not.toBeNull();
			expect(existsSync(join(host.dataDir, 'covers', `${paperId}.png`))).toBe(true);
			expect(console.warn).toHaveBeenCalledWith('[upload] text not kept:', 'read "x": Permission denied (os error 13)');
		});

		it.each([
			['no cover', async () => null, '[upload] no cover extracted'],
			['a failing cover', async () => Promise.reject(new Error('no canvas')), '[upload] cover generation failed:']
		])('%s: the import succeeds and no covers-updated is sent', async (_why, impl, logged) => {
			coverStub.mockImplementation(impl as never);
			const { paperId } = await up.uploadBytes(await fixtures.doiPaper(), 'd.pdf');
			expect(await rowOf(paperId)).not.toBeNull();
			expect(seen).toEqual([]);
			expect(existsSync(join(host.dataDir, 'covers', `${paperId}.png`))).toBe(false);
			const logs = [...vi.mocked(console.info).mock.calls, ...vi.mocked(console.warn).mock.calls].map((c) => c[0]);
			expect(logs).toContain(logged);
		});
	});

	describe('intake and failures', () => {
		it.each([
			['a file without a PDF header', new TextEncoder().encode('just text, no header'), up.NOT_A_PDF],
			['an empty file', new Uint8Array(0), up.NOT_A_PDF],
			['a file over 25 MiB', fixtures.oversized(26_214_401), up.TOO_LARGE]
		])('%s is refused before anything is stored', async (_why, bytes, message) => {
			await expect(up.uploadBytes(bytes, 'x.pdf')).rejects.toThrow(message);
			expect(calls).toEqual([]);
			expect(storedPdfs()).toEqual([]);
		});

		it.each([
			[26_214_400, null],
			[26_214_401, up.TOO_LARGE]
		])('a PDF of %i bytes: %s', (size, want) => {
			expect(up.intakeProblem(size, new TextEncoder().encode('%PDF-1.7'))).toBe(want);
		});

		it('a corrupt PDF fails at the text step and its stored file is deleted again', async () => {
			await expect(up.uploadBytes(fixtures.corrupt(), 'bad.pdf')).rejects.toThrow(/^extractPdfText: /);
			expect(calls.map((c) => c.cmd)).toEqual(['paper_store', 'paper_delete_file']);
			expect(storedPdfs()).toEqual([]);
			expect(await rows()).toEqual([]);
		});

		it('a failed insert deletes the stored file again', async () => {
			failCalls((c) => (c.cmd === 'db_execute' ? 'database is locked' : null));
			const err = await up.uploadBytes(await fixtures.doiPaper(), 'd.pdf').catch((e) => e);
			expect(err.message).toMatch(/^db\.insert: Failed query: insert into "paper"/);
			expect(storedPdfs()).toEqual([]);
		});

		it('a refused store names the step and carries the host text', async () => {
			failCalls((c) => (c.cmd === 'paper_store' ? 'mkdir papers: Permission denied (os error 13)' : null));
			await expect(up.uploadBytes(await fixtures.doiPaper(), 'd.pdf')).rejects.toThrow(
				'paper_store: mkdir papers: Permission denied (os error 13)'
			);
		});
	});

	describe('pickAndUpload', () => {
		it('a cancelled dialog or an empty choice returns null and sends nothing', async () => {
			dialogAnswers.push(null, []);
			expect(await up.pickAndUpload({ folderId: null })).toBeNull();
			expect(await up.pickAndUpload({ folderId: null })).toBeNull();
			expect(seen).toEqual([]);
			expect(vi.mocked(open)).toHaveBeenLastCalledWith({
				multiple: true,
				filters: [{ name: 'PDF', extensions: ['pdf'] }]
			});
		});

		it('a batch of three whose second file is corrupt: events in order, ok 2, the third result', async () => {
			const a = fixtureFile('a.pdf', await fixtures.doiPaper());
			const b = fixtureFile('b.pdf', fixtures.corrupt());
			const c = fixtureFile('c.pdf', await fixtures.arxivPreprint());
			dialogAnswers.push([a, b, c]);
			const result = await up.pickAndUpload({ folderId: null });
			expect(result?.title).toBe('Stamped Preprints Need No Outside Look-up At All');
			expect(progress()).toEqual([
				{ phase: 'start', total: 3, names: ['a.pdf', 'b.pdf', 'c.pdf'] },
				{ phase: 'item', index: 0, total: 3, name: 'a.pdf' },
				{ phase: 'item', index: 1, total: 3, name: 'b.pdf' },
				{ phase: 'item', index: 2, total: 3, name: 'c.pdf' },
				{
					phase: 'done',
					total: 3,
					ok: 2,
					failures: [{ name: 'b.pdf', reason: expect.stringMatching(/^extractPdfText: /) }]
				}
			]);
			expect(await rows()).toHaveLength(2);
			expect(vi.mocked(console.error).mock.calls.some((c) => c[0] === '[pickAndUpload] failed for' && c[1] === b)).toBe(
				true
			);
		});

		it('a database failure in a batch is reported in plain words, without its statement', async () => {
			dialogAnswers.push([fixtureFile('d.pdf', await fixtures.doiPaper())]);
			failCalls((c) => (c.cmd === 'db_execute' ? 'database is locked' : null));
			await up.pickAndUpload({ folderId: null });
			expect(progress().at(-1)).toEqual({
				phase: 'done',
				total: 1,
				ok: 0,
				failures: [{ name: 'd.pdf', reason: DATABASE_FAILED }]
			});
		});

		it('a file over the limit is refused on its size without being read in', async () => {
			const big = fixtureFile('big.pdf', fixtures.oversized());
			const ok = fixtureFile('ok.pdf', await fixtures.doiPaper());
			dialogAnswers.push([big, ok]);
			await up.pickAndUpload({ folderId: null });
			expect(fileReads).toEqual([ok]);
			expect(progress().at(-1)).toEqual({
				phase: 'done',
				total: 2,
				ok: 1,
				failures: [{ name: 'big.pdf', reason: up.TOO_LARGE }]
			});
			expect(storedPdfs()).toHaveLength(1);
		});

		// A file of `size` bytes whose "%PDF-" starts at `at` (null: none); the rest is a hole.
		const pickedFile = (name: string, size: number, at: number | null) => {
			const path = join(dir, name);
			const head = Buffer.alloc(Math.min(size, 2048), 0x20);
			if (at !== null) head.write('%PDF-1.7', at, 'latin1');
			writeFileSync(path, head);
			truncateSync(path, size);
			return path;
		};

		it.each([
			['a header at byte 1,019', 4096, 1019, null],
			['a header at byte 1,020', 4096, 1020, up.NOT_A_PDF],
			['a picked file that is not a PDF', 9_300_000, null, up.NOT_A_PDF],
			['exactly 25 MiB', 26_214_400, 0, null],
			['one byte over 25 MiB', 26_214_401, 0, up.TOO_LARGE]
		])('%s: only its first kilobyte is read before it is taken or refused', async (name, size, at, refused) => {
			const path = pickedFile(`${name}.pdf`, size, at);
			const read = up.readPicked(path);
			if (refused) {
				await expect(read).rejects.toThrow(refused);
				expect(fileReads).toEqual([]);
			} else {
				expect((await read).length).toBe(size);
				expect(fileReads).toEqual([path]);
			}
			// Over the limit is known from its size alone.
			expect(rangeReads).toEqual(refused === up.TOO_LARGE ? [] : [[path, 0, up.HEADER_WINDOW]]);
		});

		it('one chosen path counts as a list of one; a batch without failures has the plain done event', async () => {
			dialogAnswers.push(fixtureFile('one.pdf', await fixtures.doiPaper()));
			expect(await up.pickAndUpload({})).not.toBeNull();
			expect(progress()).toEqual([
				{ phase: 'start', total: 1, names: ['one.pdf'] },
				{ phase: 'item', index: 0, total: 1, name: 'one.pdf' },
				{ phase: 'done', total: 1, ok: 1 }
			]);
		});

		it('every file failing returns null', async () => {
			dialogAnswers.push([fixtureFile('bad.pdf', fixtures.corrupt())]);
			expect(await up.pickAndUpload({ folderId: null })).toBeNull();
		});

		it('a folder that no longer exists sends the papers to the top level', async () => {
			dialogAnswers.push([fixtureFile('g.pdf', await fixtures.doiPaper())]);
			const r = await up.pickAndUpload({ folderId: 'gone' });
			expect((await rowOf(r!.paperId))?.folder_id).toBeNull();
		});
	});

	describe('global file drop', () => {
		let remove: () => void;
		const invalidate = vi.fn(async () => {});
		const file = async (name: string, bytes: Uint8Array | Promise<Uint8Array>) =>
			new File([(await bytes) as BlobPart], name);
		const drag = (type: string, opts: { files?: File[]; types?: string[]; relatedTarget?: unknown } = {}) => {
			const e = new Event(type, { cancelable: true });
			const files = opts.files ?? [];
			Object.defineProperty(e, 'dataTransfer', {
				value: { types: opts.types ?? (files.length ? ['Files'] : []), files }
			});
			Object.defineProperty(e, 'relatedTarget', { value: opts.relatedTarget ?? null });
			win.dispatchEvent(e);
			return e;
		};
		beforeEach(() => {
			invalidate.mockClear();
			remove = installGlobalFileDrop({ invalidateAll: invalidate });
		});
		afterEach(() => remove());

		it('a drag with files is accepted and announced; another drag is left alone', () => {
			expect(drag('dragover', { types: ['Files'] }).defaultPrevented).toBe(true);
			expect(drag('dragover', { types: ['text/plain'] }).defaultPrevented).toBe(false);
			expect(seen.map((s) => s.type)).toEqual(['lumora:file-drag-over']);
		});

		it('leaving the window, ending the drag and 300 ms without a drag-over each clear the overlay', () => {
			vi.useFakeTimers();
			try {
				drag('dragleave', { relatedTarget: {} });
				expect(seen).toEqual([]);
				drag('dragleave');
				drag('dragend');
				drag('dragover', { types: ['Files'] });
				vi.advanceTimersByTime(DRAG_IDLE_MS - 1);
				drag('dragover', { types: ['Files'] });
				vi.advanceTimersByTime(DRAG_IDLE_MS - 1);
				expect(seen.map((s) => s.type)).toEqual([
					'lumora:file-drag-leave',
					'lumora:file-drag-leave',
					'lumora:file-drag-over',
					'lumora:file-drag-over'
				]);
				vi.advanceTimersByTime(1);
				expect(seen.at(-1)?.type).toBe('lumora:file-drag-leave');
			} finally {
				vi.useRealTimers();
			}
		});

		it('a drop of Notes.txt imports nothing and sends no progress, but never lets the file replace the page', async () => {
			const e = drag('drop', { files: [await file('Notes.txt', new TextEncoder().encode('x'))] });
			expect(e.defaultPrevented).toBe(true);
			await new Promise((r) => setTimeout(r, 50));
			expect(seen.map((s) => s.type)).toEqual(['lumora:file-drag-leave']);
			expect(calls).toEqual([]);
		});

		it('a drop of A.PDF and b.txt imports only A.PDF, in a batch of one, then reloads', async () => {
			const done = waitForDone();
			drag('drop', { files: [await file('A.PDF', fixtures.doiPaper()), await file('b.txt', new Uint8Array([1]))] });
			await done;
			expect(progress()).toEqual([
				{ phase: 'start', total: 1, names: ['A.PDF'] },
				{ phase: 'item', index: 0, total: 1, name: 'A.PDF' },
				{ phase: 'done', total: 1, ok: 1 }
			]);
			expect(seen[0].type).toBe('lumora:file-drag-leave');
			expect(invalidate).toHaveBeenCalledTimes(1);
		});

		it.each([
			['missing', undefined, null],
			['root', 'root', null],
			['an existing folder', 'f-2', 'f-2'],
			['a folder that no longer exists', 'f-gone', null]
		])('library folder %s', async (_why, cwd, want) => {
			await host.invoke('db_execute', {
				sql: `insert into folder (id, user_id, name) values ('f-2', 'local-default', 'F')`,
				params: []
			});
			if (cwd !== undefined) store.set('lumora:library-cwd', cwd);
			const done = waitForDone();
			drag('drop', { files: [await file('p.pdf', fixtures.doiPaper())] });
			await done;
			expect((await rows()).map((r) => r[1])).toEqual([want]);
		});

		it('refused and corrupt files are counted as failed, with their reasons, and no reload follows', async () => {
			const done = waitForDone();
			drag('drop', {
				files: [
					await file('big.pdf', fixtures.oversized()),
					await file('fake.pdf', new TextEncoder().encode('hello')),
					await file('bad.pdf', fixtures.corrupt())
				]
			});
			await done;
			expect(progress().at(-1)).toEqual({
				phase: 'done',
				total: 3,
				ok: 0,
				failures: [
					{ name: 'big.pdf', reason: up.TOO_LARGE },
					{ name: 'fake.pdf', reason: up.NOT_A_PDF },
					{ name: 'bad.pdf', reason: expect.stringMatching(/^extractPdfText: /) }
				]
			});
			expect(storedPdfs()).toEqual([]);
			expect(invalidate).not.toHaveBeenCalled();
			expect(
				vi
					.mocked(console.error)
					.mock.calls.filter((c) => c[0] === '[global-drop] upload failed for')
					.map((c) => c[1])
			).toEqual(['big.pdf', 'fake.pdf', 'bad.pdf']);
		});

		it('the removal function takes the listeners away', () => {
			remove();
			expect(drag('dragover', { types: ['Files'] }).defaultPrevented).toBe(false);
			expect(seen).toEqual([]);
			remove = () => {};
		});
	});

	describe('small rules', () => {
		it.each([
			['/home/u/Documents/a.pdf', 'a.pdf'],
			['C:\\Users\\u\\b.pdf', 'b.pdf'],
			['mixed/dir\\c.pdf', 'c.pdf'],
			['plain.pdf', 'plain.pdf'],
			['dir/', '']
		])('fileBaseName(%j) = %j', (path, want) => {
			expect(up.fileBaseName(path)).toBe(want);
		});

		it.each([
			[{ doi: '10.1/x', arxivId: '2101.00001' }, '10.1/x'],
			[{ doi: null, arxivId: '2101.00001' }, 'arXiv:2101.00001'],
			[{ doi: '', arxivId: null }, null]
		])('doi column of %j', (record, want) => {
			expect(up.doiValue(record)).toBe(want);
		});

		it('a header a few bytes into the file still counts', () => {
			expect(up.intakeProblem(10, new TextEncoder().encode('\n\n%PDF-1.4'))).toBeNull();
			expect(up.intakeProblem(10, new TextEncoder().encode(' '.repeat(1020) + '%PDF-'))).toBe(up.NOT_A_PDF);
		});
	});
});
