import { preloadPdfjs } from '$lib/reader';

// pdf.js and its worker start while the page's data loads, not after the page is shown.
export function load() {
	preloadPdfjs();
}
