import { loadPaperLayout } from '$lib/app/loads';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = ({ params }) => loadPaperLayout(params.paperId);
