import { loadAppLayout } from '$lib/frame/loads';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = () => loadAppLayout();
