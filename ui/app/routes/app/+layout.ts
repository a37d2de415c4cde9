import { loadAppLayout } from '$lib/app/loads';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = () => loadAppLayout();
