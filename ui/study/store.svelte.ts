// One paper's concepts with the local user's state, changed optimistically: memory first, then the write,
// and back only when the write fails and nothing newer has been asked for the concept since.
import type { ConceptItem, ConceptState } from './deps';
import { isKnownState } from './schedule';

interface Flight {
	/** Number of the newest change asked for this concept. */
	latest: number;
	latestFailed: boolean;
	/** What the database holds as far as this store knows: the state before the first change, then each success. */
	confirmed: ConceptState;
	confirmedSeq: number;
	pending: number;
}

async function reloadAll(): Promise<void> {
	const { invalidateAll } = await import('$app/navigation');
	await invalidateAll();
}

export class ConceptStore {
	concepts: ConceptItem[] = $state([]);
	#bySlug = $derived(new Map(this.concepts.map((c) => [c.slug, c])));
	#byId = $derived(new Map(this.concepts.map((c) => [c.id, c])));
	cardedCount = $derived(this.concepts.filter((c) => c.state === 'flashcarded').length);
	knownCount = $derived(this.concepts.filter((c) => isKnownState(c.state)).length);
	unknownCount = $derived(this.concepts.filter((c) => c.state === 'unknown').length);

	#seq = 0;
	#flights = new Map<string, Flight>();

	constructor(items: ConceptItem[]) {
		this.concepts = items;
	}

	bySlug(slug: string): ConceptItem | undefined {
		return this.#bySlug.get(slug);
	}

	byId(id: string): ConceptItem | undefined {
		return this.#byId.get(id);
	}

	addLocal(item: ConceptItem): void {
		this.concepts.push(item);
	}

	#put(index: number, state: ConceptState): void {
		const item = this.concepts[index];
		if (item && item.state !== state) this.concepts[index] = { ...item, state };
	}

	async setState(id: string, state: ConceptState): Promise<void> {
		const index = this.concepts.findIndex((c) => c.id === id);
		if (index < 0) return;
		const seq = ++this.#seq;
		let flight = this.#flights.get(id);
		if (!flight) {
			flight = { latest: seq, latestFailed: false, confirmed: this.concepts[index].state, confirmedSeq: 0, pending: 0 };
			this.#flights.set(id, flight);
		}
		flight.latest = seq;
		flight.latestFailed = false;
		flight.pending += 1;
		// Replaced whole, so every view of the item updates.
		this.concepts[index] = { ...this.concepts[index], state };
		try {
			const { updateConceptStatus } = await import('./operations');
			await updateConceptStatus(id, state);
			if (seq > flight.confirmedSeq) {
				flight.confirmed = state;
				flight.confirmedSeq = seq;
			}
			// A newer change failed meanwhile and went back to what was known then; this success is newer news.
			if (flight.latestFailed) this.#put(index, flight.confirmed);
			reloadAll().catch(() => {});
		} catch (err) {
			if (flight.latest === seq) {
				flight.latestFailed = true;
				this.#put(index, flight.confirmed);
			}
			console.error('Failed to update concept state', err);
			throw err;
		} finally {
			flight.pending -= 1;
			if (flight.pending === 0) this.#flights.delete(id);
		}
	}
}

/**
 * Opening a concept's explanation: an untouched concept becomes "unknown" first (a failure of that is
 * ignored). Answers the id to show; the dialog looks it up in the store, so it shows the current state.
 */
export function openConcept(store: ConceptStore, id: string): string {
	if (store.byId(id)?.state === 'untouched') store.setState(id, 'unknown').catch(() => {});
	return id;
}

/** A decision in the dialog: written without waiting, a failure shows only as the state going back. */
export function decide(store: ConceptStore, id: string, state: ConceptState): void {
	store.setState(id, state).catch(() => {});
}
