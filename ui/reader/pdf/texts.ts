// The folded text of every page of a document, read from pdf.js's text content once and kept with the
// document, so find and the snippet locator see pages that have no text layer.
import { foldTextItems } from '../find/search';

export interface TextDoc {
	numPages: number;
	getPage(n: number): Promise<{ getTextContent(): Promise<{ items: readonly object[] }> }>;
}

/** Pages read at once: the worker stays busy without the view's own drawing waiting long behind it. */
const BATCH = 4;

export class PageTexts {
	private readonly texts: (string | undefined)[];
	private whole: Promise<readonly string[]> | null = null;
	private read = 0;
	private failed = 0;

	constructor(
		private readonly doc: TextDoc,
		private readonly onProgress?: (read: number, total: number) => void
	) {
		this.texts = new Array(doc.numPages);
	}

	/** Pages read so far. */
	get done(): number {
		return this.read;
	}

	private async page(n: number): Promise<string> {
		const known = this.texts[n - 1];
		if (known !== undefined) return known;
		let text = '';
		try {
			const page = await this.doc.getPage(n);
			const content = await page.getTextContent();
			text = foldTextItems(content.items as { str?: string }[]);
		} catch (err) {
			// A page whose text cannot be read has none to find; the others still count.
			if (this.failed++ === 0) console.warn(`text of page ${n} failed`, err);
		}
		if (this.texts[n - 1] === undefined) {
			this.texts[n - 1] = text;
			this.read++;
		}
		return text;
	}

	/** Every page's folded text, page 1 first; read in small batches, letting the page have its turn. */
	all(): Promise<readonly string[]> {
		this.whole ??= (async () => {
			const n = this.doc.numPages;
			for (let p = 1; p <= n; p += BATCH) {
				const batch: Promise<string>[] = [];
				for (let q = p; q < p + BATCH && q <= n; q++) if (this.texts[q - 1] === undefined) batch.push(this.page(q));
				if (batch.length === 0) continue;
				await Promise.all(batch);
				this.onProgress?.(this.read, n);
				await new Promise((r) => setTimeout(r, 0));
			}
			return this.texts as string[];
		})();
		return this.whole;
	}
}

const kept = new WeakMap<object, PageTexts>();

/** The texts kept for a document; made on first use. */
export function pageTexts(doc: TextDoc): PageTexts {
	let t = kept.get(doc);
	if (!t) kept.set(doc, (t = new PageTexts(doc)));
	return t;
}
