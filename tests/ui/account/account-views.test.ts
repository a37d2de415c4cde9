// @vitest-environment jsdom
// The account wiring of the app layout, the sidebar's account block and the account page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';

const { AccountState, wireAccount, SidebarFooter, AccountPage } = await import('$lib/account');
const telemetry = await import('$lib/telemetry/telemetry');
type Profile = import('$lib/account').AccountProfile | null;

// A profile look-up whose answers the test releases in any order.
function lookups() {
	const pending: ((me: Profile) => void)[] = [];
	return {
		pending,
		fetchMe: vi.fn(() => new Promise<Profile>((r) => pending.push(r))),
		async answer(i: number, me: Profile) {
			pending[i](me);
			await Promise.resolve();
			await Promise.resolve();
		}
	};
}

let token: string | null;
let stopped: number;
let install: () => Promise<() => void>;

function wire(l = lookups()) {
	const state = new AccountState();
	const unwire = wireAccount(state, {
		getToken: () => token,
		fetchMe: l.fetchMe,
		installDeepLinkHandler: () => install()
	});
	return { state, unwire, l };
}

const authChanged = () => window.dispatchEvent(new Event('lumora:auth-changed'));
function setVisibility(v: 'visible' | 'hidden') {
	Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
	document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
	localStorage.clear();
	token = null;
	stopped = 0;
	install = () => Promise.resolve(() => void stopped++);
});
afterEach(() => {
	cleanup();
	vi.restoreAllMocks();
});

describe('account wiring', () => {
	it('signed out: no look-up at start, on focus or when the page shows again', () => {
		const { state, l, unwire } = wire();
		window.dispatchEvent(new Event('focus'));
		setVisibility('visible');
		expect(state.desktopSignedIn).toBe(false);
		expect(l.fetchMe).not.toHaveBeenCalled();
		unwire();
	});

	it('signed in: one look-up at start, one per focus, one per return to visible', async () => {
		token = 't';
		const { state, l, unwire } = wire();
		expect(state.desktopSignedIn).toBe(true);
		expect(l.fetchMe).toHaveBeenCalledTimes(1);
		await l.answer(0, { email: 'a@b' });
		expect(state.desktopMe).toEqual({ email: 'a@b' });
		window.dispatchEvent(new Event('focus'));
		expect(l.fetchMe).toHaveBeenCalledTimes(2);
		setVisibility('hidden');
		expect(l.fetchMe).toHaveBeenCalledTimes(2);
		setVisibility('visible');
		expect(l.fetchMe).toHaveBeenCalledTimes(3);
		unwire();
	});

	it('an older answer arriving after a newer one is dropped', async () => {
		token = 't';
		const { state, l, unwire } = wire();
		window.dispatchEvent(new Event('focus'));
		await l.answer(1, { email: 'new@b' });
		await l.answer(0, { email: 'old@b' });
		expect(state.desktopMe).toEqual({ email: 'new@b' });
		unwire();
	});

	it('sign-out clears the profile at once, and a look-up still in flight cannot bring it back', async () => {
		token = 't';
		const { state, l, unwire } = wire();
		token = null;
		authChanged();
		expect(state.desktopSignedIn).toBe(false);
		expect(state.desktopMe).toBeNull();
		await l.answer(0, { email: 'gone@b' });
		expect(state.desktopMe).toBeNull();
		unwire();
	});

	it('a sign-in looks the profile up', async () => {
		const { state, l, unwire } = wire();
		token = 't';
		authChanged();
		expect(state.desktopSignedIn).toBe(true);
		await l.answer(0, { email: 'in@b' });
		expect(state.desktopMe).toEqual({ email: 'in@b' });
		unwire();
	});

	it('unmounting removes the listeners and ends the deep-link subscription, also one that arrives late', async () => {
		token = 't';
		const first = wire();
		await Promise.resolve();
		first.unwire();
		expect(stopped).toBe(1);
		window.dispatchEvent(new Event('focus'));
		authChanged();
		expect(first.l.fetchMe).toHaveBeenCalledTimes(1);

		let resolve!: (stop: () => void) => void;
		install = () => new Promise((r) => (resolve = r));
		const second = wire();
		second.unwire();
		resolve(() => void stopped++);
		await Promise.resolve();
		expect(stopped).toBe(2);
	});

	it('a deep-link handler that cannot subscribe is warned about, nothing else', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		install = () => Promise.reject(new Error('no events'));
		const { unwire } = wire();
		await new Promise((r) => setTimeout(r, 0));
		expect(warn).toHaveBeenCalledWith('[deep-link] not listening for links', expect.any(Error));
		unwire();
	});
});

describe('sidebar account block', () => {
	it.each([
		{ name: 'signed out', props: { desktopSignedIn: false }, text: 'Sign in for full features', tag: 'BUTTON' },
		{
			name: 'signed in, profile unknown',
			props: { desktopSignedIn: true, desktopMe: null },
			text: 'Account',
			tag: 'A'
		},
		{
			name: 'signed in, no e-mail',
			props: { desktopSignedIn: true, desktopMe: { name: 'Ada' } },
			text: 'Account',
			tag: 'A'
		},
		{
			name: 'signed in, empty e-mail',
			props: { desktopSignedIn: true, desktopMe: { email: '' } },
			text: 'Account',
			tag: 'A'
		},
		{
			name: 'signed in',
			props: { desktopSignedIn: true, desktopMe: { email: 'ada@lumora.example' } },
			text: 'ada@lumora.example',
			tag: 'A'
		}
	])('$name', ({ props, text, tag }) => {
		const { container } = render(SidebarFooter, { props });
		const el = container.querySelector('.sidebar-footer > *') as HTMLElement;
		expect(el.tagName).toBe(tag);
		expect(el.textContent?.trim()).toBe(text);
		if (tag === 'A') expect(el.getAttribute('href')).toBe('/app/account');
	});

	it('the link is marked while the account page is shown; the button starts a sign-in', async () => {
		const onDesktopSignIn = vi.fn(() => Promise.reject(new Error('no browser')));
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const out = render(SidebarFooter, { props: { desktopSignedIn: true, isAccountActive: true } });
		expect(out.container.querySelector('a.account-link.active .me-email')).not.toBeNull();
		cleanup();
		const { container } = render(SidebarFooter, { props: { onDesktopSignIn } });
		await fireEvent.click(container.querySelector('button.signin-hint')!);
		expect(onDesktopSignIn).toHaveBeenCalledTimes(1);
		await new Promise((r) => setTimeout(r, 0));
		expect(warn).toHaveBeenCalled();
	});
});

describe('account page', () => {
	const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim();
	const rows = (c: HTMLElement) =>
		[...c.querySelectorAll('dt')].map((dt) => [text(dt), dt.nextElementSibling?.textContent]);
	const headings = (c: HTMLElement) => [...c.querySelectorAll('.card h2')].map(text);

	it.each([
		{
			name: 'a full profile',
			me: { email: 'ada@lumora.example', name: 'Ada' },
			want: [
				['Email', 'ada@lumora.example'],
				['Name', 'Ada']
			]
		},
		{
			name: 'no name',
			me: { email: 'ada@lumora.example' },
			want: [
				['Email', 'ada@lumora.example'],
				['Name', '—']
			]
		},
		{
			name: 'a null name',
			me: { email: 'ada@lumora.example', name: null },
			want: [
				['Email', 'ada@lumora.example'],
				['Name', '—']
			]
		},
		{
			name: 'an empty name',
			me: { email: 'ada@lumora.example', name: '' },
			want: [
				['Email', 'ada@lumora.example'],
				['Name', '']
			]
		}
	])('profile rows with $name', ({ me, want }) => {
		const { container } = render(AccountPage, { props: { me, signedIn: true } });
		expect(rows(container)).toEqual(want);
		expect(headings(container)).toEqual(['Profile', 'Privacy', 'Sign out']);
	});

	it('the privacy and sign-out texts', () => {
		const { container } = render(AccountPage, { props: { me: { email: 'a@b' }, signedIn: true } });
		expect(text(container.querySelector('.privacy p'))).toBe(
			'Lumora sends a small stream of anonymous usage events — e.g. "a paper was opened," "Ask was used" — to help us ' +
				'understand which features matter. Your PDFs, highlights, notes, and document titles never leave your computer. ' +
				'Identity is hashed before storage. You can stop the stream at any time.'
		);
		expect(text(container.querySelector('.privacy strong'))).toBe(
			'Your PDFs, highlights, notes, and document titles never leave your computer.'
		);
		expect(text(container.querySelector('.privacy label'))).toBe('Help improve Lumora (send anonymous usage)');
		expect(text(container.querySelector('.signout p'))).toBe(
			'Signing out clears your auth token from this device. Your local papers and annotations stay where they are.'
		);
		expect(text(container.querySelector('.help'))).toBe('Need help? Email support@lumora.example.');
		expect(container.querySelector('.help a')?.getAttribute('href')).toBe('mailto:support@lumora.example');
		expect(document.title).toBe('Account — Lumora');
	});

	it('signed out: one sign-in card whose button starts the sign-in', async () => {
		const onSignIn = vi.fn(() => Promise.resolve());
		const { container } = render(AccountPage, { props: { me: null, signedIn: false, onSignIn } });
		expect(headings(container)).toEqual(['Sign in']);
		expect(text(container.querySelector('.signin p'))).toMatch(
			/^The desktop app stores papers and annotations locally\. /
		);
		await fireEvent.click(container.querySelector('.signin button')!);
		expect(onSignIn).toHaveBeenCalledTimes(1);
	});

	it('a stored token whose profile could not be looked up still offers sign-out', () => {
		const { container } = render(AccountPage, { props: { me: null, signedIn: true } });
		expect(headings(container)).toEqual(['Profile', 'Privacy', 'Sign out']);
		expect(rows(container)).toEqual([
			['Email', '—'],
			['Name', '—']
		]);
	});

	it('sign-out removes the token and announces it', async () => {
		localStorage.setItem('lumora:auth-token', 't');
		const seen = vi.fn();
		window.addEventListener('lumora:auth-changed', seen);
		const { container } = render(AccountPage, { props: { me: { email: 'a@b' }, signedIn: true } });
		await fireEvent.click(container.querySelector('.signout button')!);
		expect(localStorage.getItem('lumora:auth-token')).toBeNull();
		expect(seen).toHaveBeenCalledTimes(1);
		window.removeEventListener('lumora:auth-changed', seen);
	});

	it('telemetry off then on again leaves one queued event and no opt-out', async () => {
		telemetry.track('paper.opened', { is_sample: true });
		const { container } = render(AccountPage, { props: { me: { email: 'a@b' }, signedIn: true } });
		const box = container.querySelector('.privacy input') as HTMLInputElement;
		expect(box.checked).toBe(true);
		box.checked = false;
		await fireEvent.change(box);
		expect(localStorage.getItem('lumora.telemetry.optout')).toBe('true');
		expect(localStorage.getItem('lumora.telemetry.queue')).toBeNull();
		box.checked = true;
		await fireEvent.change(box);
		expect(localStorage.getItem('lumora.telemetry.optout')).toBeNull();
		expect(JSON.parse(localStorage.getItem('lumora.telemetry.queue')!).map((e: { event: string }) => e.event)).toEqual([
			'settings.telemetry_enabled'
		]);
	});

	it('the switch shows a stored opt-out', () => {
		localStorage.setItem('lumora.telemetry.optout', 'true');
		const { container } = render(AccountPage, { props: { me: { email: 'a@b' }, signedIn: true } });
		flushSync();
		expect((container.querySelector('.privacy input') as HTMLInputElement).checked).toBe(false);
	});

	it('the support address opens through the shell, not as a navigation', async () => {
		const onOpenMail = vi.fn(() => Promise.resolve());
		const { container } = render(AccountPage, { props: { me: null, onOpenMail } });
		const link = container.querySelector('.help a')!;
		const click = new MouseEvent('click', { bubbles: true, cancelable: true });
		link.dispatchEvent(click);
		expect(click.defaultPrevented).toBe(true);
		expect(onOpenMail).toHaveBeenCalledWith('mailto:support@lumora.example');
	});
});
