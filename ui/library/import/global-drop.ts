// PDFs dropped from the file manager anywhere on the window. Light on purpose: the import pipeline is
// loaded at the first drop. The drag events also drive the library's drop overlay, which is told to
// clear on a drop, at the end of a drag, and when drag-overs stop coming.
import { shownError } from '$lib/data';
import { readLibraryCwd } from './cwd';
import { FILE_DRAG_LEAVE_EVENT, FILE_DRAG_OVER_EVENT, type UploadProgressDetail } from './types';

export const DRAG_IDLE_MS = 300;

export interface GlobalDropOptions {
	/** Reloads the page data after a batch that imported something. */
	invalidateAll?: () => Promise<unknown>;
}

function carriesFiles(e: DragEvent): boolean {
	const types = e.dataTransfer?.types;
	return !!types && Array.from(types).includes('Files');
}

function send(name: string): void {
	window.dispatchEvent(new CustomEvent(name));
}

const defaultInvalidate = async () => (await import('$app/navigation')).invalidateAll();

/** Adds the window's drop listeners; returns their removal. */
export function installGlobalFileDrop(options: GlobalDropOptions = {}): () => void {
	const invalidateAll = options.invalidateAll ?? defaultInvalidate;
	let idle: ReturnType<typeof setTimeout> | undefined;
	// Elements entered and not yet left. WebKit names no element on a drag leave (relatedTarget is null
	// also when the pointer only moves on to the next element), and enters the next element before it
	// leaves the last: the count comes back to 0 only when the pointer leaves the page.
	let depth = 0;

	const leave = () => {
		clearTimeout(idle);
		idle = undefined;
		depth = 0;
		send(FILE_DRAG_LEAVE_EVENT);
	};

	const onDragEnter = () => {
		depth += 1;
	};

	const onDragOver = (e: DragEvent) => {
		if (!carriesFiles(e)) return;
		e.preventDefault();
		send(FILE_DRAG_OVER_EVENT);
		clearTimeout(idle);
		idle = setTimeout(leave, DRAG_IDLE_MS);
	};

	const onDragLeave = (e: DragEvent) => {
		depth = Math.max(0, depth - 1);
		if (e.relatedTarget == null && depth === 0) leave();
	};

	const onDragEnd = () => leave();

	const onDrop = (e: DragEvent) => {
		leave();
		if (!carriesFiles(e)) return;
		// Also when nothing is kept: a dropped file must never replace the page.
		e.preventDefault();
		const files = Array.from(e.dataTransfer?.files ?? []).filter((f) => /\.pdf$/i.test(f.name));
		if (files.length === 0) return;
		// The folder is the one shown at the moment of the drop.
		void importDropped(files, readLibraryCwd(), invalidateAll);
	};

	window.addEventListener('dragenter', onDragEnter);
	window.addEventListener('dragover', onDragOver);
	window.addEventListener('dragleave', onDragLeave);
	window.addEventListener('dragend', onDragEnd);
	window.addEventListener('drop', onDrop);
	return () => {
		clearTimeout(idle);
		window.removeEventListener('dragenter', onDragEnter);
		window.removeEventListener('dragover', onDragOver);
		window.removeEventListener('dragleave', onDragLeave);
		window.removeEventListener('dragend', onDragEnd);
		window.removeEventListener('drop', onDrop);
	};
}

async function importDropped(
	files: File[],
	wanted: string | null,
	invalidateAll: () => Promise<unknown>
): Promise<void> {
	let up: typeof import('./upload');
	try {
		up = await import('./upload');
	} catch (err) {
		console.error('[global-drop] could not load the import pipeline:', err);
		return;
	}
	const total = files.length;
	const emit = (d: UploadProgressDetail) => up.emitUploadProgress(d);
	emit({ phase: 'start', total, names: files.map((f) => f.name) });
	const folderId = await up.targetFolder(wanted);
	let ok = 0;
	const failures: { name: string; reason: string }[] = [];
	for (let index = 0; index < total; index++) {
		const file = files[index];
		emit({ phase: 'item', index, total, name: file.name });
		try {
			// Checked on its size and first bytes before the whole file is read in.
			const refused = up.intakeProblem(file.size, new Uint8Array(await file.slice(0, up.HEADER_WINDOW).arrayBuffer()));
			if (refused) throw new Error(refused);
			const bytes = new Uint8Array(await file.arrayBuffer());
			await up.uploadBytes(bytes, file.name, { folderId });
			ok += 1;
		} catch (err) {
			console.error('[global-drop] upload failed for', file.name, err);
			failures.push({ name: file.name, reason: shownError(err, 'Import failed.') });
		}
	}
	emit(up.doneDetail(total, ok, failures));
	if (ok > 0) {
		try {
			await invalidateAll();
		} catch (err) {
			console.warn('[global-drop] reload failed:', err);
		}
	}
}
