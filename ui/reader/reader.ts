// What other areas need of the reader: its address, and the event that opens its search.

export const OPEN_SEARCH_EVENT = 'lumora:open-search';

export function readerPath(paperId: string): string {
	return `/app/papers/${encodeURIComponent(paperId)}/reader`;
}
