// Studying concepts with spaced-repetition flashcards.
export { countDueCards } from './due';
