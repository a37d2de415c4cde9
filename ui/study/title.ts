/** Names the window while the page is shown. Set again after the current flush, because the app layout
 * names the window when it mounts, which on a first start is after its page. */
export function setPageTitle(title: string): void {
	document.title = title;
	queueMicrotask(() => (document.title = title));
}
