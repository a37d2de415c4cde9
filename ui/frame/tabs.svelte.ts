// Open-paper tabs shared by the reader, the library and the app layout; kept in local storage.
import { PAPER_TABS_KEY, storageGet, storageSet } from '$lib/shell';

export interface OpenTab {
	id: string;
	title: string;
	venue: string | null;
	year: number | null;
}

export const MAX_TABS = 20;

export class PaperTabStore {
	tabs: OpenTab[] = $state([]);
	activeId: string | null = $state(null);
	loaded = false;

	ensureLoaded(): void {
		if (this.loaded) return;
		this.loaded = true;
		const raw = storageGet(PAPER_TABS_KEY);
		if (!raw) return;
		try {
			const parsed = JSON.parse(raw);
			if (parsed && Array.isArray(parsed.tabs)) {
				this.tabs = parsed.tabs;
				this.activeId = parsed.activeId ?? null;
			}
		} catch {
			// Unreadable state: start empty.
		}
	}

	hydrate(): void {
		this.ensureLoaded();
	}

	persist(): void {
		// Full or unavailable storage keeps the tabs in memory only.
		storageSet(PAPER_TABS_KEY, JSON.stringify({ tabs: $state.snapshot(this.tabs), activeId: this.activeId }));
	}

	openOrActivate(tab: OpenTab): void {
		this.ensureLoaded();
		const open = this.tabs.find((t) => t.id === tab.id);
		if (open) {
			open.title = tab.title;
			open.venue = tab.venue;
			open.year = tab.year;
		} else {
			this.tabs.push(tab);
			if (this.tabs.length > MAX_TABS) this.tabs.splice(0, this.tabs.length - MAX_TABS);
		}
		this.activeId = tab.id;
		this.persist();
	}

	setActive(id: string): void {
		this.ensureLoaded();
		if (!this.tabs.some((t) => t.id === id)) return;
		this.activeId = id;
		this.persist();
	}

	close(id: string): string | null {
		this.ensureLoaded();
		const index = this.tabs.findIndex((t) => t.id === id);
		if (index === -1) return this.activeId;
		this.tabs.splice(index, 1);
		if (this.activeId === id) {
			const next = this.tabs[index] ?? this.tabs[index - 1] ?? null;
			this.activeId = next ? next.id : null;
		}
		this.persist();
		return this.activeId;
	}

	neighbor(step: 1 | -1): string | null {
		this.ensureLoaded();
		const n = this.tabs.length;
		if (n === 0) return null;
		const index = this.tabs.findIndex((t) => t.id === this.activeId);
		if (index === -1) return this.tabs[0].id;
		return this.tabs[(((index + step) % n) + n) % n].id;
	}
}

export const paperTabs = new PaperTabStore();
