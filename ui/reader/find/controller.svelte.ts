// The find bar's state: opening remembers where the view was, closing goes back there.
import { tick } from 'svelte';
import { OPEN_SEARCH_EVENT } from '../reader';

export interface FindViewer {
	getScrollTop(): number;
	setScrollTop(top: number, behavior?: ScrollBehavior): void;
	searchFor(query: string): Promise<{ count: number; active: number }>;
	clearSearch(): void;
	nextMatch(): number;
	prevMatch(): number;
}

export { OPEN_SEARCH_EVENT };

export class FindController {
	open = $state(false);
	query = $state('');
	input: HTMLInputElement | null = $state(null);
	count = $state(0);
	active = $state(-1);
	/** A search is reading the document's text (the first search of a long paper). */
	searching = $state(false);
	private savedScroll: number | null = null;
	// Searches answer in their own time: only the latest one's answer is shown.
	private runs = 0;

	constructor(private readonly viewer: () => FindViewer | null | undefined) {}

	openBar = (): void => {
		if (!this.open) {
			this.savedScroll = this.viewer()?.getScrollTop() ?? null;
			this.open = true;
		}
		void tick().then(() => {
			this.input?.focus();
			this.input?.select();
		});
	};

	close = (): void => {
		this.runs++;
		this.searching = false;
		this.open = false;
		this.count = 0;
		this.active = -1;
		const v = this.viewer();
		v?.clearSearch();
		if (this.savedScroll !== null) {
			v?.setScrollTop(this.savedScroll, 'auto');
			this.savedScroll = null;
		}
	};

	/** Closes the bar and forgets the query: a new paper starts without one. */
	reset(): void {
		if (this.open) this.close();
		this.savedScroll = null;
		this.query = '';
	}

	run = async (): Promise<void> => {
		const v = this.viewer();
		if (!v) return;
		const run = ++this.runs;
		this.count = 0;
		this.active = -1;
		this.searching = true;
		try {
			const r = await v.searchFor(this.query);
			if (run !== this.runs) return;
			this.count = r.count;
			this.active = r.active;
		} finally {
			if (run === this.runs) this.searching = false;
		}
	};

	next = (): void => {
		const i = this.viewer()?.nextMatch() ?? -1;
		if (i >= 0) this.active = i;
	};

	prev = (): void => {
		const i = this.viewer()?.prevMatch() ?? -1;
		if (i >= 0) this.active = i;
	};

	onKey = (e: KeyboardEvent): void => {
		if (e.key === 'Escape') {
			e.preventDefault();
			this.close();
		} else if (e.key === 'Enter') {
			e.preventDefault();
			if (this.count === 0) {
				if (!this.searching) void this.run();
			} else if (e.shiftKey) this.prev();
			else this.next();
		}
	};

	attachShortcuts(target: Window = window): () => void {
		const onKeyDown = (e: KeyboardEvent) => {
			if ((e.key === 'f' || e.key === 'F') && (e.ctrlKey || e.metaKey) && !e.altKey) {
				e.preventDefault();
				this.openBar();
			}
		};
		const onOpen = () => this.openBar();
		target.addEventListener('keydown', onKeyDown);
		target.addEventListener(OPEN_SEARCH_EVENT, onOpen);
		return () => {
			target.removeEventListener('keydown', onKeyDown);
			target.removeEventListener(OPEN_SEARCH_EVENT, onOpen);
		};
	}
}
