// The user's account: sign-in state and the account block at the foot of the sidebar.
export { default as SidebarFooter } from './SidebarFooter.svelte';
