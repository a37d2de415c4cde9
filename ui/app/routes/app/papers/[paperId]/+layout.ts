import { loadPaperLayout } from '$lib/frame';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = ({ params }) => loadPaperLayout(params.paperId);
