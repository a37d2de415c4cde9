// The upload toast's state: it follows whichever batch sent the last progress event. One state for the
// whole window, so a batch started on any page is followed to its end whatever page is shown then.
import type { UploadProgressDetail } from './import/types';

export const TOAST_HIDE_MS = 1800;

export type ToastPhase = 'idle' | 'active' | 'done';

export interface UploadFailure {
	name: string;
	reason: string;
}

export class UploadToastState {
	phase: ToastPhase = $state('idle');
	total = $state(0);
	index = $state(0);
	name = $state('');
	ok = $state(0);
	/** Every failed file not yet dismissed, also those of an earlier batch. */
	failures: UploadFailure[] = $state([]);
	/** The last finished batch lost a file. */
	partial = $state(false);
	#timer: ReturnType<typeof setTimeout> | undefined;

	handle(detail: UploadProgressDetail | null | undefined): void {
		if (!detail) return;
		this.cancel();
		if (detail.phase === 'start') {
			this.phase = 'active';
			this.total = detail.total;
			this.index = 0;
			this.name = detail.names?.[0] ?? '';
			this.ok = 0;
			this.partial = false;
		} else if (detail.phase === 'item') {
			this.phase = 'active';
			this.total = detail.total;
			this.index = detail.index;
			this.name = detail.name;
		} else if (detail.phase === 'done') {
			this.phase = 'done';
			this.ok = detail.ok;
			this.total = detail.total;
			this.partial = detail.ok < detail.total || (detail.failures?.length ?? 0) > 0;
			if (detail.failures?.length) this.failures = [...this.failures, ...detail.failures];
			// What went wrong stays until the user has seen it and closed it.
			if (!this.warning) {
				this.#timer = setTimeout(() => {
					this.#timer = undefined;
					this.phase = 'idle';
				}, TOAST_HIDE_MS);
			}
		}
	}

	/** The user closes the toast: the reasons go with it. */
	dismiss(): void {
		this.cancel();
		this.phase = 'idle';
		this.failures = [];
		this.partial = false;
	}

	cancel(): void {
		clearTimeout(this.#timer);
		this.#timer = undefined;
	}

	/** Ended, and something was lost on the way. */
	get warning(): boolean {
		return this.phase === 'done' && (this.partial || this.failures.length > 0);
	}

	get title(): string {
		return this.phase === 'done'
			? `Uploaded ${this.ok} of ${this.total}`
			: `Uploading ${this.index + 1} of ${this.total}`;
	}

	/** Width of the bar in percent; null while a single file runs (the bar sweeps instead). */
	get percent(): number | null {
		if (this.phase === 'done') return 100;
		if (this.total === 1) return null;
		if (this.total <= 0) return 0;
		return Math.min(100, Math.round((this.index / this.total) * 100));
	}
}

/** The window's one toast, shown by the frame. */
export const uploadToast = new UploadToastState();
