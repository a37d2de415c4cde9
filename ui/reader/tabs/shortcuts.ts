// Keyboard ways between open-paper tabs, on the window while the reader is shown (also while typing).
import type { PaperTabStore } from '../outside';

export const LIBRARY_PATH = '/app/library';
export const readerHref = (id: string) => `/app/papers/${id}/reader`;

type Tabs = Pick<PaperTabStore, 'activeId' | 'close' | 'neighbor'>;

/** Closes a tab; when it was the active one, goes to the new active tab's reader, or to the library. */
export function closeTab(store: Tabs, id: string, navigate: (href: string) => void, libraryHref = LIBRARY_PATH): void {
	const wasActive = store.activeId === id;
	const next = store.close(id);
	if (!wasActive) return;
	navigate(next ? readerHref(next) : libraryHref);
}

export function attachTabShortcuts(store: Tabs, navigate: (href: string) => void, target: Window = window): () => void {
	const go = (step: 1 | -1) => {
		const id = store.neighbor(step);
		if (id) navigate(readerHref(id));
	};
	const onKey = (e: KeyboardEvent) => {
		const cmd = e.ctrlKey || e.metaKey;
		// GTK turns Shift+Tab into a key of its own, which some paths report without the name "Tab".
		const tab = e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;
		if (cmd && !e.altKey && (e.key === 'w' || e.key === 'W')) {
			e.preventDefault();
			const active = store.activeId;
			if (active) closeTab(store, active, navigate);
		} else if (e.ctrlKey && tab) {
			e.preventDefault();
			go(e.shiftKey ? -1 : 1);
		} else if (cmd && e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
			e.preventDefault();
			go(e.key === 'ArrowLeft' ? -1 : 1);
		}
	};
	target.addEventListener('keydown', onKey);
	return () => target.removeEventListener('keydown', onKey);
}
