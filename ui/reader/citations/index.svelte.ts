// One paper's reference list and the citation markers in the reader's text layers.
import { paperTextById } from '$lib/data';
import { extractPdfText } from '$lib/library';
import { measured, measuredAsync } from '../outside';
import { applyCitationMarkers, APPLIED_ATTR, ensureMarkerStyle, type CiteClick } from './markers';
import { parseReferences } from './references';
import type { PopoverRequest, ReferenceEntry } from './types';

const LAYER = '.textLayer';

/** Reads a paper's PDF from the reader's address; null when the answer was not a success. */
export type PdfReader = (url: string) => Promise<Uint8Array | null>;

const fetchPdf: PdfReader = async (url) => {
	const res = await fetch(url);
	return res.ok ? new Uint8Array(await res.arrayBuffer()) : null;
};

/** A paper's text by its id, shared with the import and the assistant, which may have it or be extracting it. */
export type TextSource = (paperId: string) => Promise<string>;

// As many pages as the import reads: a longer document's reference list is looked for in those pages only,
// so the reader never reads a whole document of many thousand pages, and kept text is the same either way.
export const REFERENCE_TEXT_PAGES = 1000;
const boundedText = (bytes: Uint8Array) => extractPdfText(bytes, { maxPages: REFERENCE_TEXT_PAGES });

const keptText: TextSource = (paperId) => paperTextById(paperId, boundedText);

function afterNextFrame(fn: () => void): void {
	if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(fn, 0));
	else setTimeout(fn, 0);
}

export class CitationIndex {
	#refs = new Map<string, ReferenceEntry>();
	#keys = new Set<string>();
	#container: HTMLElement | null = null;
	#observer: MutationObserver | null = null;
	#popover = $state.raw<PopoverRequest | null>(null);
	// Each paper is one generation: a load that finishes after `reset` belongs to the previous paper.
	#generation = 0;
	#loaded = false;
	#loading: Promise<void> | null = null;
	#fetching: Promise<void> | null = null;
	#pending = new Set<HTMLElement>();
	#scheduled = false;

	constructor(
		private readonly read: PdfReader = fetchPdf,
		private readonly text: TextSource = keptText
	) {}

	/** What a clicked marker asks the popover to show; null while none is open. */
	get popover(): PopoverRequest | null {
		return this.#popover;
	}

	closePopover(): void {
		this.#popover = null;
	}

	/** With `paperId`, its text comes from what the window keeps; `url` is read only without one. */
	async loadFromUrl(url: string, paperId?: string): Promise<void> {
		const generation = this.#generation;
		// The same paper again: its PDF is read already, or on its way.
		if (this.#loaded || this.#fetching || this.#loading) {
			await (this.#fetching ?? this.#loading);
			if (generation === this.#generation) this.reapplyAll();
			return;
		}
		const load: Promise<void> = (
			paperId ? this.#loadKept(paperId, generation) : this.#fetchAndLoad(url, generation)
		).finally(() => {
			if (this.#fetching === load) this.#fetching = null;
		});
		this.#fetching = load;
		return load;
	}

	async #fetchAndLoad(url: string, generation: number): Promise<void> {
		try {
			const bytes = await this.read(url);
			if (!bytes) return;
			if (generation !== this.#generation) return;
			await this.loadFromBytes(bytes);
			if (generation === this.#generation) this.reapplyAll();
		} catch (err) {
			console.warn('[citations] load failed', err);
		}
	}

	async #loadKept(paperId: string, generation: number): Promise<void> {
		await this.#read(() => this.text(paperId), generation);
		if (generation === this.#generation) this.reapplyAll();
	}

	loadFromBytes(bytes: Uint8Array): Promise<void> {
		if (this.#loaded) return Promise.resolve();
		if (this.#loading) return this.#loading;
		// The PDF library takes over the buffer it is given; the caller keeps its own.
		const copy = bytes.slice();
		const load: Promise<void> = this.#read(() => boundedText(copy), this.#generation).finally(() => {
			if (this.#loading === load) this.#loading = null;
		});
		this.#loading = load;
		return load;
	}

	async #read(getText: () => Promise<string>, generation: number): Promise<void> {
		try {
			const text = await measuredAsync('lumora:reference-text', getText);
			if (generation !== this.#generation) return;
			const refs = new Map<string, ReferenceEntry>();
			for (const e of measured('lumora:reference-parse', () => parseReferences(text))) refs.set(e.key, e);
			this.#refs = refs;
			this.#keys = new Set(refs.keys());
			this.#loaded = true;
		} catch (err) {
			if (generation === this.#generation) console.warn('[citations] full-text parse failed', err);
		}
	}

	/** Marks the text layers in `container` now and as they appear; returns the function that stops it. */
	attach(container: HTMLElement): () => void {
		this.#observer?.disconnect();
		this.#container = container;
		ensureMarkerStyle(container.ownerDocument);
		this.reapplyAll();
		const observer = new MutationObserver((records) => {
			const layers = new Set<HTMLElement>();
			for (const r of records) {
				if (r.addedNodes.length === 0) continue;
				const into = r.target instanceof Element ? r.target.closest<HTMLElement>(LAYER) : null;
				if (into) layers.add(into);
				for (const node of r.addedNodes) {
					if (!(node instanceof HTMLElement)) continue;
					if (node.matches(LAYER)) layers.add(node);
					for (const inner of node.querySelectorAll<HTMLElement>(LAYER)) layers.add(inner);
				}
			}
			for (const layer of layers) this.#later(layer);
		});
		observer.observe(container, { childList: true, subtree: true });
		this.#observer = observer;
		return () => {
			observer.disconnect();
			this.#pending.clear();
			if (this.#observer === observer) {
				this.#observer = null;
				this.#container = null;
			}
		};
	}

	reapplyAll(): void {
		if (!this.#container) return;
		for (const layer of this.#container.querySelectorAll<HTMLElement>(LAYER)) this.#mark(layer);
	}

	/** Forgets the paper: references, keys and popover. The container stays watched. */
	reset(): void {
		this.#generation++;
		this.#refs = new Map();
		this.#keys = new Set();
		this.#loaded = false;
		this.#loading = null;
		this.#fetching = null;
		this.#popover = null;
	}

	// A layer the view has just filled is marked after the next frame: its sizes and places are then laid
	// out already, so reading them costs nothing extra and the filling frame is not held up.
	#later(layer: HTMLElement): void {
		if (this.#keys.size === 0 || layer.getAttribute(APPLIED_ATTR) === '1') return;
		this.#pending.add(layer);
		if (this.#scheduled) return;
		this.#scheduled = true;
		afterNextFrame(() => {
			this.#scheduled = false;
			const layers = [...this.#pending];
			this.#pending.clear();
			for (const layer of layers) if (layer.isConnected) this.#mark(layer);
		});
	}

	#mark(layer: HTMLElement): void {
		// An empty layer is still to be filled; it is marked once its text items arrive.
		if (this.#keys.size === 0 || layer.getAttribute(APPLIED_ATTR) === '1' || !layer.firstElementChild) return;
		measured('lumora:citation-markers', () => applyCitationMarkers(layer, this.#keys, this.#onCite));
	}

	#onCite: CiteClick = (keys, anchorRect, context) => {
		const entries: ReferenceEntry[] = [];
		for (const key of new Set(keys)) {
			const entry = this.#refs.get(key);
			if (entry) entries.push(entry);
		}
		if (entries.length > 0) this.#popover = { anchorRect, entries, context };
	};
}
