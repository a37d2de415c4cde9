// Moves an element to the end of the body: the app frame's main column is a containing block for fixed
// elements (it has a transform hint), and popovers and toasts are placed in window coordinates.
export function portal(node: HTMLElement): { destroy(): void } {
	document.body.appendChild(node);
	return {
		destroy() {
			node.remove();
		}
	};
}
