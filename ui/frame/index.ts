// The app's frame: sidebar, top bar, open-paper tabs, the layout loads, and where the update banner sits.
export { default as Frame } from './Frame.svelte';
export { loadAppLayout, loadPaperLayout } from './loads';
export { MAX_TABS, paperTabs, PaperTabStore, type OpenTab } from './tabs.svelte';
export { registerFrameExtension, type FrameContext, type FrameExtension } from './extensions';
