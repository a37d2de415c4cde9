// Everything this feature takes from outside its folder comes through here, so the data client, the shared
// records, the widgets and preferences have one place of entry.
export {
	concept,
	conceptStatus,
	LOCAL_USER_ID,
	localDb,
	paper,
	type ConceptImportance,
	type ConceptItem,
	type ConceptState,
	type LocalDb,
	type PaperDetail,
	shownError
} from '$lib/data';
export { Icon, ViewToggle } from '$lib/components';
export { FLASHCARDS_VIEW_KEY, storageGet as readPreference, storageSet as writePreference } from '$lib/shell';
