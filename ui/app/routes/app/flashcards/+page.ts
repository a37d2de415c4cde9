import { loadFirstFlashcards } from '$lib/study';
import type { PageLoad } from './$types';

export const load: PageLoad = () => loadFirstFlashcards();
