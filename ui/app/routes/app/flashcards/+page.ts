import { loadFlashcards } from '$lib/study';
import type { PageLoad } from './$types';

export const load: PageLoad = () => loadFlashcards();
