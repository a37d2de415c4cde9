// @vitest-environment node
// A paper's kept text against the real host's file store: one extraction shared by concurrent callers,
// kept per stored file (size and modification time), a replaced or dropped file extracted again, a
// failure not kept, and the import's text taken as it is.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, stdioHostPath, type StdioHost } from '../support/host';
import { calls, resetCalls, useHost } from '../support/core-mock';
import { serveAssets } from '../support/asset-fetch';

vi.mock('$lib/shell/core', () => import('../support/core-mock'));

const { dropPaperText, keepPaperText, paperText, paperTextById } = await import('$lib/data/paper-text');

// A stand-in extractor: the "text" is the file's bytes as Latin-1, so a replaced file reads differently.
let extracted = 0;
let gate: Promise<void> = Promise.resolve();
async function extract(bytes: Uint8Array): Promise<string> {
	extracted++;
	await gate;
	return new TextDecoder('latin1').decode(bytes);
}

describe.skipIf(!stdioHostPath())('kept paper text', () => {
	let host: StdioHost;
	let key = '';
	let file = '';
	const ID = 'paper-1';
	let fetched: string[] = [];

	beforeAll(async () => {
		host = await startHost();
		useHost(host);
	});
	afterAll(async () => {
		useHost(null);
		await host?.close();
	});
	beforeEach(async () => {
		[, key] = await host.invoke<[string, string]>('paper_store', { bytes: [...Buffer.from('%PDF-first')] });
		file = join(host.dataDir, key);
		fetched = serveAssets().fetched;
		extracted = 0;
		gate = Promise.resolve();
		resetCalls();
	});
	afterEach(() => {
		dropPaperText(ID);
		vi.unstubAllGlobals();
	});

	it('concurrent callers share one extraction; later ones take the kept text without reading the file', async () => {
		let open!: () => void;
		gate = new Promise((r) => (open = r));
		const a = paperText(ID, key, extract);
		const b = paperText(ID, key, extract);
		await new Promise((r) => setTimeout(r, 20));
		open();
		expect(await Promise.all([a, b])).toEqual(['%PDF-first', '%PDF-first']);
		expect(extracted).toBe(1);
		expect(fetched).toHaveLength(1);

		resetCalls();
		expect(await paperText(ID, key, extract)).toBe('%PDF-first');
		expect(extracted).toBe(1);
		expect(fetched).toHaveLength(1);
		// Only the file's stat crosses the bridge, never its bytes.
		expect(calls.map((c) => c.cmd)).toEqual(['paper_stat']);
	});

	it.each([
		{
			name: 'another size',
			replace: () => writeFileSync(file, '%PDF-second, longer'),
			want: '%PDF-second, longer'
		},
		{
			name: 'the same size, written later',
			replace: () => {
				const before = statSync(file);
				writeFileSync(file, '%PDF-other');
				utimesSync(file, before.atime, new Date(before.mtimeMs + 5000));
			},
			want: '%PDF-other'
		}
	])('a file replaced with $name is extracted again', async ({ replace, want }) => {
		expect(await paperText(ID, key, extract)).toBe('%PDF-first');
		replace();
		expect(await paperText(ID, key, extract)).toBe(want);
		expect(extracted).toBe(2);
		// The new text is the one kept now.
		expect(await paperText(ID, key, extract)).toBe(want);
		expect(extracted).toBe(2);
	});

	it('a dropped paper is extracted again, even from the very same file', async () => {
		await paperText(ID, key, extract);
		dropPaperText(ID);
		await paperText(ID, key, extract);
		expect(extracted).toBe(2);
	});

	it('an extraction dropped while under way still answers its caller, and is not kept', async () => {
		let open!: () => void;
		gate = new Promise((r) => (open = r));
		const running = paperText(ID, key, extract);
		await new Promise((r) => setTimeout(r, 20));
		dropPaperText(ID);
		open();
		expect(await running).toBe('%PDF-first');
		gate = Promise.resolve();
		await paperText(ID, key, extract);
		expect(extracted).toBe(2);
	});

	it('a failed extraction is not kept: the next caller tries again', async () => {
		const failing = vi.fn(async () => {
			throw new Error('Invalid PDF structure');
		});
		await expect(paperText(ID, key, failing)).rejects.toThrow('Invalid PDF structure');
		expect(await paperText(ID, key, extract)).toBe('%PDF-first');
		expect(failing).toHaveBeenCalledTimes(1);
		expect(extracted).toBe(1);
	});

	it('text kept from the bytes in hand is used as it is, for that file only', async () => {
		await keepPaperText(ID, key, 'text of the import');
		expect(await paperText(ID, key, extract)).toBe('text of the import');
		expect(extracted).toBe(0);
		expect(fetched).toEqual([]);
		writeFileSync(file, '%PDF-replaced');
		expect(await paperText(ID, key, extract)).toBe('%PDF-replaced');
	});

	it.each([
		{ name: 'no PDF', pdfUrl: null, error: 'Paper has no PDF' },
		{ name: 'a missing stored file', pdfUrl: 'papers/none.pdf', error: /^read ".*none\.pdf": / },
		{ name: 'a protocol-relative path', pdfUrl: '//evil.example/x.pdf', error: 'Paper PDF is not a built-in asset' }
	])('$name fails as reading it would, with nothing extracted', async ({ pdfUrl, error }) => {
		vi.stubGlobal('location', new URL('lumora://localhost/app'));
		await expect(paperText(ID, pdfUrl, extract)).rejects.toThrow(error);
		expect(extracted).toBe(0);
		expect(fetched).toEqual([]);
	});

	it("by id: the local user's paper row names the file; an unknown or another user's paper fails", async () => {
		const exec = (sql: string, params: unknown[]) => host.invoke('db_execute', { sql, params });
		await exec("insert into user (id, name, email) values ('other', 'O', 'o@example.org') on conflict do nothing", []);
		await exec('insert or replace into paper (id, user_id, title, pdf_url) values (?, ?, ?, ?)', [
			ID,
			'local-default',
			'T',
			key
		]);
		await exec('insert or replace into paper (id, user_id, title, pdf_url) values (?, ?, ?, ?)', [
			'theirs',
			'other',
			'T',
			key
		]);
		expect(await paperTextById(ID, extract)).toBe('%PDF-first');
		expect(await paperText(ID, key, extract)).toBe('%PDF-first');
		expect(extracted).toBe(1);
		await expect(paperTextById('theirs', extract)).rejects.toThrow('Paper not found');
		await expect(paperTextById('nope', extract)).rejects.toThrow('Paper not found');
		expect(extracted).toBe(1);
	});

	it('a built-in asset is fetched from the app origin once, then kept', async () => {
		vi.stubGlobal('location', new URL('lumora://localhost/app/papers/x/reader'));
		const seen: string[] = [];
		vi.stubGlobal('fetch', async (url: string) => {
			seen.push(url);
			return new Response('%PDF-sample');
		});
		expect(await paperText(ID, '/papers/sample.pdf', extract)).toBe('%PDF-sample');
		expect(await paperText(ID, '/papers/sample.pdf', extract)).toBe('%PDF-sample');
		expect(seen).toEqual(['lumora://localhost/papers/sample.pdf']);
		expect(calls).toEqual([]);
	});
});
