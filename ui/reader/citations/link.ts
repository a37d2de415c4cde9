// Where "Open in browser" takes a reference: its DOI, else what the look-up found, else a web search.
import { openWebLink, settings } from '$lib/shell';
import type { LookupState } from './lookup';
import type { ReferenceEntry } from './types';

export interface LinkConfig {
	doiResolverBaseUrl: string;
	scholarlySearchBaseUrl: string;
}

const base = (url: string) => url.replace(/\/+$/, '');
const doiLink = (cfg: LinkConfig, doi: string) => `${base(cfg.doiResolverBaseUrl)}/${encodeURIComponent(doi)}`;

export function entryLink(entry: ReferenceEntry, state: LookupState | undefined, cfg: LinkConfig = settings): string {
	const found = state && state !== 'loading' ? state : null;
	// A record under another DOI came from the text search after the entry's own DOI found nothing
	// (that DOI often runs into the words after it), so the record's DOI is the live one.
	if (entry.doi && !(found?.doi && found.doi.toLowerCase() !== entry.doi.toLowerCase())) return doiLink(cfg, entry.doi);
	if (found?.doi) return doiLink(cfg, found.doi);
	if (entry.url) return entry.url;
	if (found?.url) return found.url;
	return `${base(cfg.scholarlySearchBaseUrl)}/scholar?q=${encodeURIComponent(entry.text.slice(0, 250))}`;
}

/** Opens the reference in the system browser; a failure is logged, never shown. */
export function openEntryLink(entry: ReferenceEntry, state: LookupState | undefined): Promise<void> {
	return openWebLink(entryLink(entry, state), 'cite');
}
