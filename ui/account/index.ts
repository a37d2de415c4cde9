// The user's account: sign-in hand-off, token, profile, the sidebar's account block and the account page.
export { TOKEN_KEY, AUTH_CHANGED, getToken, setToken, announceAuthChange } from './token';
export { startSignIn, installDeepLinkHandler, signInStartUrl, RETURN_LINK } from './signin';
export { fetchMe, type AccountProfile } from './profile';
export { AccountState, wireAccount, type AccountWiringDeps } from './state.svelte';
export { default as SidebarFooter } from './SidebarFooter.svelte';
export { default as AccountPage } from './AccountPage.svelte';
