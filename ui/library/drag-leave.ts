// A drop target's highlight stays while the pointer is anywhere inside it. A leave also comes when the
// pointer crosses into one of the target's own children, and WebKit names no element on drag events
// (relatedTarget is null), so the pointer's position against the target's box decides instead.
export function leftTarget(e: DragEvent, target: Element): boolean {
	const to = e.relatedTarget;
	if (to instanceof Node) return !target.contains(to);
	const r = target.getBoundingClientRect();
	const inside = e.clientX >= r.left && e.clientX < r.right && e.clientY >= r.top && e.clientY < r.bottom;
	return !inside;
}
