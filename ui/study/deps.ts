// Everything this feature takes from outside its folder comes through here, so the data client, the shared
// records, the widgets and preferences have one place of entry.
export { localDb, type LocalDb } from '$lib/data/db';
export { concept, conceptStatus, paper } from '$lib/data/schema';
export {
	LOCAL_USER_ID,
	type ConceptImportance,
	type ConceptItem,
	type ConceptState,
	type PaperDetail
} from '$lib/app/records';
export { default as Icon } from '$lib/components/Icon.svelte';
export { default as ViewToggle } from '$lib/components/ViewToggle.svelte';

/** A stored preference, or null when storage is unavailable. */
export function readPreference(key: string): string | null {
	try {
		return localStorage.getItem(key);
	} catch {
		return null;
	}
}

export function writePreference(key: string, value: string): void {
	try {
		localStorage.setItem(key, value);
	} catch {
		// Preferences are best effort.
	}
}
