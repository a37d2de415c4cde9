// Cover images of the library's cards. A cover keeps its file path when it is made again, and the web view
// keeps a loaded image by its address, so every address carries a version that moves on with each
// "covers updated" event: a new cover then shows at once instead of the cached one.
import { convertFileSrc, invoke } from '$lib/shell';
import { COVERS_UPDATED_EVENT } from './import/types';

const pageLoad = Date.now().toString(36);
let generation = 0;
let lastEvent: Event | null = null;

/** Called by every listener of the event; one event moves the version on once. */
export function noteCoversUpdated(event: Event): void {
	if (event === lastEvent) return;
	lastEvent = event;
	generation += 1;
}

export function coverVersion(): string {
	return `${pageLoad}.${generation}`;
}

/** The image address of a cover file. */
export function coverSrc(path: string): string {
	return `${convertFileSrc(path)}?v=${coverVersion()}`;
}

/** The cover file's path, or null when there is none or the host could not say. */
export async function coverPath(paperId: string): Promise<string | null> {
	try {
		const path = await invoke<string>('paper_cover_path', { paperId });
		return typeof path === 'string' && path !== '' ? path : null;
	} catch {
		return null;
	}
}

// Covers are looked up once a card is on screen: a folder page of many cards otherwise decodes every
// image at once, in one long task, before the user can act.
let observer: IntersectionObserver | null = null;
const waiting = new Map<Element, () => void>();

/** Calls `show` once when the element first comes into view (at once where that cannot be known). */
export function whenVisible(el: Element, show: () => void): () => void {
	if (typeof IntersectionObserver === 'undefined') {
		show();
		return () => {};
	}
	observer ??= new IntersectionObserver((entries) => {
		for (const e of entries) {
			const fn = e.isIntersecting ? waiting.get(e.target) : undefined;
			if (!fn) continue;
			waiting.delete(e.target);
			observer?.unobserve(e.target);
			fn();
		}
	});
	waiting.set(el, show);
	observer.observe(el);
	return () => {
		waiting.delete(el);
		observer?.unobserve(el);
	};
}

/**
 * A card's covers: `load` runs once the card is first on screen, `changed` (load again, by default) on every
 * "covers updated" event after that. Returns the clean-up.
 */
export function watchCovers(card: Element, load: () => void, changed: () => void = load): () => void {
	let seen = false;
	const stop = whenVisible(card, () => {
		seen = true;
		load();
	});
	const onCovers = (e: Event) => {
		noteCoversUpdated(e);
		if (seen) changed();
	};
	window.addEventListener(COVERS_UPDATED_EVENT, onCovers);
	return () => {
		stop();
		window.removeEventListener(COVERS_UPDATED_EVENT, onCovers);
	};
}
