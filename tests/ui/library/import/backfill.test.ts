// @vitest-environment node
// Cover back-fill against the real host's file store: the per-run cap, the failed list and the
// extractor's version marker.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, stdioHostPath, type StdioHost } from '../../support/host';
import { calls, failCalls, resetCalls, useHost } from '../../support/core-mock';

vi.mock('$lib/shell/core', () => import('../../support/core-mock'));

const { backfillCovers, coverExtractorVersion } = await import('$lib/library/import/backfill');
const { COVER_BACKFILL_FAILED_KEY: FAILED, COVER_EXTRACTOR_VERSION_KEY: VERSION } = await import('$lib/shell');

const store = new Map<string, string>();
const localStorageStub = {
	getItem: (k: string) => store.get(k) ?? null,
	setItem: (k: string, v: string) => void store.set(k, String(v)),
	removeItem: (k: string) => void store.delete(k)
};

const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const papers = (count: number, from = 0) =>
	Array.from({ length: count }, (_, i) => ({ id: id(from + i), pdfUrl: `papers/${id(from + i)}.pdf` }));

let host: StdioHost;
const coverFile = (paperId: string) => join(host.dataDir, 'covers', `${paperId}.png`);
const loaded: string[] = [];
const loader = async (url: string) => {
	loaded.push(url);
	return new Uint8Array([1]);
};
const extract = vi.fn(async () => ({ bytes: PNG, kind: 'page' as const }));

describe.skipIf(!stdioHostPath())('cover back-fill', () => {
	beforeAll(async () => {
		vi.stubGlobal('localStorage', localStorageStub);
		host = await startHost();
		useHost(host);
	});
	afterAll(async () => {
		useHost(null);
		vi.unstubAllGlobals();
		await host?.close();
	});
	beforeEach(async () => {
		store.clear();
		store.set(VERSION, coverExtractorVersion);
		loaded.length = 0;
		extract.mockClear();
		failCalls(null);
		resetCalls();
		for (let n = 0; n < 200; n++) await host.invoke('paper_delete_file', { key: `papers/${id(n)}.pdf` });
	});

	it('60 papers without covers: the first 50 in list order, then the remaining 10', async () => {
		const list = papers(60);
		expect(await backfillCovers(list, loader, { extract })).toEqual({ tried: 50, ok: 50 });
		expect(loaded).toEqual(list.slice(0, 50).map((p) => p.pdfUrl));
		expect(readFileSync(coverFile(id(0)))).toEqual(Buffer.from(PNG));
		loaded.length = 0;
		expect(await backfillCovers(list, loader, { extract })).toEqual({ tried: 10, ok: 10 });
		expect(loaded).toEqual(list.slice(50).map((p) => p.pdfUrl));
		expect(await backfillCovers(list, loader, { extract })).toEqual({ tried: 0, ok: 0 });
	});

	it('a stale marker redoes every paper with a PDF (up to 50), empties the failed list, then stores the marker', async () => {
		const list = [...papers(3), { id: id(90), pdfUrl: null }];
		await backfillCovers(list, loader, { extract });
		store.set(VERSION, 'v6-old');
		store.set(FAILED, JSON.stringify([id(1)]));
		resetCalls();
		loaded.length = 0;
		expect(await backfillCovers(list, loader, { extract })).toEqual({ tried: 3, ok: 3 });
		expect(calls.filter((c) => c.cmd === 'paper_cover_path')).toEqual([]);
		expect(store.get(VERSION)).toBe(coverExtractorVersion);
		expect(store.has(FAILED)).toBe(false);
	});

	it('a missing marker counts as changed; the marker is stored also when the cap ends the run', async () => {
		store.delete(VERSION);
		expect(await backfillCovers(papers(55), loader, { extract })).toEqual({ tried: 50, ok: 50 });
		expect(store.get(VERSION)).toBe(coverExtractorVersion);
		// Only missing covers from now on.
		expect(await backfillCovers(papers(55), loader, { extract })).toEqual({ tried: 5, ok: 5 });
	});

	it('no cover and errors put the paper on the failed list, which later runs skip', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const list = papers(4, 100);
		const byUrl = async (bytes: Uint8Array) => (bytes[0] === 2 ? null : { bytes: PNG, kind: 'figure' as const });
		const mixed = async (url: string) => {
			if (url === list[2].pdfUrl) throw new Error('gone');
			return new Uint8Array([url === list[1].pdfUrl ? 2 : 1]);
		};
		failCalls((c) => (c.cmd === 'paper_store_cover' && c.args.paperId === list[3].id ? 'write failed' : null));
		expect(await backfillCovers(list, mixed, { extract: byUrl })).toEqual({ tried: 4, ok: 1 });
		expect(JSON.parse(store.get(FAILED)!)).toEqual([list[1].id, list[2].id, list[3].id]);
		expect(warn).toHaveBeenCalledWith('[cover-backfill] failed for', list[2].id, 'gone');
		expect(warn).toHaveBeenCalledWith('[cover-backfill] failed for', list[3].id, 'write failed');
		failCalls(null);
		expect(await backfillCovers(list, mixed, { extract: byUrl })).toEqual({ tried: 0, ok: 0 });
		warn.mockRestore();
	});

	it.each([
		['not JSON', '{oops'],
		['not a list', '{"a":1}']
	])('a failed list that is %s counts as empty', async (_why, value) => {
		store.set(FAILED, value);
		expect(await backfillCovers(papers(2, 150), loader, { extract })).toEqual({ tried: 2, ok: 2 });
	});

	it('a paper without a PDF is passed over and not counted', async () => {
		expect(await backfillCovers([{ id: id(160), pdfUrl: null }, ...papers(1, 161)], loader, { extract })).toEqual({
			tried: 1,
			ok: 1
		});
		expect(existsSync(coverFile(id(160)))).toBe(false);
	});

	it('a failing cover look-up counts as no cover', async () => {
		failCalls((c) => (c.cmd === 'paper_cover_path' ? 'mkdir covers: denied' : null));
		expect(await backfillCovers(papers(1, 170), loader, { extract })).toEqual({ tried: 1, ok: 1 });
	});
});
