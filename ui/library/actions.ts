// What the library page's dialogs are working on.
import type { Component } from 'svelte';
import type { FolderRow, PaperSummary } from '$lib/data';

/** The Quick Glance dialog the page hosts: open while `paper` is set. */
export type QuickGlanceComponent = Component<{ paper: PaperSummary | null; onClose: () => void }>;

export type PendingFolderAction =
	| { kind: 'new-folder'; parentId: string | null; name: string }
	| { kind: 'rename-folder'; folder: FolderRow; name: string }
	| { kind: 'delete-folder'; folder: FolderRow };

export type MoveRequest = { kind: 'paper'; paper: PaperSummary } | { kind: 'folder'; folder: FolderRow };

export function moveTitle(request: MoveRequest | null): string {
	if (request?.kind === 'paper') return `Move "${request.paper.shortTitle || request.paper.title}" to…`;
	if (request?.kind === 'folder') return `Move "${request.folder.name}" to…`;
	return 'Move to…';
}
