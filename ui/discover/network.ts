// The citation network of a few seed works through the OpenAlex API: the
// works they cite and the works citing them, merged, ranked and capped.
import { cutNames, OUTSIDE_LIMITS, outsideText } from '$lib/data';
import { foldKey } from './search';
import { discoverServices, doiLink, getJson, type DiscoverServices } from './services';

export interface NetworkSeed {
	doi: string | null;
	title: string;
}

export type NetworkRole = 'seed' | 'ancestor' | 'descendant';

export interface NetworkNode {
	id: string;
	doi: string | null;
	title: string;
	authors: string[];
	year: number | null;
	venue: string | null;
	citationCount: number | null;
	abstract: string | null;
	url: string;
	referencedWorks: string[];
	role: NetworkRole;
	seedConnections: number;
}

/** A work as OpenAlex describes it, before it has a place in a network. */
export type OpenAlexWork = Omit<NetworkNode, 'role' | 'seedConnections'>;

export interface NetworkEdge {
	source: string;
	target: string;
}

export interface CitationNetwork {
	nodes: NetworkNode[];
	edges: NetworkEdge[];
	unresolved: string[];
	totalNeighbors: number;
}

export interface NetworkOptions {
	citingPerSeed?: number;
	referencesPerSeed?: number;
	maxNeighbors?: number;
	perSeedFloor?: number;
}

export const OPENALEX_SELECT = [
	'id',
	'doi',
	'title',
	'display_name',
	'publication_year',
	'cited_by_count',
	'authorships',
	'primary_location',
	'referenced_works',
	'abstract_inverted_index'
].join(',');

const LIST_MAX = 200;
const TITLE_MAX = 300;

export const emptyNetwork = (unresolved: string[] = []): CitationNetwork => ({
	nodes: [],
	edges: [],
	unresolved,
	totalNeighbors: 0
});

/** True for a DOI: "10.", 4 to 9 digits and "/". */
export function isDoi(text: string): boolean {
	return /^10\.\d{4,9}\//.test(text);
}

export function openAlexShortId(id: string): string {
	return id.replace(/^\s*https?:\/\/(?:www\.)?openalex\.org\//i, '').trim();
}

export function openAlexUrl(path: string, params: [string, string][], over: Partial<DiscoverServices> = {}): string {
	const services = discoverServices(over);
	const query = new URLSearchParams(params);
	query.append('mailto', services.contactEmail);
	return `${services.openAlexApiBaseUrl}${path}?${query}`;
}

function openAlexStatusError(status: number): Error {
	if (status === 429) return new Error('OpenAlex is rate-limiting right now. Try again in a few seconds.');
	if (status === 404) return new Error('Not found in OpenAlex.');
	return new Error(`OpenAlex request failed (${status})`);
}

export function fetchOpenAlexJson(url: string, over: Partial<DiscoverServices> = {}): Promise<unknown> {
	const services = discoverServices(over);
	return services.openAlexLimit(() =>
		getJson(
			services,
			url,
			openAlexStatusError,
			'OpenAlex did not answer in time.',
			'OpenAlex request failed (unreadable answer)'
		)
	);
}

/** The abstract from OpenAlex's map of word → positions, or null. */
export function rebuildAbstract(index: Record<string, unknown> | null | undefined): string | null {
	if (!index || typeof index !== 'object') return null;
	// Positions come from outside: place words by sorting instead of a list as long as the largest one.
	const at = new Map<number, string>();
	for (const [word, positions] of Object.entries(index)) {
		if (!Array.isArray(positions)) continue;
		for (const p of positions) if (Number.isSafeInteger(p) && p >= 0) at.set(p, word);
	}
	const text = [...at.entries()]
		.sort((a, b) => a[0] - b[0])
		.map(([, w]) => w)
		.join(' ')
		.replace(/\s+/g, ' ')
		.trim();
	return text === '' ? null : text;
}

const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

function bareDoi(link: unknown, services: DiscoverServices): string | null {
	const text = str(link);
	if (!text) return null;
	const ownBase = services.doiResolverBaseUrl.replace(/^https?:\/\//i, '').replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
	const doi = text.replace(new RegExp(`^https?://(?:(?:dx\\.)?doi\\.org|${ownBase})/`, 'i'), '').trim();
	return doi === '' ? null : doi;
}

export function toOpenAlexWork(raw: Record<string, unknown>, over: Partial<DiscoverServices> = {}): OpenAlexWork {
	const services = discoverServices(over);
	const doi = bareDoi(raw.doi, services);
	const location = (raw.primary_location ?? null) as {
		landing_page_url?: unknown;
		source?: { display_name?: unknown } | null;
	} | null;
	const id = str(raw.id);
	const authors: string[] = [];
	for (const a of Array.isArray(raw.authorships) ? raw.authorships : []) {
		const name = outsideText((a as { author?: { display_name?: unknown } } | null)?.author?.display_name);
		if (name) authors.push(name);
	}
	const landing = str(location?.landing_page_url);
	const count = raw.cited_by_count;
	const year = raw.publication_year;
	return {
		id,
		doi,
		title:
			outsideText(raw.title, OUTSIDE_LIMITS.title) ??
			outsideText(raw.display_name, OUTSIDE_LIMITS.title) ??
			'(untitled)',
		authors: cutNames(authors),
		year: typeof year === 'number' && Number.isInteger(year) ? year : null,
		venue: outsideText(location?.source?.display_name, OUTSIDE_LIMITS.venue),
		citationCount: typeof count === 'number' ? count : null,
		abstract: outsideText(rebuildAbstract(raw.abstract_inverted_index as Record<string, unknown> | null)),
		url: doi ? doiLink(services, doi) : landing || id,
		referencedWorks: Array.isArray(raw.referenced_works)
			? raw.referenced_works.filter((r): r is string => typeof r === 'string')
			: []
	};
}

function resultsOf(body: unknown, services: DiscoverServices): OpenAlexWork[] {
	const results = (body as { results?: unknown } | null)?.results;
	if (!Array.isArray(results)) return [];
	return results.filter((r) => r && typeof r === 'object').map((r) => toOpenAlexWork(r, services));
}

/** The seed's work in OpenAlex: by DOI first, then by title; null when neither finds it. */
export async function resolveOpenAlexWork(
	seed: NetworkSeed,
	over: Partial<DiscoverServices> = {}
): Promise<OpenAlexWork | null> {
	const services = discoverServices(over);
	const doi = (seed.doi ?? '').trim();
	if (doi) {
		try {
			const id = encodeURIComponent(`${services.doiResolverBaseUrl}/${doi}`);
			const body = await fetchOpenAlexJson(
				openAlexUrl(`/works/${id}`, [['select', OPENALEX_SELECT]], services),
				services
			);
			if (body && typeof body === 'object') return toOpenAlexWork(body as Record<string, unknown>, services);
		} catch {
			// Not known by DOI: the title search follows.
		}
	}
	try {
		const url = openAlexUrl(
			'/works',
			[
				['search', seed.title.slice(0, TITLE_MAX)],
				['per_page', '1'],
				['select', OPENALEX_SELECT]
			],
			services
		);
		return resultsOf(await fetchOpenAlexJson(url, services), services)[0] ?? null;
	} catch {
		return null;
	}
}

async function fetchList(
	relation: 'cites' | 'cited_by',
	workId: string,
	count: number,
	over: Partial<DiscoverServices>
): Promise<OpenAlexWork[]> {
	const services = discoverServices(over);
	const short = openAlexShortId(workId);
	if (!short) return [];
	const perPage = Math.max(1, Math.min(LIST_MAX, Math.floor(count)));
	const url = openAlexUrl(
		'/works',
		[
			['filter', `${relation}:${short}`],
			['per_page', String(perPage)],
			['sort', 'cited_by_count:desc'],
			['select', OPENALEX_SELECT]
		],
		services
	);
	return resultsOf(await fetchOpenAlexJson(url, services), services);
}

/** Works that cite the given work, most cited first. */
export function fetchCitingWorks(workId: string, count = 50, over: Partial<DiscoverServices> = {}) {
	return fetchList('cites', workId, count, over);
}

/** Works the given work cites, most cited first. */
export function fetchReferencedWorks(workId: string, count = 40, over: Partial<DiscoverServices> = {}) {
	return fetchList('cited_by', workId, count, over);
}

export function neighborScore(node: Pick<NetworkNode, 'role' | 'citationCount' | 'seedConnections'>): number {
	const lc = Math.log10((node.citationCount ?? 0) + 1);
	const bonus = node.role === 'descendant' ? 40 + 8 * lc : Math.max(0, 30 - 12 * Math.abs(lc - 3.3));
	return 100 * node.seedConnections + bonus;
}

/** Nodes in order of score, highest first; equal scores keep their order. */
function byScore<T extends NetworkNode>(nodes: T[]): T[] {
	return nodes
		.map((node, i) => ({ node, i, score: neighborScore(node) }))
		.sort((a, b) => b.score - a.score || a.i - b.i)
		.map((x) => x.node);
}

export function rankedNeighbors(network: Pick<CitationNetwork, 'nodes'>): NetworkNode[] {
	return byScore(network.nodes.filter((n) => n.role !== 'seed'));
}

/** Title, year and first author, folded: two records with the same key are one work. */
export function mergeKey(work: Pick<OpenAlexWork, 'title' | 'year' | 'authors'>): string {
	return `${foldKey(work.title)}|${work.year ?? ''}|${foldKey(work.authors[0] ?? '')}`;
}

interface Building extends NetworkNode {
	linkedSeeds: Set<string>;
}

class NetworkBuilder {
	private byKey = new Map<string, Building>();
	private byId = new Map<string, Building>();
	private alias = new Map<string, string>();
	readonly nodes: Building[] = [];
	readonly edges = new Map<string, NetworkEdge>();

	idOf(id: string): string {
		return this.alias.get(id) ?? id;
	}

	add(work: OpenAlexWork, role: NetworkRole): Building {
		const key = mergeKey(work);
		// A record seen before under its id is that node, whatever its key says now.
		const known = this.byKey.get(key) ?? this.byId.get(this.idOf(work.id));
		if (known) {
			if (!this.alias.has(work.id)) this.alias.set(work.id, known.id);
			if (role === 'seed') known.role = 'seed';
			if ((work.citationCount ?? 0) > (known.citationCount ?? 0)) {
				known.citationCount = work.citationCount;
				if (work.doi) {
					known.doi = work.doi;
					known.url = work.url;
				}
			}
			return known;
		}
		const node: Building = {
			...work,
			referencedWorks: [...work.referencedWorks],
			role,
			seedConnections: 0,
			linkedSeeds: new Set()
		};
		this.byKey.set(key, node);
		this.byId.set(node.id, node);
		if (!this.alias.has(work.id)) this.alias.set(work.id, work.id);
		this.nodes.push(node);
		return node;
	}

	edge(source: string, target: string): void {
		if (source === target) return;
		const key = `${source}→${target}`;
		if (!this.edges.has(key)) this.edges.set(key, { source, target });
	}
}

const strip = ({ linkedSeeds: _l, ...node }: Building): NetworkNode => node;

export async function buildCitationNetwork(
	seeds: NetworkSeed[],
	options: NetworkOptions = {},
	over: Partial<DiscoverServices> = {}
): Promise<CitationNetwork> {
	const services = discoverServices(over);
	const citingPerSeed = options.citingPerSeed ?? 50;
	const referencesPerSeed = options.referencesPerSeed ?? 30;
	const maxNeighbors = options.maxNeighbors ?? 30;
	const floor = options.perSeedFloor ?? 12;

	const resolved = await Promise.all(seeds.map((s) => resolveOpenAlexWork(s, services).catch(() => null)));
	// A record without an id cannot be linked to anything.
	const found = resolved.map((w) => (w && w.id ? w : null));
	const unresolved = seeds.filter((_, i) => !found[i]).map((s) => s.title);
	const seedWorks = found.filter((w): w is OpenAlexWork => w !== null);
	if (seedWorks.length === 0) return emptyNetwork(unresolved);

	const net = new NetworkBuilder();
	const seedNodes: Building[] = [];
	for (const work of seedWorks) {
		const node = net.add(work, 'seed');
		if (!seedNodes.includes(node)) seedNodes.push(node);
	}
	// Two seeds that are one work share their lists.
	const lists = await Promise.all(
		seedNodes.map((s) =>
			Promise.all([
				fetchReferencedWorks(s.id, referencesPerSeed, services).catch(() => []),
				fetchCitingWorks(s.id, citingPerSeed, services).catch(() => [])
			])
		)
	);

	seedNodes.forEach((seed, i) => {
		const [referenced, citing] = lists[i];
		const link = (work: OpenAlexWork, role: 'ancestor' | 'descendant') => {
			if (!work.id) return;
			const asSeed = seedNodes.some((s) => s.id === net.idOf(work.id));
			const node = net.add(work, asSeed ? 'seed' : role);
			if (node === seed) return;
			if (role === 'ancestor') net.edge(seed.id, node.id);
			else net.edge(node.id, seed.id);
			if (node.role !== 'seed') node.linkedSeeds.add(seed.id);
		};
		for (const w of referenced) link(w, 'ancestor');
		for (const w of citing) link(w, 'descendant');
	});

	for (const node of net.nodes) node.seedConnections = node.role === 'seed' ? 0 : node.linkedSeeds.size;

	const candidates = byScore(net.nodes.filter((n) => n.role !== 'seed'));
	const kept = new Set<Building>();
	// ceil(0.66 · F), in whole numbers.
	const descendantFloor = Math.floor((66 * floor + 99) / 100);
	const ancestorFloor = Math.max(1, floor - descendantFloor);
	for (const seed of seedNodes) {
		const linked = candidates.filter((c) => c.linkedSeeds.has(seed.id));
		for (const c of linked.filter((c) => c.role === 'descendant').slice(0, descendantFloor)) kept.add(c);
		for (const c of linked.filter((c) => c.role === 'ancestor').slice(0, ancestorFloor)) kept.add(c);
	}
	for (const c of candidates) {
		if (kept.size >= maxNeighbors) break;
		kept.add(c);
	}

	const shown = net.nodes.filter((n) => n.role === 'seed' || kept.has(n));
	const inNetwork = new Set(shown.map((n) => n.id));
	for (const node of shown) {
		for (const ref of node.referencedWorks) {
			const target = net.idOf(ref);
			if (inNetwork.has(target)) net.edge(node.id, target);
		}
	}
	return {
		nodes: shown.map(strip),
		edges: [...net.edges.values()].filter((e) => inNetwork.has(e.source) && inNetwork.has(e.target)),
		unresolved,
		totalNeighbors: candidates.length
	};
}

const edgeKey = (e: NetworkEdge) => `${e.source}→${e.target}`;

/** The shown network with one node's own references and citers added. */
export function mergeExpansion(
	shown: CitationNetwork,
	expansion: CitationNetwork,
	expandedId: string
): CitationNetwork {
	const nodes = shown.nodes.map((n) => ({ ...n }));
	const byId = new Map(nodes.map((n) => [n.id, n]));
	for (const n of expansion.nodes) {
		if (n.id === expandedId) continue;
		const known = byId.get(n.id);
		if (known) {
			known.seedConnections = Math.max(known.seedConnections, n.seedConnections);
		} else {
			const added = { ...n, role: n.role === 'seed' ? ('descendant' as const) : n.role };
			nodes.push(added);
			byId.set(added.id, added);
		}
	}
	const keys = new Set(shown.edges.map(edgeKey));
	const edges = [...shown.edges];
	for (const e of expansion.edges) {
		const key = edgeKey(e);
		if (keys.has(key)) continue;
		keys.add(key);
		edges.push(e);
	}
	return { nodes, edges, unresolved: shown.unresolved, totalNeighbors: shown.totalNeighbors };
}

/** Seeds from selected search results: a result's id is sent as DOI only when it is one. */
export function seedsFrom(results: { paperId: string; title: string }[]): NetworkSeed[] {
	return results.map((r) => ({ doi: isDoi(r.paperId) ? r.paperId : null, title: r.title }));
}
