// Small helpers of the import batches, light enough for any caller.
import { UPLOAD_PROGRESS_EVENT, type UploadProgressDetail } from './types';

/** The part of a path after its last "/" or "\". */
export function fileBaseName(path: string): string {
	const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
	return cut < 0 ? path : path.slice(cut + 1);
}

export function emitUploadProgress(detail: UploadProgressDetail): void {
	window.dispatchEvent(new CustomEvent(UPLOAD_PROGRESS_EVENT, { detail }));
}
