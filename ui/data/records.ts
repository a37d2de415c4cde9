// Records the layout loads hand to every page under /app.

export const LOCAL_USER_ID = 'local-default';

export interface LocalUser {
	id: string;
	name: string;
	email: string;
}

export interface PaperSummary {
	id: string;
	title: string;
	shortTitle: string | null;
	venue: string | null;
	year: number | null;
	pages: number | null;
	updatedAt: Date;
	isSample: boolean;
	folderId: string | null;
	pdfUrl: string | null;
	total: number;
	known: number;
	carded: number;
}

export interface FolderRow {
	id: string;
	userId: string;
	parentId: string | null;
	name: string;
	createdAt: Date;
	updatedAt: Date;
}

export interface AppLayoutData {
	user: LocalUser;
	papers: PaperSummary[];
	folders: FolderRow[];
	dueToday: number;
}

export type ConceptImportance = 'core' | 'supporting' | 'context';
export type ConceptState = 'untouched' | 'unknown' | 'known' | 'know-after-all' | 'flashcarded';
export type ExtractionStatus = string;

export interface ConceptItem {
	id: string;
	slug: string;
	term: string;
	short: string;
	long: string;
	importance: ConceptImportance;
	occurrences: number;
	state: ConceptState;
}

export interface PaperDetail {
	id: string;
	title: string;
	shortTitle: string | null;
	authors: string | null;
	venue: string | null;
	year: number | null;
	pages: number | null;
	doi: string | null;
	abstract: string | null;
	pdfUrl: string | null;
	sections: unknown[];
	extractionStatus: ExtractionStatus;
	sectionMap: unknown[];
	isSample: boolean;
	missing?: boolean;
}

export interface PaperLayoutData {
	paper: PaperDetail;
	concepts: ConceptItem[];
}

export function placeholderPaper(paperId: string): PaperDetail {
	return {
		id: paperId,
		title: 'Unavailable',
		shortTitle: 'Unavailable',
		authors: '',
		venue: null,
		year: null,
		pages: null,
		doi: null,
		abstract: null,
		pdfUrl: null,
		sections: [],
		extractionStatus: 'complete',
		sectionMap: [],
		isSample: false,
		missing: true
	};
}
