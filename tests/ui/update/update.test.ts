import { beforeEach, describe, expect, it, vi } from 'vitest';

const check = vi.fn();
const relaunch = vi.fn();
vi.mock('$lib/shell/updater', () => ({ check: () => check() }));
vi.mock('$lib/shell/process', () => ({ relaunch: () => relaunch() }));

async function fresh() {
	vi.resetModules();
	return import('$lib/update/update');
}

beforeEach(() => {
	check.mockReset();
	relaunch.mockReset();
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});

function record(store: { subscribe(fn: (v: { status: string }) => void): () => void }) {
	const seen: string[] = [];
	store.subscribe((v) => seen.push(v.status));
	return seen;
}

describe('checking', () => {
	it.each([
		{ name: 'no update', answer: () => Promise.resolve(null), seen: ['idle', 'checking', 'idle'], version: null },
		{
			name: 'an update',
			answer: () => Promise.resolve({ version: '0.1.8', downloadAndInstall: vi.fn() }),
			seen: ['idle', 'checking', 'available'],
			version: '0.1.8'
		},
		{
			name: 'a failure',
			answer: () => Promise.reject(new Error('offline')),
			seen: ['idle', 'checking', 'error'],
			version: null
		}
	])('$name', async ({ answer, seen, version }) => {
		const u = await fresh();
		check.mockImplementation(answer);
		const statuses = record(u.updateStatus);
		await u.checkForUpdate();
		expect(statuses).toEqual(seen);
		expect(u.updateStatus.value.version).toBe(version);
	});

	it('logs a failed check and keeps its message', async () => {
		const u = await fresh();
		check.mockRejectedValue(new Error('offline'));
		await u.checkForUpdate();
		expect(console.warn).toHaveBeenCalledWith('[updater] check failed', expect.any(Error));
		expect(u.updateStatus.value.error).toBe('offline');
	});

	it('calls a late subscriber at once with the current value', async () => {
		const u = await fresh();
		check.mockResolvedValue({ version: '0.1.8', downloadAndInstall: vi.fn() });
		await u.checkForUpdate();
		const fn = vi.fn();
		const off = u.updateStatus.subscribe(fn);
		expect(fn).toHaveBeenCalledWith({ status: 'available', version: '0.1.8', error: null });
		off();
	});
});

describe('scheduling', () => {
	it('checks once, four seconds after the first request, however often the frame mounts', async () => {
		vi.useFakeTimers();
		try {
			const u = await fresh();
			check.mockResolvedValue(null);
			u.scheduleUpdateCheck();
			await vi.advanceTimersByTimeAsync(3999);
			expect(check).not.toHaveBeenCalled();
			u.scheduleUpdateCheck();
			await vi.advanceTimersByTimeAsync(10_000);
			expect(check).toHaveBeenCalledOnce();
		} finally {
			vi.useRealTimers();
		}
	});
});

describe('installing', () => {
	it('downloads, marks ready and restarts', async () => {
		const u = await fresh();
		const downloadAndInstall = vi.fn().mockResolvedValue(undefined);
		check.mockResolvedValue({ version: '0.1.8', downloadAndInstall });
		await u.checkForUpdate();
		const statuses = record(u.updateStatus);
		await u.installUpdate();
		expect(statuses).toEqual(['available', 'downloading', 'ready']);
		expect(relaunch).toHaveBeenCalledOnce();
	});

	it('a failed install ends in error, and is not offered again', async () => {
		const u = await fresh();
		const downloadAndInstall = vi.fn().mockRejectedValue(new Error('bad signature'));
		check.mockResolvedValue({ version: '0.1.8', downloadAndInstall });
		await u.checkForUpdate();
		await u.installUpdate();
		expect(u.updateStatus.value).toMatchObject({ status: 'error', error: 'bad signature' });
		expect(console.warn).toHaveBeenCalledWith('[updater] install failed', expect.any(Error));
		await u.installUpdate();
		expect(downloadAndInstall).toHaveBeenCalledOnce();
	});

	it('does nothing without a found update', async () => {
		const u = await fresh();
		const statuses = record(u.updateStatus);
		await u.installUpdate();
		expect(statuses).toEqual(['idle']);
	});
});
