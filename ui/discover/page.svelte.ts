// State of the discovery page: the search with its pages, and the selection of seeds.
import { searchCrossref, type CrossrefSearchPage, type DiscoverResult } from './search';
import { seedsFrom, type NetworkSeed } from './network';

export const PAGE_SIZE = 10;

export type SearchFn = (query: string, size: number, offset: number) => Promise<CrossrefSearchPage>;

const messageOf = (err: unknown, fallback: string) => {
	const m = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
	return m || fallback;
};

export class DiscoverSearch {
	query = $state('');
	results: DiscoverResult[] = $state.raw([]);
	loading = $state(false);
	error: string | null = $state(null);
	lastQuery: string | null = $state(null);
	page = $state(0);
	hasMore = $state(false);
	pageOffsets: number[] = [0];
	/** In the order of selection; survives new searches and page changes. */
	selection: Map<string, DiscoverResult> = $state.raw(new Map());

	private token = 0;

	constructor(private search: SearchFn = (q, size, offset) => searchCrossref(q, size, offset)) {}

	/** The form was submitted. Resolves when the search (if any) is done. */
	async submit(): Promise<void> {
		const q = this.query.trim();
		if (q === '') {
			this.token++;
			this.results = [];
			this.lastQuery = null;
			this.error = null;
			this.loading = false;
			this.page = 0;
			this.pageOffsets = [0];
			this.hasMore = false;
			return;
		}
		// Only a first page that loaded cleanly is kept; after a failure the same query runs again.
		if (q === this.lastQuery && this.page === 0 && this.error === null) return;
		this.pageOffsets = [0];
		await this.load(0, q);
	}

	/** True when a page was loaded (the caller then scrolls to the top). */
	async next(): Promise<boolean> {
		if (this.loading || !this.hasMore || this.lastQuery === null) return false;
		await this.load(this.page + 1, this.lastQuery);
		return true;
	}

	async previous(): Promise<boolean> {
		if (this.loading || this.page <= 0 || this.lastQuery === null) return false;
		await this.load(this.page - 1, this.lastQuery);
		return true;
	}

	private async load(p: number, q: string): Promise<void> {
		const token = ++this.token;
		this.loading = true;
		this.error = null;
		try {
			const res = await this.search(q, PAGE_SIZE, this.pageOffsets[p] ?? 0);
			if (token !== this.token) return;
			this.results = res.papers;
			this.hasMore = res.hasMore;
			this.page = p;
			this.lastQuery = q;
			this.pageOffsets[p + 1] = res.nextOffset;
		} catch (err) {
			if (token !== this.token) return;
			this.error = messageOf(err, 'Search failed.');
			this.results = [];
			this.hasMore = false;
		} finally {
			if (token === this.token) this.loading = false;
		}
	}

	isSelected(r: DiscoverResult): boolean {
		return this.selection.has(r.paperId);
	}

	toggle(r: DiscoverResult): void {
		const next = new Map(this.selection);
		if (next.has(r.paperId)) next.delete(r.paperId);
		else next.set(r.paperId, r);
		this.selection = next;
	}

	clearSelection(): void {
		this.selection = new Map();
	}

	seeds(): NetworkSeed[] {
		return seedsFrom([...this.selection.values()]);
	}
}
