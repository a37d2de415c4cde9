// How long ago a moment was, in the words the lists of the app use.

const MINUTE = 60_000;

/** "just now", "5m ago", "3h ago", "yesterday", "4d ago", "2w ago", else the date in the user's format. */
export function relativeTime(t: number, now: number = Date.now()): string {
	const d = now - t;
	if (d < MINUTE) return 'just now';
	const m = Math.floor(d / MINUTE);
	if (m < 60) return `${m}m ago`;
	const h = Math.floor(m / 60);
	if (h < 24) return `${h}h ago`;
	const days = Math.floor(h / 24);
	if (days === 1) return 'yesterday';
	if (days < 7) return `${days}d ago`;
	const w = Math.floor(days / 7);
	if (w < 5) return `${w}w ago`;
	return new Date(t).toLocaleDateString();
}
