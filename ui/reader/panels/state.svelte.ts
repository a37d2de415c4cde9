// Where each side panel is (docked left or right, floating, hidden), remembered per panel, and the two
// remembered widths.
import { ASK_WIDTH_KEY, PANEL_PREFIX, RAIL_WIDTH_KEY, storageGet, storageSet } from '../outside';

export type Placement = 'right' | 'left' | 'floating' | 'hidden';
export type OpenPlacement = Exclude<Placement, 'hidden'>;
export type PanelName = 'tools' | 'concepts' | 'notes' | 'data';

export interface PanelState {
	placement: Placement;
	lastOpenPlacement: OpenPlacement;
	x: number;
	y: number;
	w: number;
	h: number;
}

export { PANEL_PREFIX };
const PLACEMENTS: readonly Placement[] = ['right', 'left', 'floating', 'hidden'];
const OPEN_PLACEMENTS: readonly OpenPlacement[] = ['right', 'left', 'floating'];

export const PANELS: Record<PanelName, { title: string; overrides: Partial<PanelState> }> = {
	tools: { title: 'Tools', overrides: { placement: 'floating', x: 80, y: 80, w: 300, h: 360 } },
	// Beside Tools, not over it: every Tools action must be reachable on first use.
	concepts: { title: 'Concepts', overrides: { placement: 'floating', x: 396, y: 80, w: 300, h: 440 } },
	notes: { title: 'Notes', overrides: { placement: 'right', x: 80, y: 260, w: 300, h: 320 } },
	data: { title: 'Data', overrides: { placement: 'right', x: 80, y: 320, w: 300, h: 360 } }
};

export function makePanelState(name: PanelName, overrides: Partial<PanelState> = PANELS[name].overrides): PanelState {
	const s: PanelState = { placement: 'right', lastOpenPlacement: 'right', x: 80, y: 80, w: 300, h: 360, ...overrides };
	if (s.placement !== 'hidden') s.lastOpenPlacement = s.placement;
	return s;
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The state with what is stored for the panel laid over it, field by field; anything invalid is ignored. */
export function loadPanelState(name: PanelName, state: PanelState): PanelState {
	let raw: string | null = null;
	try {
		raw = storageGet(PANEL_PREFIX + name);
	} catch {
		raw = null;
	}
	if (!raw) return state;
	let v: Record<string, unknown>;
	try {
		v = JSON.parse(raw);
	} catch {
		return state;
	}
	if (!v || typeof v !== 'object') return state;
	const out = { ...state };
	if (PLACEMENTS.includes(v.placement as Placement)) {
		out.placement = v.placement as Placement;
		if (out.placement !== 'hidden') out.lastOpenPlacement = out.placement;
	}
	if (OPEN_PLACEMENTS.includes(v.lastOpenPlacement as OpenPlacement))
		out.lastOpenPlacement = v.lastOpenPlacement as OpenPlacement;
	for (const k of ['x', 'y', 'w', 'h'] as const) if (isNumber(v[k])) out[k] = v[k];
	return out;
}

export function savePanelState(name: PanelName, state: PanelState): void {
	try {
		const { placement, lastOpenPlacement, x, y, w, h } = state;
		storageSet(PANEL_PREFIX + name, JSON.stringify({ placement, lastOpenPlacement, x, y, w, h }));
	} catch {
		// Preferences are best effort.
	}
}

/** The header toggle: a hidden panel reopens where it was last open; any other is hidden. */
export function togglePanel(state: PanelState): void {
	if (state.placement === 'hidden') state.placement = state.lastOpenPlacement;
	else {
		state.lastOpenPlacement = state.placement;
		state.placement = 'hidden';
	}
}

export const MIN_PANEL_W = 220;
export const MIN_PANEL_H = 160;

/** Keeps a floating panel within bounds of W × H: 80 px of it across, 40 px down, the lower limits winning. */
export function clampPanel(s: { x: number; y: number; w: number; h: number }, W: number, H: number) {
	return {
		x: Math.min(Math.max(s.x, 0), Math.max(0, W - 80)),
		y: Math.min(Math.max(s.y, 0), Math.max(0, H - 40)),
		w: Math.max(MIN_PANEL_W, Math.min(s.w, W - 20)),
		h: Math.max(MIN_PANEL_H, Math.min(s.h, H - 20))
	};
}

/** A number kept under a storage key, taken from storage only within its bounds. */
export class PersistedNumber {
	#value = $state(0);
	private loaded = false;

	constructor(
		readonly key: string,
		readonly initial: number,
		readonly min: number,
		readonly max: number
	) {
		this.#value = initial;
	}

	get value(): number {
		return this.#value;
	}

	set value(v: number) {
		this.#value = v;
		if (!this.loaded) return;
		try {
			storageSet(this.key, String(v));
		} catch {
			// Preferences are best effort.
		}
	}

	load(): void {
		let raw: string | null = null;
		try {
			raw = storageGet(this.key);
		} catch {
			raw = null;
		}
		const n = Number(raw ?? 0);
		if (Number.isFinite(n) && n >= this.min && n <= this.max) this.#value = n;
		this.loaded = true;
	}
}

export function persistedNumber(o: { key: string; initial: number; min: number; max: number }): PersistedNumber {
	return new PersistedNumber(o.key, o.initial, o.min, o.max);
}

export const RAIL_WIDTH = { key: RAIL_WIDTH_KEY, initial: 290, min: 220, max: 600 };
export const ASK_WIDTH = { key: ASK_WIDTH_KEY, initial: 360, min: 280, max: 800 };
