// What the app layout derives from the current path and its records.
import type { PaperSummary } from '$lib/data';

export function isActivePath(current: string, p: string): boolean {
	if (p === '/app') return current === '/app';
	return current === p || current.startsWith(p + '/');
}

export function pickCurrentPaper(
	papers: PaperSummary[],
	routePaperId: string | undefined,
	activeTabId: string | null
): PaperSummary | null {
	const byId = (id: string | null | undefined) => (id ? papers.find((p) => p.id === id) : undefined);
	return byId(routePaperId) ?? byId(activeTabId) ?? papers.find((p) => !p.isSample) ?? papers[0] ?? null;
}

export function pickRecentPapers(papers: PaperSummary[], current: PaperSummary | null, limit = 4): PaperSummary[] {
	return papers.filter((p) => p !== current && p.id !== current?.id).slice(0, limit);
}

/** Known share in whole percent, halves rounded up. */
export function masteryPercent(known: number, total: number): number {
	if (!total) return 0;
	// Integer arithmetic: 23 of 40 is exactly 57.5 and must give 58, which floating division misses.
	return Math.floor((200 * known + total) / (2 * total));
}

const WORKSPACE_PREFIXES = ['/app/home', '/app/discover', '/app/library', '/app/flashcards'];

export function crumbSection(path: string): string {
	if (path === '/app' || path === '/app/study') return 'Workspace';
	if (WORKSPACE_PREFIXES.some((p) => path.startsWith(p))) return 'Workspace';
	if (path === '/app/account' || path.startsWith('/app/account/')) return 'Workspace';
	return 'This paper';
}

export function crumbPage(path: string): string | null {
	if (path.startsWith('/app/home') || path === '/app') return 'Home';
	if (path.startsWith('/app/discover')) return 'Discover';
	if (path.startsWith('/app/library')) return 'Library';
	if (path === '/app/study') return 'Study';
	if (path.startsWith('/app/flashcards')) return 'Flashcards';
	if (path === '/app/account' || path.startsWith('/app/account/')) return 'Account';
	if (path.includes('/reader')) return 'Reader';
	if (path.includes('/concepts')) return 'Concepts';
	if (path.includes('/study')) return 'Flashcards';
	return null;
}

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 480;
export const SIDEBAR_DEFAULT = 240;

/** Stored sidebar width, or the default for anything absent, unreadable or out of range. */
export function parseSidebarWidth(stored: string | null): number {
	if (stored === null || stored.trim() === '') return SIDEBAR_DEFAULT;
	const n = Number(stored);
	return Number.isFinite(n) && n >= SIDEBAR_MIN && n <= SIDEBAR_MAX ? n : SIDEBAR_DEFAULT;
}

/** Whether a mouse press should start a native window drag. */
export function startsWindowDrag(target: Element | null, button: number): boolean {
	if (button !== 0 || !target) return false;
	if (!target.closest('[data-drag-region]')) return false;
	return !target.closest('a, button, input, select, textarea, [role="button"]');
}
