// Test builds only: lets the end-to-end tests call the extraction code inside the real web view.
declare const __LUMORA_TEST_HOOKS__: boolean;

export function exposeImportForTests(): void {
	if (!__LUMORA_TEST_HOOKS__) return;
	(window as unknown as Record<string, unknown>).__lumoraImportTest = async () => ({
		...(await import('./pdfjs')),
		...(await import('./pdf-text')),
		...(await import('./pdf-cover')),
		...(await import('./backfill')),
		...(await import('./upload'))
	});
}
