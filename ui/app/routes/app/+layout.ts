import { loadAppLayout } from '$lib/frame';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = () => loadAppLayout();
