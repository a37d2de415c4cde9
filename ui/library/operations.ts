// Folder and paper changes of the library, for the local user's rows only. Loaded on first use.
import { and, asc, eq } from 'drizzle-orm';
import { dropPaperText, folder, LOCAL_USER_ID, localDb, paper, type FolderRow } from '$lib/data';
import { invoke } from '$lib/shell';
import { EMPTY_NAME, folderName } from './folder-name';

export { EMPTY_NAME };
export const FOLDER_NOT_FOUND = 'Folder not found';
export const PAPER_NOT_FOUND = 'Paper not found';
export const CONTAINS_ITSELF = 'A folder cannot contain itself';
export const INTO_DESCENDANT = 'Cannot move a folder into one of its descendants';

// Only files the store made for an imported paper are ever deleted by a paper's delete.
const STORED_PDF_KEY = /^papers\/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.pdf$/;

export function isStoredPdfKey(value: string | null | undefined): value is string {
	return typeof value === 'string' && STORED_PDF_KEY.test(value);
}

function trimmedName(name: string): string {
	const trimmed = folderName(name);
	if (trimmed === null) throw new Error(EMPTY_NAME);
	return trimmed;
}

const mine = (id: string) => and(eq(folder.id, id), eq(folder.userId, LOCAL_USER_ID));
const minePaper = (id: string) => and(eq(paper.id, id), eq(paper.userId, LOCAL_USER_ID));

export async function listFolders(): Promise<FolderRow[]> {
	return (await localDb
		.select()
		.from(folder)
		.where(eq(folder.userId, LOCAL_USER_ID))
		.orderBy(asc(folder.name))) as FolderRow[];
}

export async function createFolder(name: string, parentId: string | null): Promise<FolderRow> {
	const now = new Date();
	const row: FolderRow = {
		id: crypto.randomUUID(),
		userId: LOCAL_USER_ID,
		parentId: parentId ?? null,
		name: trimmedName(name),
		createdAt: now,
		updatedAt: now
	};
	await localDb.insert(folder).values(row);
	return row;
}

export async function renameFolder(id: string, name: string): Promise<void> {
	const trimmed = trimmedName(name);
	await localDb.update(folder).set({ name: trimmed, updatedAt: new Date() }).where(mine(id));
}

/** Deletes the folder; its sub-folders and papers move up to its parent. */
export async function deleteFolder(id: string): Promise<void> {
	const found = await localDb.select({ parentId: folder.parentId }).from(folder).where(mine(id)).get();
	if (!found) throw new Error(FOLDER_NOT_FOUND);
	const parent = found.parentId ?? null;
	await localDb
		.update(folder)
		.set({ parentId: parent, updatedAt: new Date() })
		.where(and(eq(folder.parentId, id), eq(folder.userId, LOCAL_USER_ID)));
	await localDb
		.update(paper)
		.set({ folderId: parent, updatedAt: new Date() })
		.where(and(eq(paper.folderId, id), eq(paper.userId, LOCAL_USER_ID)));
	await localDb.delete(folder).where(mine(id));
}

export async function movePaperToFolder(paperId: string, folderId: string | null): Promise<void> {
	await localDb
		.update(paper)
		.set({ folderId: folderId ?? null, updatedAt: new Date() })
		.where(minePaper(paperId));
}

export async function moveFolderToParent(folderId: string, parentId: string | null): Promise<void> {
	if (folderId === parentId) throw new Error(CONTAINS_ITSELF);
	if (parentId !== null) {
		const byId = new Map((await listFolders()).map((f) => [f.id, f]));
		const seen = new Set<string>();
		// Up from the new parent: the top, an unknown id or a repeat (a stored cycle) ends the walk.
		for (let id: string | null = parentId; id !== null && !seen.has(id); id = byId.get(id)?.parentId ?? null) {
			if (id === folderId) throw new Error(INTO_DESCENDANT);
			seen.add(id);
			if (!byId.has(id)) break;
		}
	}
	await localDb
		.update(folder)
		.set({ parentId: parentId ?? null, updatedAt: new Date() })
		.where(mine(folderId));
}

/** Deletes the paper row (its concepts, notes and chat go with it), then its stored PDF and cover. */
export async function deletePaper(id: string): Promise<void> {
	const found = await localDb.select({ pdfUrl: paper.pdfUrl }).from(paper).where(minePaper(id)).get();
	if (!found) throw new Error(PAPER_NOT_FOUND);
	await localDb.delete(paper).where(minePaper(id));
	dropPaperText(id);
	// The row goes first: a failed delete never leaves a paper whose file is gone. The sample's
	// built-in path, and anything else that is not a store key, never reaches the file store.
	const key = found.pdfUrl;
	if (!isStoredPdfKey(key)) return;
	try {
		await invoke('paper_delete_file', { key });
	} catch (err) {
		console.warn('Could not delete PDF', key, err);
	}
}
