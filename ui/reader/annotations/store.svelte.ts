// One paper's annotations in memory. New rows appear once stored; edits and deletions show at once and are
// undone when their write fails, but only while the row still holds that call's change, so a late failure
// never overwrites a newer success.
import type { AnnotationKind, AnnotationRow, NewAnnotation } from './ops';
import type { PageRect } from '../pdf/layout';

type Ops = typeof import('./ops');
let opsModule: Promise<Ops> | null = null;
const defaultOps = (): Promise<Ops> => {
	opsModule ??= import('./ops');
	opsModule.catch(() => (opsModule = null));
	return opsModule;
};

export interface AnnotationFields {
	x?: number | null;
	y?: number | null;
	rects?: PageRect[] | null;
	text?: string | null;
	body?: string;
}

interface Edit {
	n: number;
	body: string;
	failed: boolean;
	/** What a rollback put on screen, so a later success of an older edit can correct it. */
	shown?: string;
}

export class AnnotationStore {
	items: AnnotationRow[] = $state([]);
	/** Per row, the stored body and the edit that stored it (0: as loaded). The database ends with the
	 *  latest successful write, since writes reach the host in call order. */
	private stored = new Map<string, { n: number; body: string }>();
	/** Per row, its latest edit: only that edit's failure shows the stored body again. */
	private latest = new Map<string, Edit>();
	private editCount = 0;

	constructor(
		readonly paperId: string,
		initial: AnnotationRow[] = [],
		private readonly ops: () => Promise<
			Pick<Ops, 'listAnnotations' | 'createAnnotation' | 'updateAnnotationBody' | 'deleteAnnotation'>
		> = defaultOps
	) {
		this.items = initial;
		for (const r of initial) this.stored.set(r.id, { n: 0, body: r.body });
	}

	byPage(page: number): AnnotationRow[] {
		return this.items.filter((a) => a.page === page);
	}

	async load(): Promise<void> {
		try {
			const rows = await (await this.ops()).listAnnotations(this.paperId);
			this.items = rows;
			for (const r of rows) {
				const known = this.stored.get(r.id);
				if (!known || known.n === 0) this.stored.set(r.id, { n: 0, body: r.body });
			}
		} catch (err) {
			console.error('Failed to load annotations', err);
		}
	}

	async create(kind: AnnotationKind, page: number, fields: AnnotationFields = {}): Promise<AnnotationRow> {
		const input: NewAnnotation = { paperId: this.paperId, kind, page, ...fields };
		const row = await (await this.ops()).createAnnotation(input);
		this.stored.set(row.id, { n: 0, body: row.body });
		this.items = [...this.items, row];
		return row;
	}

	private setBody(id: string, body: string) {
		const at = this.items.findIndex((a) => a.id === id);
		if (at === -1) return;
		const next = this.items.slice();
		next[at] = { ...next[at], body };
		this.items = next;
	}

	/** After a write settles: when the row's latest edit failed, it shows what is stored. */
	private settle(id: string) {
		const edit = this.latest.get(id);
		const row = this.items.find((a) => a.id === id);
		if (!edit?.failed || !row) return;
		if (row.body !== edit.body && row.body !== edit.shown) return;
		const body = this.stored.get(id)?.body ?? '';
		edit.shown = body;
		if (row.body !== body) this.setBody(id, body);
	}

	async updateBody(id: string, body: string): Promise<void> {
		if (!this.items.some((a) => a.id === id)) return;
		const edit: Edit = { n: ++this.editCount, body, failed: false };
		this.latest.set(id, edit);
		this.setBody(id, body);
		try {
			await (await this.ops()).updateAnnotationBody(id, body);
			const known = this.stored.get(id);
			if (!known || known.n < edit.n) this.stored.set(id, { n: edit.n, body });
		} catch (err) {
			edit.failed = true;
			console.error('Failed to update annotation', err);
		}
		this.settle(id);
	}

	async remove(id: string): Promise<void> {
		const index = this.items.findIndex((a) => a.id === id);
		if (index === -1) return;
		const row = this.items[index];
		this.items = this.items.filter((a) => a.id !== id);
		try {
			await (await this.ops()).deleteAnnotation(id);
			this.stored.delete(id);
			this.latest.delete(id);
		} catch (err) {
			if (!this.items.some((a) => a.id === id)) {
				const back = this.items.slice();
				back.splice(Math.min(index, back.length), 0, row);
				this.items = back;
			}
			console.error('Failed to delete annotation', err);
		}
	}
}
