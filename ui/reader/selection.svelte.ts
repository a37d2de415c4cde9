// The text selection that the popover acts on.
import type { PdfSelection } from './pdf/view';
import type { PageRect } from './pdf/layout';

export const MIN_SELECTION = 2;
export const MAX_SELECTION = 300;

export class SelectionController {
	text = $state('');
	x = $state(0);
	y = $state(0);
	visible = $state(false);
	page = $state(1);
	rectsByPage: Map<number, PageRect[]> = $state.raw(new Map());

	onPdfSelection = (sel: PdfSelection | null): void => {
		if (!sel) {
			this.visible = false;
			return;
		}
		const text = sel.text.trim();
		if (text.length < MIN_SELECTION || text.length > MAX_SELECTION) {
			this.visible = false;
			return;
		}
		this.text = text;
		this.page = sel.page;
		this.rectsByPage = sel.rectsByPage;
		this.x = sel.rect.x + sel.rect.width / 2;
		this.y = sel.rect.y + sel.rect.height;
		this.visible = true;
	};

	hide = (): void => {
		this.visible = false;
		try {
			document.getSelection()?.removeAllRanges();
		} catch {
			// No selection to clear.
		}
	};
}

/** Lower case, single spaces, trimmed: how a selection is compared with concept terms. */
export function foldTerm(text: string): string {
	return text.toLowerCase().replace(/\s+/g, ' ').trim();
}

/** The first concept whose term is the selected text, compared folded. */
export function conceptForSelection<T extends { term: string }>(concepts: readonly T[], text: string): T | undefined {
	const want = foldTerm(text);
	return want ? concepts.find((c) => foldTerm(c.term) === want) : undefined;
}

/** A selection as a new term: a selection across lines keeps a space where the line broke. */
export function termFromSelection(text: string): string {
	return text.replace(/\s+/g, ' ').trim();
}
