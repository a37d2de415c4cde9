// Progress of a paper's concept extraction, read from a server-sent event stream. Nothing in the app
// serves that stream today, so a subscription ends in its error branch at once; the stream is closed
// there, so the browser's automatic reconnect never turns that into a loop.
import type { ConceptItem } from '../outside';

export interface ExtractionState {
	running: boolean;
	/** The section being read, when known. */
	current: string | null;
	totalSections: number;
	completedSections: number;
}

const idle = (): ExtractionState => ({ running: false, current: null, totalSections: 0, completedSections: 0 });

export interface Source {
	addEventListener(type: string, fn: (ev: Event) => void): void;
	close(): void;
}

function parse(ev: Event): Record<string, unknown> | null {
	try {
		const v = JSON.parse((ev as MessageEvent).data);
		return v && typeof v === 'object' ? v : null;
	} catch {
		return null;
	}
}

export class ExtractionProgress {
	progress: ExtractionState = $state(idle());
	#source: Source | null = null;

	constructor(
		private readonly onConcept: (c: ConceptItem) => void,
		private readonly onDone: () => void,
		private readonly open: (url: string) => Source = (url) => new EventSource(url)
	) {}

	subscribe(paperId: string, sections: number): void {
		this.#close();
		this.progress = { running: true, current: null, totalSections: sections, completedSections: 0 };
		let source: Source;
		try {
			source = this.open(`/api/papers/${encodeURIComponent(paperId)}/extract-stream`);
		} catch (err) {
			console.warn('[extract-stream] error', err);
			this.progress = { ...this.progress, running: false };
			return;
		}
		this.#source = source;
		const mine = () => this.#source === source;
		source.addEventListener('start', (ev) => {
			if (!mine()) return;
			const list = parse(ev)?.sections;
			const sections = Array.isArray(list) ? list : [];
			const first = sections[0] as { section?: unknown } | undefined;
			this.progress = {
				...this.progress,
				totalSections: sections.length,
				current: typeof first?.section === 'string' ? first.section : null
			};
		});
		source.addEventListener('section', (ev) => {
			if (!mine()) return;
			const data = parse(ev);
			this.progress = {
				...this.progress,
				current: typeof data?.section === 'string' ? data.section : this.progress.current,
				completedSections: this.progress.completedSections + 1
			};
			const concepts = Array.isArray(data?.concepts) ? (data.concepts as ConceptItem[]) : [];
			for (const c of concepts) this.onConcept({ ...c, state: 'untouched' });
		});
		source.addEventListener('done', () => {
			if (!mine()) return;
			this.progress = { ...this.progress, running: false, completedSections: this.progress.totalSections };
			this.#close();
			this.onDone();
		});
		source.addEventListener('error', (ev) => {
			if (!mine()) return;
			console.warn('[extract-stream] error', ev);
			this.progress = { ...this.progress, running: false };
			this.#close();
		});
	}

	reset(): void {
		this.#close();
		this.progress = idle();
	}

	#close(): void {
		this.#source?.close();
		this.#source = null;
	}
}
