// Test builds only: lets the end-to-end tests reach the figure finder and open Quick Glance in the real
// web view before a page offers it.
import { readPaperPdf } from '$lib/data';
import { closeQuickGlance, mountQuickGlance, openQuickGlance } from './mount.svelte';

declare const __LUMORA_TEST_HOOKS__: boolean;

export function exposeGlanceForTests(): void {
	if (!__LUMORA_TEST_HOOKS__) return;
	(window as unknown as Record<string, unknown>).__lumoraGlanceTest = async () => ({
		...(await import('./extract')),
		...(await import('./captions')),
		mountQuickGlance,
		openQuickGlance,
		closeQuickGlance,
		readPdfForTests: readPaperPdf
	});
}
