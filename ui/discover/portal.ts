// Moves an element to the end of the document body, so that a fixed
// element covers the window even inside a column that contains its paint.
export function portal(node: HTMLElement) {
	document.body.appendChild(node);
	return {
		destroy() {
			node.remove();
		}
	};
}
