// Discovery: literature search, citation networks and their views.
export { default as DiscoverPage } from './DiscoverPage.svelte';
export { default as DiscoverDetailsModal } from './DiscoverDetailsModal.svelte';
export { default as CitationNetworkOverlay } from './CitationNetworkOverlay.svelte';
export { default as NetworkGraph } from './NetworkGraph.svelte';
export { searchCrossref, type DiscoverResult, type CrossrefSearchPage, type UrlKind } from './search';
export {
	buildCitationNetwork,
	mergeExpansion,
	rankedNeighbors,
	neighborScore,
	type CitationNetwork,
	type NetworkNode,
	type NetworkSeed,
	type NetworkOptions,
	type NetworkRole
} from './network';
export { authorsLine, linkLabel } from './format';
export { openExternal } from './open';
