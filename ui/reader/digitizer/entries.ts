import type { AnnotationRow } from '../annotations/ops';
import { parseBody, type DigitizationEntry } from './digitize';

export function toEntry(row: AnnotationRow): DigitizationEntry {
	const t = row.createdAt instanceof Date ? row.createdAt.getTime() : Number.NaN;
	return { id: row.id, page: row.page, createdAt: Number.isFinite(t) ? t : 0, data: parseBody(row.body) };
}
