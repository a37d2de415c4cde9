// What the reference list of a paper yields, and what a click on a citation marker asks the popover to show.

/** One entry of the paper's numbered reference list. */
export interface ReferenceEntry {
	/** The number as written in the list (digits only). */
	key: string;
	/** The entry's text, white space collapsed. */
	text: string;
	doi: string | null;
	url: string | null;
}

/** A box in window coordinates (a marker's `getBoundingClientRect()`). */
export interface AnchorRect {
	left: number;
	top: number;
	right: number;
	bottom: number;
	width: number;
	height: number;
}

/** Set when a marker is clicked: the references it names and the text around it. */
export interface PopoverRequest {
	anchorRect: AnchorRect;
	entries: ReferenceEntry[];
	context: string;
}
