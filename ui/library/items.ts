// What one folder of the library shows, worked out from the flat lists of folders and papers.
// Stored parent links can be broken (a parent that is gone) or form a cycle; such folders are placed at
// the top level so that nothing the user owns ever becomes unreachable.
import type { FolderRow, PaperSummary } from '$lib/data';

export const PAPER_DRAG_TYPE = 'text/x-lumora-paper';
export const FOLDER_DRAG_TYPE = 'text/x-lumora-folder';
export const PREVIEW_SIZE = 12;
export const HOME_NAME = 'Home';

export type FolderLike = Pick<FolderRow, 'id' | 'parentId' | 'name'>;
export type PaperLike = Pick<PaperSummary, 'id' | 'title' | 'shortTitle' | 'folderId' | 'updatedAt' | 'total'>;

export interface FolderPreview {
	previewTitles: string[];
	previewPaperIds: string[];
	/** Milliseconds of the newest direct paper, null without papers. */
	lastUpdated: number | null;
	conceptCount: number;
}

export interface FolderSummary<F extends FolderLike = FolderRow> {
	kind: 'folder';
	folder: F;
	paperCount: number;
	preview: FolderPreview;
}

export interface PaperItem<P extends PaperLike = PaperSummary> {
	kind: 'paper';
	paper: P;
}

export type LibraryItem<F extends FolderLike = FolderRow, P extends PaperLike = PaperSummary> =
	FolderSummary<F> | PaperItem<P>;

export interface PathStep {
	id: string | null;
	name: string;
}

// A process started without a locale (LANG unset, "C") gets ICU's POSIX variant, which compares code
// points: "Zeta" before "alpha", "É" apart from "e". That is no locale choice, so English order stands in.
function baseCollator(): Intl.Collator {
	const own = new Intl.Collator(undefined, { sensitivity: 'base' });
	return /-u-(.+-)?va-posix\b/.test(own.resolvedOptions().locale)
		? new Intl.Collator('en', { sensitivity: 'base' })
		: own;
}

const collator = baseCollator();

/** Locale order of names, letter case and accents ignored. */
export function compareNames(a: string, b: string): number {
	return collator.compare(a, b);
}

export function timeMs(value: Date | number | string | null | undefined): number {
	const t =
		value instanceof Date ? value.getTime() : typeof value === 'number' ? value : value ? Date.parse(value) : NaN;
	return Number.isFinite(t) ? t : Number.NEGATIVE_INFINITY;
}

function count(value: unknown): number {
	const n = Number(value);
	return Number.isFinite(n) ? n : 0;
}

/**
 * Where each folder is shown: its stored parent, or the top level (null) when it has none, when its parent
 * is not among the folders, or when it lies on a cycle of parent links. Linear in the number of folders.
 */
export function placedParents(folders: readonly FolderLike[]): Map<string, string | null> {
	const byId = new Map<string, FolderLike>();
	for (const f of folders) byId.set(f.id, f);
	const placed = new Map<string, string | null>();
	// 1: on the walk in progress, 2: settled.
	const state = new Map<string, 1 | 2>();
	for (const start of folders) {
		if (state.has(start.id)) continue;
		const walk: string[] = [];
		let id: string | null = start.id;
		while (id !== null && byId.has(id) && !state.has(id)) {
			state.set(id, 1);
			walk.push(id);
			id = byId.get(id)!.parentId ?? null;
		}
		// Met again on this walk: everything from there on is the cycle.
		const cycleFrom = id !== null && state.get(id) === 1 ? walk.indexOf(id) : walk.length;
		walk.forEach((w, i) => {
			const parent = byId.get(w)!.parentId ?? null;
			placed.set(w, i >= cycleFrom || parent === null || !byId.has(parent) ? null : parent);
			state.set(w, 2);
		});
	}
	return placed;
}

/** Number of papers per stored folder id (null: the top level). */
export function paperCountsByFolder(papers: readonly Pick<PaperLike, 'folderId'>[]): Map<string | null, number> {
	const counts = new Map<string | null, number>();
	for (const p of papers) {
		const key = p.folderId ?? null;
		counts.set(key, (counts.get(key) ?? 0) + 1);
	}
	return counts;
}

function newestFirst<P extends PaperLike>(papers: readonly P[]): P[] {
	// Array sort is stable: equal times keep their input order.
	return papers
		.map((paper, i) => ({ paper, t: timeMs(paper.updatedAt), i }))
		.sort((a, b) => (b.t === a.t ? a.i - b.i : b.t > a.t ? 1 : -1))
		.map((e) => e.paper);
}

function previewOf(direct: readonly PaperLike[]): FolderPreview {
	const first = direct.slice(0, PREVIEW_SIZE);
	let conceptCount = 0;
	for (const p of direct) conceptCount += count(p.total);
	const newest = direct.length ? timeMs(direct[0].updatedAt) : null;
	return {
		previewPaperIds: first.map((p) => p.id),
		previewTitles: first.map((p) => p.shortTitle?.trim() || p.title?.trim() || '').filter((t) => t !== ''),
		lastUpdated: newest === null || !Number.isFinite(newest) ? null : newest,
		conceptCount
	};
}

/** The sub-folders of `current` in name order, then its papers newest first. */
export function folderItems<F extends FolderLike, P extends PaperLike>(
	current: string | null,
	folders: readonly F[],
	papers: readonly P[]
): LibraryItem<F, P>[] {
	const placed = placedParents(folders);
	// A paper whose folder is gone shows at the top level.
	const byFolder = new Map<string | null, P[]>();
	for (const p of newestFirst(papers)) {
		const key = p.folderId != null && placed.has(p.folderId) ? p.folderId : null;
		let list = byFolder.get(key);
		if (!list) byFolder.set(key, (list = []));
		list.push(p);
	}
	const subFolders = folders
		.filter((f) => placed.get(f.id) === current)
		.map((folder, i) => ({ folder, i }))
		.sort((a, b) => compareNames(a.folder.name, b.folder.name) || a.i - b.i)
		.map(({ folder }): FolderSummary<F> => {
			const direct = byFolder.get(folder.id) ?? [];
			return { kind: 'folder', folder, paperCount: direct.length, preview: previewOf(direct) };
		});
	const own = (byFolder.get(current) ?? []).map((paper): PaperItem<P> => ({ kind: 'paper', paper }));
	return [...subFolders, ...own];
}

/** Home and the folders down to `current`; null when `current` is not among the folders. */
export function folderPath(current: string | null, folders: readonly FolderLike[]): PathStep[] | null {
	const home: PathStep = { id: null, name: HOME_NAME };
	if (current === null) return [home];
	const placed = placedParents(folders);
	if (!placed.has(current)) return null;
	const byId = new Map(folders.map((f) => [f.id, f]));
	const steps: PathStep[] = [];
	const seen = new Set<string>();
	for (let id: string | null = current; id !== null && !seen.has(id); id = placed.get(id) ?? null) {
		seen.add(id);
		steps.push({ id, name: byId.get(id)!.name });
	}
	return [home, ...steps.reverse()];
}

/** True when `candidate` is `moving` or lies anywhere below it by the stored parent links. */
export function isSelfOrDescendant(
	folders: readonly FolderLike[],
	moving: string | null,
	candidate: string | null
): boolean {
	if (candidate === null || moving === null) return false;
	if (candidate === moving) return true;
	const byId = new Map(folders.map((f) => [f.id, f]));
	const seen = new Set<string>();
	let id: string | null = candidate;
	while (id !== null && !seen.has(id)) {
		if (id === moving) return true;
		seen.add(id);
		const f = byId.get(id);
		if (!f) return false;
		id = f.parentId ?? null;
	}
	return false;
}

export interface TreeRow<F extends FolderLike = FolderRow> {
	folder: F;
	/** 1 at the top level. */
	depth: number;
}

/** Every folder depth-first, each level in name order, as the folders are shown. */
export function folderTree<F extends FolderLike>(folders: readonly F[]): TreeRow<F>[] {
	const placed = placedParents(folders);
	const children = new Map<string | null, F[]>();
	folders.forEach((f) => {
		const p = placed.get(f.id) ?? null;
		let list = children.get(p);
		if (!list) children.set(p, (list = []));
		list.push(f);
	});
	for (const list of children.values()) list.sort((a, b) => compareNames(a.name, b.name));
	const rows: TreeRow<F>[] = [];
	const stack: TreeRow<F>[] = (children.get(null) ?? []).map((folder) => ({ folder, depth: 1 })).reverse();
	while (stack.length) {
		const row = stack.pop()!;
		rows.push(row);
		const kids = children.get(row.folder.id) ?? [];
		for (let i = kids.length - 1; i >= 0; i--) stack.push({ folder: kids[i], depth: row.depth + 1 });
	}
	return rows;
}

/** Known share in whole percent, halves up; counts read as numbers, 0 when missing. */
export function masteryPercent(known: unknown, total: unknown): number {
	const k = count(known);
	const t = count(total);
	if (t <= 0) return 0;
	return Math.floor((200 * k + t) / (2 * t));
}

export function paperLabel(p: Pick<PaperSummary, 'title' | 'shortTitle'>): string {
	return p.shortTitle || p.title;
}
