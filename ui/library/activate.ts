// Cards and rows of the library are buttons that hold buttons of their own.

/** Enter or Space on the item itself opens it; keys on a button inside it are that button's. */
export function openOnKey(e: KeyboardEvent, open: () => void): void {
	if (e.target !== e.currentTarget) return;
	if (e.key === 'Enter' || e.key === ' ') {
		e.preventDefault();
		open();
	}
}

/** Only the first click opens: the second of a double click would land on whatever the opened item shows there. */
export function openOnClick(e: MouseEvent, open: () => void): void {
	if (e.detail <= 1) open();
}

/** A button inside an item acts without opening the item. */
export function actOnly(e: MouseEvent, fn: () => void): void {
	e.stopPropagation();
	fn();
}
