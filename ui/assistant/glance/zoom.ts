// Zoom and pan of an enlarged figure: zoom from 1 to 6 in steps of 1.25, pan in pixels about the
// stage's centre, kept so the zoomed image never leaves a gap at the stage's edge it could fill.

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 6;
export const ZOOM_STEP = 1.25;
export const DOUBLE_CLICK_ZOOM = 2.5;

export interface Pan {
	x: number;
	y: number;
}

export interface View {
	zoom: number;
	pan: Pan;
}

/** The image's size at zoom 1 and the stage's size, in pixels. */
export interface Sizes {
	imageW: number;
	imageH: number;
	stageW: number;
	stageH: number;
}

export const RESET: View = { zoom: 1, pan: { x: 0, y: 0 } };

const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

export function clampPan(pan: Pan, zoom: number, s: Sizes): Pan {
	if (zoom <= 1) return { x: 0, y: 0 };
	const limit = (image: number, stage: number) => Math.max(0, (image * zoom - stage) / 2);
	const within = (v: number, l: number) => Math.min(l, Math.max(-l, v));
	return { x: within(pan.x, limit(s.imageW, s.stageW)), y: within(pan.y, limit(s.imageH, s.stageH)) };
}

export const zoomIn = (v: View, s: Sizes): View => {
	const zoom = clampZoom(v.zoom * ZOOM_STEP);
	return { zoom, pan: clampPan(v.pan, zoom, s) };
};

export const zoomOut = (v: View, s: Sizes): View => {
	const zoom = clampZoom(v.zoom / ZOOM_STEP);
	return { zoom, pan: clampPan(v.pan, zoom, s) };
};

/** One wheel notch; `d` is the pointer's offset from the stage's centre. */
export function wheel(v: View, deltaY: number, d: Pan, s: Sizes): View {
	const zoom = clampZoom(deltaY < 0 ? v.zoom * ZOOM_STEP : v.zoom / ZOOM_STEP);
	if (zoom === v.zoom) return v;
	const k = zoom / v.zoom;
	const pan = { x: d.x - (d.x - v.pan.x) * k, y: d.y - (d.y - v.pan.y) * k };
	return { zoom, pan: clampPan(pan, zoom, s) };
}

export const toggle = (v: View): View => (v.zoom > 1 ? RESET : { zoom: DOUBLE_CLICK_ZOOM, pan: { x: 0, y: 0 } });

export function drag(start: View, moved: Pan, s: Sizes): View {
	return { zoom: start.zoom, pan: clampPan({ x: start.pan.x + moved.x, y: start.pan.y + moved.y }, start.zoom, s) };
}

export const canZoomOut = (v: View): boolean => v.zoom > 1.001;
export const canZoomIn = (v: View): boolean => v.zoom < 5.999;
export const canReset = (v: View): boolean => v.zoom !== 1 || v.pan.x !== 0 || v.pan.y !== 0;
export const percent = (v: View): string => `${Math.round(v.zoom * 100)}%`;
