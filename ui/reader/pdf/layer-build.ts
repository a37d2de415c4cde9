// A page's text layer made without long frames. A dense page has close to a thousand text items, and
// WebKit spends about a tenth of a millisecond on each one's style and layout, so neither making the spans
// nor showing them happens in one go while the view scrolls: the spans are made in slices of a few
// milliseconds between frames, then shown a chunk a frame. A layer someone waits for (find, the snippet
// locator) is hurried: the rest is made and shown at once.
import type { TextContent } from 'pdfjs-dist/types/src/display/api';

/** The class of the element inside a layer that holds the spans not shown yet (it is not displayed). */
export const PENDING_CLASS = 'textLayer-pending';
/** Carried by a layer while its spans are still being shown. */
export const FILLING_ATTR = 'data-filling';

/** Work done before yielding to the frame. */
export const SLICE_MS = 4;
/** Text items handed to the text layer at a time. */
export const ITEMS_PER_CHUNK = 40;
/** Spans shown per frame: about 6 ms of WebKit's style and layout work on a slow machine. */
export const SPANS_PER_FRAME = 48;

export interface Pace {
	/** Finish without pausing. */
	hurry: boolean;
	/** Stop: the page went away. */
	cancelled: boolean;
	/** Set while chunks are being shown: shows the rest now. */
	wake?: () => void;
	/** True while the view stands still: one long frame then moves nothing on screen, so the rest goes at once. */
	still?: () => boolean;
}

const rushed = (pace: Pace) => pace.hurry || (pace.still?.() ?? false);

export interface Clock {
	now: () => number;
	/** Resolves in a later task, after the frame had its turn. */
	pause: () => Promise<void>;
	/** Runs `fn` at the next frame. */
	frame: (fn: () => void) => void;
}

export const realClock: Clock = {
	now: () => performance.now(),
	pause: () => new Promise((r) => setTimeout(r, 0)),
	frame: (fn) => requestAnimationFrame(() => fn())
};

export class LayerCancelled extends Error {
	constructor() {
		super('text layer no longer needed');
		this.name = 'LayerCancelled';
	}
}

/**
 * The page's text content as the stream the text layer reads, in chunks of items, yielding to the frame
 * whenever a slice's time is used up. A cancelled pace ends the stream with `LayerCancelled`.
 */
export function slicedSource(
	text: Pick<TextContent, 'items' | 'styles'> & { lang?: string | null },
	pace: Pace,
	clock: Clock = realClock,
	perChunk = ITEMS_PER_CHUNK
): ReadableStream<{ items: TextContent['items']; styles: TextContent['styles']; lang: string | null }> {
	let at = 0;
	let sliceStart = clock.now();
	return new ReadableStream(
		{
			async pull(controller) {
				if (!rushed(pace) && clock.now() - sliceStart >= SLICE_MS) {
					await clock.pause();
					sliceStart = clock.now();
				}
				if (pace.cancelled) {
					controller.error(new LayerCancelled());
					return;
				}
				// When hurried, everything left goes in one chunk.
				const end = rushed(pace) ? text.items.length : Math.min(text.items.length, at + perChunk);
				controller.enqueue({ items: text.items.slice(at, end), styles: text.styles, lang: text.lang ?? null });
				at = end;
				if (at >= text.items.length) controller.close();
			}
		},
		{ highWaterMark: 0 }
	);
}

const weight = (n: Node) => 1 + (n instanceof Element ? n.getElementsByTagName('*').length : 0);

/**
 * Shows a made layer's children a chunk a frame: they wait in a child that is not displayed (so they cost
 * no style or layout, and marks applied to the layer still reach them) and move out of it in order. The
 * layer carries `FILLING_ATTR` until the last chunk is in. Resolves true once all are shown, false when
 * cancelled (the layer is then left as it is, for its owner to drop).
 */
export function showInChunks(
	layer: HTMLElement,
	pace: Pace,
	clock: Clock = realClock,
	perFrame = SPANS_PER_FRAME
): Promise<boolean> {
	const doc = layer.ownerDocument;
	const pending = doc.createElement('div');
	pending.className = PENDING_CLASS;
	pending.style.display = 'none';
	pending.append(...Array.from(layer.childNodes));
	layer.append(pending);
	layer.setAttribute(FILLING_ATTR, '');
	return new Promise((resolve) => {
		let finished = false;
		const end = (shown: boolean) => {
			finished = true;
			pace.wake = undefined;
			resolve(shown);
		};
		const step = () => {
			if (finished) return;
			if (pace.cancelled) return end(false);
			const frag = doc.createDocumentFragment();
			let moved = 0;
			const all = rushed(pace);
			while (pending.firstChild && (all || moved < perFrame)) {
				moved += weight(pending.firstChild);
				frag.append(pending.firstChild);
			}
			if (!pending.firstChild) {
				// The attribute goes in the same task as the last chunk, so whoever watches the layer for
				// added nodes sees it complete.
				pending.remove();
				layer.removeAttribute(FILLING_ATTR);
				layer.append(frag);
				return end(true);
			}
			layer.insertBefore(frag, pending);
			clock.frame(step);
		};
		pace.wake = step;
		if (rushed(pace)) step();
		else clock.frame(step);
	});
}

/** Someone waits for the layer: what is left is made and shown at once. */
export function hurry(pace: Pace): void {
	pace.hurry = true;
	pace.wake?.();
}
