// Concepts and study: what other features and the routes may use.
export { countDue, countDueCards, deckTotal, isDue, inDeck, ownStatus, queueOrder, type DeckScope } from './due';
export {
	conceptMastery,
	CONCEPT_STATES,
	GRADES,
	IMPORTANCES,
	isConceptState,
	isImportance,
	nextSchedule,
	paperMastery,
	type ReviewGrade,
	type ScheduleState
} from './schedule';
export type { AddedConcept, ConceptEdit, NewConcept, ReviewResult } from './operations';

/** The concept operations, loaded on first use. */
export const loadOperations = () => import('./operations');
export { ConceptStore, decide, openConcept } from './store.svelte';
export { default as ConceptModal } from './ConceptModal.svelte';
export { loadLibraryReview, loadPaperReview, type DueCard, type ReviewData } from './review';
export { default as ReviewSession } from './ReviewSession.svelte';
export { default as TriagePage } from './TriagePage.svelte';
export { loadFirstFlashcards, loadFlashcards, type FirstFlashcards, type FlashcardItem } from './flashcards';
export { default as FlashcardsPage } from './FlashcardsPage.svelte';
export { default as FilterSelect } from './FilterSelect.svelte';
export { loadHome, type HomeStats } from './home';
export { default as HomeDashboard } from './HomeDashboard.svelte';
