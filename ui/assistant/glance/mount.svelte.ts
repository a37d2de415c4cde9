// Quick Glance outside a page that holds the dialog itself: one dialog mounted into the document,
// opened for a paper and closed again.
import { mount, unmount } from 'svelte';
import type { GlancePaper } from './figures';
import QuickGlanceDialog from './QuickGlanceDialog.svelte';

export interface QuickGlanceHandle {
	open(paper: GlancePaper): void;
	close(): void;
	destroy(): void;
}

export function mountQuickGlance(target: HTMLElement = document.body): QuickGlanceHandle {
	const props = $state<{ paper: GlancePaper | null; onClose: () => void }>({
		paper: null,
		onClose: () => (props.paper = null)
	});
	const app = mount(QuickGlanceDialog, { target, props });
	return {
		open: (paper) => (props.paper = paper),
		close: () => (props.paper = null),
		destroy: () => void unmount(app)
	};
}

let shared: QuickGlanceHandle | null = null;

/** Opens Quick Glance for the paper in the one dialog of the document. */
export function openQuickGlance(paper: GlancePaper): void {
	shared ??= mountQuickGlance();
	shared.open(paper);
}

export function closeQuickGlance(): void {
	shared?.close();
}
