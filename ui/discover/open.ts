// Outside links open in the system browser, never inside the app's window.
import { opener } from '$lib/shell';

/** Opens an http or https link through the shell; anything else is refused. */
export async function openExternal(url: string): Promise<void> {
	let scheme = '';
	try {
		scheme = new URL(url).protocol;
	} catch {
		// not a URL at all
	}
	if (scheme !== 'http:' && scheme !== 'https:') {
		console.warn('[discover] not an http(s) link, not opened', url);
		return;
	}
	try {
		await opener.openUrl(url);
	} catch (err) {
		console.warn('[discover] shell.open failed', err);
	}
}
