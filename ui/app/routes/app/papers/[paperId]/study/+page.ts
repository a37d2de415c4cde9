import { loadPaperReview } from '$lib/study';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => loadPaperReview(params.paperId);
