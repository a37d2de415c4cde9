// Which key presses a page-wide shortcut may take: none that a focused control or a modifier claims.

const CONTROL =
	'button, a[href], input, textarea, select, summary, [contenteditable]:not([contenteditable="false"]), ' +
	'[role="button"], [role="link"], [role="checkbox"], [role="option"], [role="menuitem"], [role="tab"], [role="switch"]';
const TYPING = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';

const closest = (target: EventTarget | null, selector: string): boolean =>
	target instanceof Element && target.closest(selector) !== null;

// Shift is not one: layouts such as AZERTY need it for digits.
export const hasModifier = (e: KeyboardEvent): boolean => e.ctrlKey || e.altKey || e.metaKey;

/** The digit a key press stands for: its character, else its physical key (digit row or keypad). */
export function digitOf(e: KeyboardEvent): string | null {
	if (/^[0-9]$/.test(e.key)) return e.key;
	const m = /^(?:Digit|Numpad)([0-9])$/.exec(e.code ?? '');
	return m ? m[1] : null;
}

/** Space and Enter activate a focused control themselves. */
export const claimedByControl = (e: KeyboardEvent): boolean => closest(e.target, CONTROL);

/** Typed characters belong to a focused field. */
export const claimedByField = (e: KeyboardEvent): boolean => closest(e.target, TYPING);

export const plural = (n: number, one: string, many: string): string => (n === 1 ? one : many);
