// Where the citation popover goes: below its marker when there is room, else above; never off the sides.
import type { AnchorRect } from './types';

export const POPOVER_WIDTH = 380;
export const POPOVER_MAX_HEIGHT = 360;
const GAP = 6;
const BOTTOM_MARGIN = 24;
const SIDE_MARGIN = 12;

export function placePopover(
	anchor: AnchorRect,
	windowW: number,
	windowH: number,
	popoverH: number
): { left: number; top: number; above: boolean } {
	const below = windowH - anchor.bottom - GAP - BOTTOM_MARGIN;
	const above = !(below >= POPOVER_MAX_HEIGHT || below > 0.4 * windowH);
	const centre = anchor.left + anchor.width / 2;
	// In a window narrower than the popover its left edge stays in view.
	const left = Math.max(SIDE_MARGIN, Math.min(centre - POPOVER_WIDTH / 2, windowW - POPOVER_WIDTH - SIDE_MARGIN));
	const top = above ? anchor.top - GAP - popoverH : anchor.bottom + GAP;
	return { left, top, above };
}
