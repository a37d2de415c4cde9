// Everything the reader takes from the rest of the interface, in one place.
export { LOCAL_USER_ID, shownError, type ConceptItem, type PaperDetail, type PaperLayoutData } from '$lib/data';
export { paperTabs, type OpenTab, type PaperTabStore } from '$lib/frame';
export { track } from '$lib/telemetry';
export { Icon, ResizeHandle, measured, measuredAsync } from '$lib/components';
export {
	ASK_WIDTH_KEY,
	PANEL_PREFIX,
	RAIL_WIDTH_KEY,
	READER_POSITION_PREFIX,
	storageGet,
	storageSet
} from '$lib/shell';
