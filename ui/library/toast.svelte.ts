// The upload toast's state: it follows whichever batch sent the last progress event.
import type { UploadProgressDetail } from './import/types';

export const TOAST_HIDE_MS = 1800;

export type ToastPhase = 'idle' | 'active' | 'done';

export class UploadToastState {
	phase: ToastPhase = $state('idle');
	total = $state(0);
	index = $state(0);
	name = $state('');
	ok = $state(0);
	failures: { name: string; reason: string }[] = $state([]);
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
			this.failures = [];
		} else if (detail.phase === 'item') {
			this.phase = 'active';
			this.total = detail.total;
			this.index = detail.index;
			this.name = detail.name;
		} else if (detail.phase === 'done') {
			this.phase = 'done';
			this.ok = detail.ok;
			this.total = detail.total;
			this.failures = detail.failures ?? [];
			this.#timer = setTimeout(() => {
				this.#timer = undefined;
				this.phase = 'idle';
			}, TOAST_HIDE_MS);
		}
	}

	cancel(): void {
		clearTimeout(this.#timer);
		this.#timer = undefined;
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
