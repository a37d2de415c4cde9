// Where overlay items go: page fractions onto a page's box in the viewer's content.
import type { PageGeometry, PageRect } from './pdf/layout';

export function placeRect(g: PageGeometry, r: PageRect): { left: number; top: number; width: number; height: number } {
	return { left: g.left + r.x * g.width, top: g.top + r.y * g.height, width: r.w * g.width, height: r.h * g.height };
}

export function placePoint(g: PageGeometry, fx: number, fy: number): { left: number; top: number } {
	return { left: g.left + fx * g.width, top: g.top + fy * g.height };
}
