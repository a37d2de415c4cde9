// Outside links open in the system browser, never inside the app's window.
import { openWebLink } from '$lib/shell';

/** Opens an http or https link through the shell; anything else is refused. */
export function openExternal(url: string): Promise<void> {
	return openWebLink(url, 'discover');
}
