// Reads and writes of the annotation table; loaded on the first annotation load or write.
import { and, asc, eq, sql } from 'drizzle-orm';
import { annotation, LOCAL_USER_ID, localDb, paper } from '$lib/data';
import type { PageRect } from '../pdf/layout';

export type AnnotationKind = 'highlight' | 'note' | 'digitization';

export interface AnnotationRow {
	id: string;
	userId: string;
	paperId: string;
	kind: AnnotationKind;
	page: number;
	x: number | null;
	y: number | null;
	rects: PageRect[] | null;
	text: string | null;
	body: string;
	createdAt: Date;
	updatedAt: Date;
}

export interface NewAnnotation {
	paperId: string;
	kind: AnnotationKind;
	page: number;
	x?: number | null;
	y?: number | null;
	rects?: PageRect[] | null;
	text?: string | null;
	body?: string;
}

const toRow = (r: typeof annotation.$inferSelect): AnnotationRow => ({
	...r,
	kind: r.kind as AnnotationKind,
	rects: (r.rects as PageRect[] | null) ?? null,
	x: r.x ?? null,
	y: r.y ?? null,
	text: r.text ?? null
});

export async function listAnnotations(paperId: string): Promise<AnnotationRow[]> {
	const rows = await localDb
		.select()
		.from(annotation)
		.where(and(eq(annotation.paperId, paperId), eq(annotation.userId, LOCAL_USER_ID)))
		// Rows made in the same second keep the order they were made in.
		.orderBy(asc(annotation.page), asc(annotation.createdAt), sql`rowid`);
	return rows.map(toRow);
}

export async function createAnnotation(input: NewAnnotation): Promise<AnnotationRow> {
	const owner = await localDb
		.select({ id: paper.id })
		.from(paper)
		.where(and(eq(paper.id, input.paperId), eq(paper.userId, LOCAL_USER_ID)))
		.limit(1);
	if (owner.length === 0) throw new Error('Paper not found');
	const now = new Date(Math.floor(Date.now() / 1000) * 1000);
	const row: AnnotationRow = {
		id: crypto.randomUUID(),
		userId: LOCAL_USER_ID,
		paperId: input.paperId,
		kind: input.kind,
		page: input.page,
		x: input.x ?? null,
		y: input.y ?? null,
		rects: input.rects ?? null,
		text: input.text ?? null,
		body: input.body ?? '',
		createdAt: now,
		updatedAt: now
	};
	await localDb.insert(annotation).values(row);
	return row;
}

export async function updateAnnotationBody(id: string, body: string): Promise<void> {
	await localDb
		.update(annotation)
		.set({ body, updatedAt: new Date(Math.floor(Date.now() / 1000) * 1000) })
		.where(and(eq(annotation.id, id), eq(annotation.userId, LOCAL_USER_ID)));
}

export async function deleteAnnotation(id: string): Promise<void> {
	await localDb.delete(annotation).where(and(eq(annotation.id, id), eq(annotation.userId, LOCAL_USER_ID)));
}
