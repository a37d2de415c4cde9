// Outside links open in the system browser, never inside the app's window.
import { openUrl } from './opener';

/**
 * Opens an http or https link through the shell; anything else is refused. Nothing is thrown:
 * a refusal or a failed open is logged under `[tag]`, and nothing opens in the window instead.
 */
export async function openWebLink(url: string, tag: string): Promise<void> {
	let scheme = '';
	try {
		scheme = new URL(url).protocol;
	} catch {
		// not a URL at all
	}
	if (scheme !== 'http:' && scheme !== 'https:') {
		console.warn(`[${tag}] not an http(s) link, not opened`, url);
		return;
	}
	try {
		await openUrl(url);
	} catch (err) {
		console.warn(`[${tag}] shell.open failed`, err);
	}
}
