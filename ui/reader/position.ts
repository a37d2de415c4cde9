// Where each paper was left: saved shortly after the view stops moving, restored once its first pages are
// laid out, with the pages hidden meanwhile so the jump is not seen.

import { READER_POSITION_PREFIX as POSITION_PREFIX, storageGet, storageSet } from './outside';

export { POSITION_PREFIX };
export const SAVE_DELAY_MS = 300;
export const POLL_MS = 100;
export const GIVE_UP_MS = 8000;
export const SETTLE_MS = 300;
const MIN_PAGE_HEIGHT = 50;

export interface PositionViewer {
	restorePosition(page: number, frac: number): void;
	setContentHidden(hidden: boolean): void;
}

export interface SavedPosition {
	page: number;
	frac?: number;
}

export function readPosition(paperId: string): SavedPosition | null {
	let raw: string | null = null;
	try {
		raw = storageGet(POSITION_PREFIX + paperId);
	} catch {
		return null;
	}
	if (!raw) return null;
	try {
		const v = JSON.parse(raw);
		if (!v || typeof v !== 'object' || typeof v.page !== 'number' || !Number.isFinite(v.page)) return null;
		return { page: v.page, frac: typeof v.frac === 'number' && Number.isFinite(v.frac) ? v.frac : undefined };
	} catch {
		return null;
	}
}

export class ReadingPositionKeeper {
	restoreInFlight = false;
	private pending: { paperId: string; page: number; frac: number } | null = null;
	private saveTimer: ReturnType<typeof setTimeout> | undefined;
	private pollTimer: ReturnType<typeof setTimeout> | undefined;
	private settleTimer: ReturnType<typeof setTimeout> | undefined;
	private frame = 0;
	/** The paper whose restore has run: saves for any other paper are spots the user never chose. */
	private restoredFor: string | null = null;
	private heldBack: { paperId: string; page: number; frac: number } | null = null;
	private generation = 0;

	constructor(
		private readonly getPdfViewer: () => PositionViewer | null | undefined,
		private readonly getPdfPaneEl: () => HTMLElement | null | undefined,
		private readonly getPaperId: () => string
	) {}

	scheduleSave(paperId: string, page: number, frac: number): void {
		if (paperId !== this.restoredFor) return;
		if (this.restoreInFlight) {
			// Spots reported while the restore settles are its own scrolling, except the last one, which
			// is saved once it has settled: the user may have moved on meanwhile.
			this.heldBack = { paperId, page, frac };
			return;
		}
		clearTimeout(this.saveTimer);
		this.pending = { paperId, page, frac: Number.isFinite(frac) ? frac : 0 };
		this.saveTimer = setTimeout(() => this.flush(), SAVE_DELAY_MS);
	}

	flush(): void {
		clearTimeout(this.saveTimer);
		this.saveTimer = undefined;
		const p = this.pending;
		this.pending = null;
		if (!p) return;
		try {
			storageSet(POSITION_PREFIX + p.paperId, JSON.stringify({ page: p.page, frac: p.frac }));
		} catch {
			// Full or unavailable storage: the spot is lost, nothing else.
		}
	}

	/** Leaving the paper: its last spot is written, and a restore still waiting for pages stops. */
	switchPaper(): void {
		this.flush();
		this.cancelRestore();
		this.restoredFor = null;
	}

	private cancelRestore() {
		this.generation++;
		clearTimeout(this.pollTimer);
		clearTimeout(this.settleTimer);
		if (this.frame) cancelAnimationFrame(this.frame);
		this.frame = 0;
		if (this.restoreInFlight) this.getPdfViewer()?.setContentHidden(false);
		this.restoreInFlight = false;
		this.heldBack = null;
	}

	private settled() {
		this.restoreInFlight = false;
		const last = this.heldBack;
		this.heldBack = null;
		if (last) this.scheduleSave(last.paperId, last.page, last.frac);
	}

	restore(pageCount: number): void {
		this.cancelRestore();
		const paperId = this.getPaperId();
		this.restoredFor = paperId;
		const saved = readPosition(paperId);
		if (!saved) return;
		const { page, frac } = saved;
		if (page < 1 || page > pageCount) return;
		if (page === 1 && (frac === undefined || frac < 0.05)) return;
		const viewer = this.getPdfViewer();
		if (!viewer) return;
		const gen = this.generation;
		this.restoreInFlight = true;
		viewer.setContentHidden(true);
		const started = Date.now();
		const attempt = () => {
			if (gen !== this.generation) return;
			const v = this.getPdfViewer();
			if (!v) {
				this.restoreInFlight = false;
				return;
			}
			if (this.pagesReady()) {
				v.restorePosition(page, frac ?? 0);
				this.frame = requestAnimationFrame(() => {
					this.frame = 0;
					if (gen === this.generation) v.setContentHidden(false);
				});
				this.settleTimer = setTimeout(() => {
					if (gen === this.generation) this.settled();
				}, SETTLE_MS);
				return;
			}
			if (Date.now() - started > GIVE_UP_MS) {
				v.setContentHidden(false);
				this.settled();
				return;
			}
			this.pollTimer = setTimeout(attempt, POLL_MS);
		};
		attempt();
	}

	/** The viewer computes where every page stands once its first boxes are laid out (boxes exist only near
	 *  the view, so the saved page need not have one yet). */
	private pagesReady(): boolean {
		const first = this.getPdfPaneEl()?.querySelector<HTMLElement>('.pdf-page-wrap');
		return !!first && first.getBoundingClientRect().height > MIN_PAGE_HEIGHT;
	}
}
