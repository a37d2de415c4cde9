// Everything the reader takes from the rest of the interface, in one place.
export { LOCAL_USER_ID } from '$lib/app/records';
export type { ConceptItem, PaperDetail, PaperLayoutData } from '$lib/app/records';
export { paperTabs, type OpenTab, type PaperTabStore } from '$lib/nav/tabs.svelte';
export { track } from '$lib/nav/telemetry';
export { default as Icon } from '$lib/components/Icon.svelte';
export { default as ResizeHandle } from '$lib/components/ResizeHandle.svelte';
