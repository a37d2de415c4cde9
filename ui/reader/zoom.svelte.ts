// Zoom levels with their shortcuts, and the header's page jump.

export const ZOOM_LEVELS = [0.5, 0.67, 0.75, 0.85, 1, 1.15, 1.25, 1.5, 1.75, 2, 2.5, 3] as const;
const EPS = 0.001;

/** Key events meant for a text field or an editable element. */
export function isTypingTarget(target: EventTarget | null): boolean {
	if (!(target instanceof Element)) return false;
	const el = target as HTMLElement;
	return (
		el.tagName === 'INPUT' ||
		el.tagName === 'TEXTAREA' ||
		el.isContentEditable === true ||
		el.closest('[contenteditable=""], [contenteditable="true"]') !== null
	);
}

export class ZoomController {
	value = $state(1);
	readonly levels = ZOOM_LEVELS;

	get canZoomOut(): boolean {
		return this.value > ZOOM_LEVELS[0] + EPS;
	}

	get canZoomIn(): boolean {
		return this.value < ZOOM_LEVELS[ZOOM_LEVELS.length - 1] - EPS;
	}

	get percent(): string {
		return `${Math.round(this.value * 100)}%`;
	}

	zoomIn(): void {
		const next = ZOOM_LEVELS.find((l) => l > this.value + EPS);
		if (next !== undefined) this.value = next;
	}

	zoomOut(): void {
		const prev = [...ZOOM_LEVELS].reverse().find((l) => l < this.value - EPS);
		if (prev !== undefined) this.value = prev;
	}

	reset(): void {
		this.value = 1;
	}

	/** Ctrl (or Cmd) with = or +, - or _, 0; not while typing in a field. */
	onKey = (e: KeyboardEvent): void => {
		if (!(e.ctrlKey || e.metaKey) || isTypingTarget(e.target)) return;
		if (e.key === '=' || e.key === '+') this.zoomIn();
		else if (e.key === '-' || e.key === '_') this.zoomOut();
		else if (e.key === '0') this.reset();
		else return;
		e.preventDefault();
	};

	attachShortcuts(target: Window = window): () => void {
		target.addEventListener('keydown', this.onKey);
		return () => target.removeEventListener('keydown', this.onKey);
	}
}

export class PageJumpController {
	editing = $state(false);
	value = $state('');

	constructor(
		private readonly current: () => number,
		private readonly count: () => number,
		private readonly jump: (page: number) => void
	) {}

	start(): void {
		if (this.count() === 0) return;
		this.value = String(this.current());
		this.editing = true;
	}

	commit(): void {
		const count = this.count();
		const typed = Math.trunc(Number(this.value));
		const n = Math.min(Math.max(Number.isFinite(typed) && typed !== 0 ? typed : this.current(), 1), Math.max(1, count));
		this.editing = false;
		if (n !== this.current()) this.jump(n);
	}

	cancel(): void {
		this.editing = false;
	}

	onKey = (e: KeyboardEvent): void => {
		if (e.key === 'Escape') {
			e.preventDefault();
			this.cancel();
		} else if (e.key === 'Enter') {
			e.preventDefault();
			this.commit();
		}
	};
}
