import { afterEach, describe, expect, it, vi } from 'vitest';

const opened: string[] = [];
let failing = false;
vi.mock('$lib/shell/opener', () => ({
	openUrl: async (url: string) => {
		if (failing) throw 'cannot record the link';
		opened.push(url);
	}
}));

const { openExternal } = await import('$lib/discover/open');

afterEach(() => {
	opened.length = 0;
	failing = false;
	vi.restoreAllMocks();
});

describe('opening outside links', () => {
	it.each([
		['https://doi.org/10.1%2Fx', true],
		['http://127.0.0.1:47807/10.1%2Fx', true],
		['javascript:alert(1)', false],
		['file:///etc/passwd', false],
		['lumora://localhost/app', false],
		['not a url', false]
	])('%s goes to the shell: %s', async (url, goes) => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		await openExternal(url);
		expect(opened).toEqual(goes ? [url] : []);
		expect(warn).toHaveBeenCalledTimes(goes ? 0 : 1);
	});

	it('a failing shell open is logged, and nothing opens in the window', async () => {
		failing = true;
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const open = vi.fn();
		vi.stubGlobal('window', { open });
		await openExternal('https://example.org/');
		expect(warn).toHaveBeenCalledWith('[discover] shell.open failed', 'cannot record the link');
		expect(open).not.toHaveBeenCalled();
		vi.unstubAllGlobals();
	});
});
