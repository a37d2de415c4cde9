// Reading a paper: the page, and what the assistant, concepts and digitizer plug into.
export { default as ReaderPage } from './ReaderPage.svelte';
export { default as ReaderWithTools } from './ReaderWithTools.svelte';
export { preloadPdfjs } from './pdf/pdfjs';
export type { ReaderApi, ReaderExtensions, ReaderViewer, AskPlace, DigitizerPlace } from './extensions';
export type { PageRect, PageGeometry } from './pdf/layout';
export type { PdfSelection, PlotCapture } from './pdf/view';
export type { AnnotationKind, AnnotationRow } from './annotations/ops';
export { AnnotationStore } from './annotations/store.svelte';
export { normaliseSnippet, matchSnippet } from './find/fold';
export { OPEN_SEARCH_EVENT, readerPath } from './reader';
