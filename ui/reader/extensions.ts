// Places in the reader that other parts of the interface fill: concept marks and the concept dialog, the
// plot digitizer and its cards, citations, the Ask panel. Each is optional; without it the reader shows
// nothing for it.
import type { Snippet } from 'svelte';
import type { AnnotationRow } from './annotations/ops';
import type { AnnotationStore } from './annotations/store.svelte';
import type { PageRect } from './pdf/layout';
import type { PlotCapture } from './pdf/view';

/** The viewer's methods that other parts may use. */
export interface ReaderViewer {
	scrollToPagePoint(page: number, frac: number): void;
	/** Where a quoted passage stands; a far page gets its text layer made to measure it. */
	findSnippetRects(snippet: string): Promise<{ page: number; rects: PageRect[] } | null>;
	contentElement(): HTMLElement;
}

export interface ReaderApi {
	readonly paperId: string;
	viewer(): ReaderViewer | null;
	readonly annotations: AnnotationStore;
	jumpToAnnotation(id: string): void;
	toast(text: string): void;
}

export interface AskPlace {
	api: ReaderApi;
	open: boolean;
	close(): void;
	/** The remembered panel width: read it, and set it from the panel's resize handle. */
	width: { value: number };
	selectedText: string;
	selectedPage: number | null;
}

export interface DigitizerPlace {
	capture: PlotCapture;
	/** Stores the digitization; the digitizer closes when that worked. */
	save(body: string): Promise<void>;
	cancel(): void;
}

export interface ReaderExtensions {
	/** Runs on every rendered text layer (concept marks, citation markers). */
	onTextLayer?: (page: number, layer: HTMLElement, api: ReaderApi) => void;
	/** The reader now shows this paper (also after a switch). */
	onPaperShown?: (api: ReaderApi, pdfUrl: string | null) => void;
	conceptsPanel?: Snippet<[ReaderApi]>;
	conceptsCount?: () => number;
	dataPanel?: Snippet<[ReaderApi, AnnotationRow[]]>;
	digitizer?: Snippet<[DigitizerPlace]>;
	askPanel?: Snippet<[AskPlace]>;
	/** Dialogs and popovers over the page (concept dialog, add-concept dialog, citation popover). */
	overlays?: Snippet<[ReaderApi]>;
	/** The selection's concept action: "open" when the text is a known term, else "add". */
	conceptAction?: {
		mode(text: string): 'open' | 'add';
		open(text: string): void;
		add(text: string): void;
	};
	markClick?: (slug: string, event: MouseEvent) => void;
	explain?: (text: string, page: number) => void;
}
