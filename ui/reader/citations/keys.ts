// The numbers a citation stands for: "3–5" is 3, 4 and 5; "2,7-9" is 2, 7, 8 and 9.

/** Dash characters a PDF may use for a range, besides the hyphen. */
export const DASHES = /[\u2010-\u2015\u2212\u2043]/g;
const DASH_CHARS = /^[\u2010-\u2015\u2212\u2043]+$/;
const RANGE = /^(\d+)-(\d+)$/;
const DIGITS = /^\d+$/;
const PLAIN = /[\d,\s-]/u;
// A wider range is more likely a page span or a typo than a citation.
const MAX_SPAN = 50;

export function isDashRun(text: string): boolean {
	return DASH_CHARS.test(text);
}

function logExotic(raw: string): void {
	const odd: string[] = [];
	for (const ch of raw) {
		if (PLAIN.test(ch)) continue;
		const code = `U+${ch.codePointAt(0)!.toString(16).padStart(4, '0')}`;
		if (!odd.includes(code)) odd.push(code);
	}
	if (odd.length > 0) console.info(`[citations] range raw=${JSON.stringify(raw)} exotic chars: ${odd.join(',')}`);
}

/** Every number the raw citation text names, in order; nothing for a text that is not a list of numbers. */
export function expandCitationKeys(raw: string): string[] {
	logExotic(raw);
	const parts = raw.replace(/\s+/g, '').replace(DASHES, '-').split(',');
	const keys: string[] = [];
	for (const part of parts) {
		const range = RANGE.exec(part);
		if (range) {
			const a = Number(range[1]);
			const b = Number(range[2]);
			if (a > 0 && b >= a && b - a < MAX_SPAN) for (let n = a; n <= b; n++) keys.push(String(n));
		} else if (DIGITS.test(part)) {
			keys.push(part);
		}
	}
	return keys;
}
