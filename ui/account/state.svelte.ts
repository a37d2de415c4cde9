// The account state the app layout shows: signed in (a token is stored) and the profile, kept current
// on sign-in changes, window focus and the page becoming visible again.
import { AUTH_CHANGED, getToken } from './token';
import { fetchMe, type AccountProfile } from './profile';
import { installDeepLinkHandler } from './signin';

export class AccountState {
	desktopSignedIn = $state(false);
	desktopMe: AccountProfile | null = $state(null);
}

export interface AccountWiringDeps {
	getToken: () => string | null;
	fetchMe: () => Promise<AccountProfile | null>;
	installDeepLinkHandler: () => Promise<() => void>;
}

const defaults: AccountWiringDeps = { getToken, fetchMe, installDeepLinkHandler };

/** Starts the wiring; the returned function removes the listeners and ends the deep-link subscription. */
export function wireAccount(state: AccountState, deps: AccountWiringDeps = defaults): () => void {
	let disposed = false;
	// Each look-up, and each sign-out, takes a new number: an answer counts only if none came after it,
	// so a slow answer never brings back an older profile or one from before a sign-out.
	let generation = 0;

	const refresh = () => {
		const mine = ++generation;
		void deps.fetchMe().then((me) => {
			if (!disposed && mine === generation) state.desktopMe = me;
		});
	};
	const readToken = () => {
		state.desktopSignedIn = !!deps.getToken();
	};

	const onAuthChanged = () => {
		readToken();
		if (state.desktopSignedIn) refresh();
		else {
			generation++;
			state.desktopMe = null;
		}
	};
	const onFocus = () => {
		if (state.desktopSignedIn) refresh();
	};
	const onVisibility = () => {
		if (document.visibilityState === 'visible' && state.desktopSignedIn) refresh();
	};

	readToken();
	if (state.desktopSignedIn) refresh();
	window.addEventListener(AUTH_CHANGED, onAuthChanged);
	window.addEventListener('focus', onFocus);
	document.addEventListener('visibilitychange', onVisibility);

	let unlisten: (() => void) | null = null;
	deps.installDeepLinkHandler().then(
		(stop) => {
			if (disposed) stop();
			else unlisten = stop;
		},
		// Later links are missed; links the app holds were applied before this failure.
		(err) => console.warn('[deep-link] not listening for links', err)
	);

	return () => {
		disposed = true;
		window.removeEventListener(AUTH_CHANGED, onAuthChanged);
		window.removeEventListener('focus', onFocus);
		document.removeEventListener('visibilitychange', onVisibility);
		unlisten?.();
	};
}
