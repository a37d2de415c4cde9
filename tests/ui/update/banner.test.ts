// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import UpdateBanner from '$lib/update/UpdateBanner.svelte';
import type { UpdateState, UpdateStatus } from '$lib/update/update';

afterEach(cleanup);

const state = (status: UpdateStatus, version: string | null = null): UpdateState => ({ status, version, error: null });
const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

describe('update banner', () => {
	it.each([
		{ s: state('available', '0.1.8'), button: true, want: 'Update available (0.1.8) Restart to install →' },
		{ s: state('available'), button: true, want: 'Update available Restart to install →' },
		{ s: state('downloading', '0.1.8'), button: false, want: 'Downloading update…' },
		{ s: state('idle'), button: false, want: null },
		{ s: state('checking'), button: false, want: null },
		{ s: state('ready', '0.1.8'), button: false, want: null },
		{ s: { status: 'error', version: '0.1.8', error: 'offline' } as UpdateState, button: false, want: null }
	])('$s.status with version $s.version', async ({ s, button, want }) => {
		const oninstall = vi.fn();
		const { container } = render(UpdateBanner, { props: { state: s, oninstall } });
		const banner = container.querySelector('.update-banner');
		expect(text(banner)).toBe(want);
		expect(banner?.tagName === 'BUTTON').toBe(button);
		if (banner) await fireEvent.click(banner);
		expect(oninstall).toHaveBeenCalledTimes(button ? 1 : 0);
	});
});
