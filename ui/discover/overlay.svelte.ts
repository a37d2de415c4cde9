// State of the citation network view. Builds and expansions that finish
// after they stopped mattering are dropped; an expansion that finishes while
// "Show more" rebuilds is merged into the rebuilt network.
import {
	buildCitationNetwork,
	emptyNetwork,
	mergeExpansion,
	rankedNeighbors,
	type CitationNetwork,
	type NetworkNode,
	type NetworkOptions,
	type NetworkSeed
} from './network';

export const NEIGHBOUR_STEP = 30;

export type BuildFn = (seeds: NetworkSeed[], options: NetworkOptions) => Promise<CitationNetwork>;

const messageOf = (err: unknown, fallback: string) => {
	const m = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
	return m || fallback;
};

export class NetworkOverlayState {
	loading = $state(false);
	error: string | null = $state(null);
	network: CitationNetwork = $state.raw(emptyNetwork());
	view: 'graph' | 'list' = $state('graph');
	selectedId: string | null = $state(null);
	details: NetworkNode | null = $state.raw(null);
	expanding = $state(false);
	neighbourCap = $state(NEIGHBOUR_STEP);

	ranked = $derived(rankedNeighbors(this.network));
	seedCount = $derived(this.network.nodes.filter((n) => n.role === 'seed').length);
	hiddenCount = $derived(this.network.totalNeighbors - this.network.nodes.filter((n) => n.role !== 'seed').length);
	selected = $derived(this.network.nodes.find((n) => n.id === this.selectedId) ?? null);

	private seeds: NetworkSeed[] = [];
	/** Changes with the seeds (and on close): work for older seeds is dropped. */
	private epoch = 0;
	private buildId = 0;
	private expansionId = 0;
	/** Expansions that finished while a rebuild was running. */
	private pending: { expansion: CitationNetwork; nodeId: string }[] = [];

	constructor(private build: BuildFn = (seeds, options) => buildCitationNetwork(seeds, options)) {}

	setSeeds(seeds: NetworkSeed[]): Promise<void> {
		this.seeds = seeds;
		this.epoch++;
		this.pending = [];
		this.expanding = false;
		if (seeds.length === 0) return Promise.resolve();
		this.network = emptyNetwork();
		this.selectedId = null;
		this.neighbourCap = NEIGHBOUR_STEP;
		return this.run('Failed to build the network.');
	}

	showMore(): Promise<void> {
		if (this.loading || this.seeds.length === 0) return Promise.resolve();
		this.neighbourCap += NEIGHBOUR_STEP;
		return this.run('Failed to load more.');
	}

	private async run(fallback: string): Promise<void> {
		const id = ++this.buildId;
		const epoch = this.epoch;
		this.loading = true;
		this.error = null;
		try {
			let network = await this.build(this.seeds, { maxNeighbors: this.neighbourCap });
			if (id !== this.buildId || epoch !== this.epoch) return;
			for (const p of this.pending) network = mergeExpansion(network, p.expansion, p.nodeId);
			this.network = network;
		} catch (err) {
			if (id !== this.buildId || epoch !== this.epoch) return;
			this.error = messageOf(err, fallback);
		} finally {
			if (id === this.buildId && epoch === this.epoch) {
				this.pending = [];
				this.loading = false;
			}
		}
	}

	expand(node: NetworkNode): Promise<void> {
		if (this.expanding) return Promise.resolve();
		return this.runExpansion(node);
	}

	private async runExpansion(node: NetworkNode): Promise<void> {
		const id = ++this.expansionId;
		const epoch = this.epoch;
		this.expanding = true;
		try {
			const expansion = await this.build([{ doi: node.doi, title: node.title }], {
				citingPerSeed: 25,
				referencesPerSeed: 25
			});
			if (epoch !== this.epoch) return;
			if (this.loading) this.pending.push({ expansion, nodeId: node.id });
			else this.network = mergeExpansion(this.network, expansion, node.id);
		} catch (err) {
			if (epoch !== this.epoch) return;
			this.error = messageOf(err, 'Failed to expand this paper.');
		} finally {
			if (id === this.expansionId && epoch === this.epoch) this.expanding = false;
		}
	}

	/** The view was closed: nothing that finishes later touches it. */
	dispose(): void {
		this.epoch++;
		this.pending = [];
	}
}
