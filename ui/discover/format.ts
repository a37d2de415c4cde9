// Texts shown for search results and network nodes.
import type { UrlKind } from './search';
import type { NetworkRole } from './network';

export function authorsLine(result: { authors: string[] }): string {
	const names = result.authors;
	if (names.length <= 4) return names.join(', ');
	return `${names.slice(0, 3).join(', ')} … (+${names.length - 3} more)`;
}

/** The first `max` names, with " …" when there are more. */
export function someAuthors(names: string[], max: number): string {
	return names.slice(0, max).join(', ') + (names.length > max ? ' …' : '');
}

const LINK_LABELS: Record<UrlKind, string> = { pdf: 'Open PDF', doi: 'Open DOI', details: 'Details' };

export function linkLabel(kind: UrlKind): string {
	return LINK_LABELS[kind] ?? 'Details';
}

export function citesText(count: number): string {
	return `${count.toLocaleString()} ${count === 1 ? 'cite' : 'cites'}`;
}

/** Venue, year and citation count, each when present. */
export function metaParts(p: { venue?: string | null; year?: number | null; citationCount?: number | null }): string[] {
	const parts: string[] = [];
	if (p.venue) parts.push(p.venue);
	if (p.year != null) parts.push(String(p.year));
	if (p.citationCount != null) parts.push(citesText(p.citationCount));
	return parts;
}

export const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

const ROLE_LABELS: Record<NetworkRole, string> = {
	seed: 'Seed',
	ancestor: 'Referenced by seeds',
	descendant: 'Cites seeds'
};

export function roleLabel(role: NetworkRole): string {
	return ROLE_LABELS[role] ?? '';
}

/** Class of a role's pill; only the known roles make class names. */
export function roleClass(role: NetworkRole): string {
	return role === 'seed' || role === 'ancestor' || role === 'descendant' ? `role-${role}` : '';
}
