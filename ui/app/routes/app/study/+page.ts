import { loadLibraryReview } from '$lib/study';
import type { PageLoad } from './$types';

export const load: PageLoad = () => loadLibraryReview();
