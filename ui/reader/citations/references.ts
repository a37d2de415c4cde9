// The numbered reference list of a paper, read from its plain text: each page is one line and pages are
// separated by a blank line, so "a line" below is mostly "a page".
import { findReferenceHeading } from '$lib/data';
import type { ReferenceEntry } from './types';

const END_HEADING =
	/(?:^|\n)\s*(?:[\d.]+\s+)?(?:supplementary information|supplementary materials|supporting information|appendix|acknowledgements|acknowledgments|author contributions|data availability|declaration of competing interest)\s*(?:\n|$)/gim;

export interface EntryStyle {
	name: 'bracketed' | 'parenthesised' | 'numbered';
	pattern: RegExp;
}

// Group 1 is the number; the match starts at the marker's first character.
export const ENTRY_STYLES: readonly EntryStyle[] = [
	{ name: 'bracketed', pattern: /(?<=^|[\n\s.;])\[(\d{1,4})\](?=\s|[A-Z])/g },
	{ name: 'parenthesised', pattern: /(?<=^|[\n\s.;])\((\d{1,4})\)(?=\s|[A-Z])/g },
	{ name: 'numbered', pattern: /(?<=^|[\n\s])(\d{1,4})\.(?=\s|[A-Z])/g }
];

// A year ends most entries ("… NeurIPS, 2017. 3. …") and looks like a numbered marker; a list counts up
// from 1, so a number far past the previous one (or, first, far past 0) is such a year, not an entry.
const MAX_STEP = 10;

const DOI = /\b10\.\d{4,9}\/[^\s"'<>()[\]{},;]+(?:\s[^\s"'<>()[\]{},;]+)*/i;
const URL = /\bhttps?:\/\/[^\s"'<>()[\]{},;]+/i;

const isSpace = (c: string) => /\s/.test(c);

export interface ReferenceSection {
	/** Where the heading word begins. */
	headingAt: number;
	start: number;
	end: number;
}

/** The last reference heading of the text, and the section after it; null when there is none. */
export function findReferenceSection(text: string): ReferenceSection | null {
	const heading = findReferenceHeading(text);
	console.info('[citations] heading match:', heading ? `at ${heading.at}` : 'NONE', JSON.stringify(text.slice(-600)));
	if (!heading) return null;
	let start = heading.end;
	while (start < text.length && isSpace(text[start])) start++;
	END_HEADING.lastIndex = start;
	const end = END_HEADING.exec(text);
	return { headingAt: heading.at, start, end: end && end.index > start ? end.index : text.length };
}

interface Marker {
	key: string;
	/** The marker's first character. */
	at: number;
	/** Right after the marker. */
	after: number;
}

function markersOf(section: string, style: EntryStyle): Marker[] {
	const out: Marker[] = [];
	for (const m of section.matchAll(style.pattern)) out.push({ key: m[1], at: m.index, after: m.index + m[0].length });
	return out;
}

const inRange = (key: string) => {
	const n = Number(key);
	return n >= 1 && n <= 9998;
};

/** The markers that continue a list counting up from the start: years and stray numbers left out. */
function inSequence(markers: Marker[]): Marker[] {
	const kept: Marker[] = [];
	let last = 0;
	for (const m of markers) {
		const n = Number(m.key);
		if (n <= last + MAX_STEP) {
			kept.push(m);
			last = Math.max(last, n);
		}
	}
	return kept;
}

/**
 * The style the list is numbered in: the one with most markers, the earlier one on a tie. Only markers
 * that continue the list count, or a bracketed list whose entries end in years ("… 1997. [2] …") would
 * count as numbered by its years.
 */
export function pickStyle(section: string): { style: EntryStyle; markers: Marker[] } | null {
	let best: { style: EntryStyle; markers: Marker[]; count: number } | null = null;
	for (const style of ENTRY_STYLES) {
		const markers = markersOf(section, style);
		const count = inSequence(markers.filter((m) => inRange(m.key))).length;
		console.info(`[citations] style ${style.name} ${style.pattern} matched ${count}`);
		if (count > 0 && (!best || count > best.count)) best = { style, markers, count };
	}
	return best && { style: best.style, markers: best.markers };
}

export function findDoi(text: string): string | null {
	const m = DOI.exec(text);
	if (!m) return null;
	const doi = m[0].replace(/\s+/g, '').replace(/[).,;:]+$/, '');
	return doi || null;
}

export function findUrl(text: string): string | null {
	return URL.exec(text)?.[0] ?? null;
}

/** The entries of a reference section, in list order; the first entry of a number wins. */
export function splitEntries(section: string): ReferenceEntry[] {
	const picked = pickStyle(section);
	if (!picked) return [];
	const markers = picked.style.name === 'numbered' ? inSequence(picked.markers) : picked.markers;
	const seen = new Set<string>();
	const entries: ReferenceEntry[] = [];
	markers.forEach((m, i) => {
		const next = markers[i + 1];
		let end = section.length;
		if (next) {
			const feed = section.lastIndexOf('\n', next.at - 1);
			end = feed >= m.after ? feed : next.at;
		}
		const text = section.slice(m.after, end).replace(/\s+/g, ' ').trim();
		if (!text || seen.has(m.key)) return;
		seen.add(m.key);
		entries.push({ key: m.key, text, doi: findDoi(text), url: findUrl(text) });
	});
	return entries;
}

/** The numbered references of a paper's plain text; empty when it has no reference list. */
export function parseReferences(text: string): ReferenceEntry[] {
	console.info(`[citations] full text length=${text.length}`);
	const section = findReferenceSection(text);
	const entries = section ? splitEntries(text.slice(section.start, section.end)) : [];
	console.info(
		`[citations] parsed ${entries.length} entries; first 3 keys=${entries
			.slice(0, 3)
			.map((e) => e.key)
			.join(',')} first entry text=${JSON.stringify(entries[0]?.text.slice(0, 120) ?? '')}`
	);
	return entries;
}
