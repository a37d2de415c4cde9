// Widgets that know no feature.
export { default as Icon } from './Icon.svelte';
export { default as Logo } from './Logo.svelte';
export { default as PageTitle } from './PageTitle.svelte';
export { default as ResizeHandle } from './ResizeHandle.svelte';
export { default as ViewToggle } from './ViewToggle.svelte';
export { ICONS, type IconName } from './icons';
export type { Side } from './resize';
export { relativeTime } from './time';
export { measured, measuredAsync } from './measure';
