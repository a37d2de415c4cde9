// Table declarations for the query builder. They mirror the host's tables column for column, in the
// host's column order; the builder names every column on insert, so the defaults here must stay equal
// to the host's own. Nothing on this side creates or alters tables.
import { sql } from 'drizzle-orm';
import { index, integer, real, sqliteTable, text, uniqueIndex } from 'drizzle-orm/sqlite-core';

export { and, asc, desc, eq, gte, isNull, lte, or, sql } from 'drizzle-orm';

const now = sql`(unixepoch())`;

// Whole seconds in the database, a Date on this side.
const dateTime = (name: string) => integer(name, { mode: 'timestamp' });
const createdAt = () => dateTime('created_at').notNull().default(now);
const updatedAt = () => dateTime('updated_at').notNull().default(now);

export const user = sqliteTable('user', {
	id: text('id').primaryKey(),
	name: text('name').notNull(),
	email: text('email').notNull().unique(),
	emailVerified: integer('email_verified', { mode: 'boolean' }).notNull().default(false),
	image: text('image'),
	createdAt: createdAt(),
	updatedAt: updatedAt()
});

export const session = sqliteTable('session', {
	id: text('id').primaryKey(),
	userId: text('user_id')
		.notNull()
		.references(() => user.id, { onDelete: 'cascade' }),
	token: text('token').notNull().unique(),
	expiresAt: dateTime('expires_at').notNull(),
	ipAddress: text('ip_address'),
	userAgent: text('user_agent'),
	createdAt: createdAt(),
	updatedAt: updatedAt()
});

export const account = sqliteTable('account', {
	id: text('id').primaryKey(),
	userId: text('user_id')
		.notNull()
		.references(() => user.id, { onDelete: 'cascade' }),
	accountId: text('account_id').notNull(),
	providerId: text('provider_id').notNull(),
	accessToken: text('access_token'),
	refreshToken: text('refresh_token'),
	accessTokenExpiresAt: dateTime('access_token_expires_at'),
	refreshTokenExpiresAt: dateTime('refresh_token_expires_at'),
	scope: text('scope'),
	idToken: text('id_token'),
	password: text('password'),
	createdAt: createdAt(),
	updatedAt: updatedAt()
});

export const verification = sqliteTable('verification', {
	id: text('id').primaryKey(),
	identifier: text('identifier').notNull(),
	value: text('value').notNull(),
	expiresAt: dateTime('expires_at').notNull(),
	createdAt: createdAt(),
	updatedAt: updatedAt()
});

// folder_id is plain text here: only databases that gained it through the migration carry a reference.
export const paper = sqliteTable(
	'paper',
	{
		id: text('id').primaryKey(),
		userId: text('user_id')
			.notNull()
			.references(() => user.id, { onDelete: 'cascade' }),
		folderId: text('folder_id'),
		title: text('title').notNull(),
		shortTitle: text('short_title'),
		authors: text('authors'),
		venue: text('venue'),
		year: integer('year'),
		pages: integer('pages'),
		doi: text('doi'),
		abstract: text('abstract'),
		pdfUrl: text('pdf_url'),
		sections: text('sections', { mode: 'json' }).$type<unknown[]>(),
		sectionMap: text('section_map', { mode: 'json' }).$type<unknown[]>(),
		extractionStatus: text('extraction_status').notNull().default('pending'),
		isSample: integer('is_sample', { mode: 'boolean' }).notNull().default(false),
		createdAt: createdAt(),
		updatedAt: updatedAt()
	},
	(t) => [index('paper_user_idx').on(t.userId), index('paper_folder_idx').on(t.folderId)]
);

export const concept = sqliteTable(
	'concept',
	{
		id: text('id').primaryKey(),
		paperId: text('paper_id')
			.notNull()
			.references(() => paper.id, { onDelete: 'cascade' }),
		slug: text('slug').notNull(),
		term: text('term').notNull(),
		short: text('short').notNull(),
		long: text('long').notNull(),
		importance: text('importance').notNull(),
		occurrences: integer('occurrences').notNull().default(0),
		orderIdx: integer('order_idx').notNull().default(0),
		createdAt: createdAt()
	},
	(t) => [index('concept_paper_idx').on(t.paperId), uniqueIndex('concept_paper_slug_unique').on(t.paperId, t.slug)]
);

export const conceptStatus = sqliteTable(
	'concept_status',
	{
		id: text('id').primaryKey(),
		userId: text('user_id')
			.notNull()
			.references(() => user.id, { onDelete: 'cascade' }),
		conceptId: text('concept_id')
			.notNull()
			.references(() => concept.id, { onDelete: 'cascade' }),
		state: text('state').notNull().default('untouched'),
		easeFactor: real('ease_factor').notNull().default(2.5),
		intervalDays: integer('interval_days').notNull().default(0),
		reps: integer('reps').notNull().default(0),
		dueAt: dateTime('due_at'),
		updatedAt: updatedAt()
	},
	(t) => [
		uniqueIndex('concept_status_user_concept_unique').on(t.userId, t.conceptId),
		index('concept_status_user_idx').on(t.userId)
	]
);

export const annotation = sqliteTable(
	'annotation',
	{
		id: text('id').primaryKey(),
		userId: text('user_id')
			.notNull()
			.references(() => user.id, { onDelete: 'cascade' }),
		paperId: text('paper_id')
			.notNull()
			.references(() => paper.id, { onDelete: 'cascade' }),
		kind: text('kind').notNull(),
		page: integer('page').notNull(),
		x: real('x'),
		y: real('y'),
		rects: text('rects', { mode: 'json' }).$type<unknown[]>(),
		text: text('text'),
		body: text('body').notNull().default(''),
		createdAt: createdAt(),
		updatedAt: updatedAt()
	},
	(t) => [index('annotation_paper_user_idx').on(t.paperId, t.userId)]
);

export const desktopToken = sqliteTable(
	'desktop_token',
	{
		id: text('id').primaryKey(),
		userId: text('user_id')
			.notNull()
			.references(() => user.id, { onDelete: 'cascade' }),
		tokenHash: text('token_hash').notNull().unique(),
		label: text('label'),
		createdAt: createdAt(),
		lastUsedAt: dateTime('last_used_at'),
		expiresAt: dateTime('expires_at').notNull(),
		revokedAt: dateTime('revoked_at')
	},
	(t) => [index('desktop_token_user_idx').on(t.userId)]
);

export const usageEvent = sqliteTable(
	'usage_event',
	{
		id: text('id').primaryKey(),
		userId: text('user_id')
			.notNull()
			.references(() => user.id, { onDelete: 'cascade' }),
		tokenId: text('token_id').notNull(),
		task: text('task').notNull(),
		model: text('model').notNull(),
		inputTokens: integer('input_tokens').notNull().default(0),
		outputTokens: integer('output_tokens').notNull().default(0),
		createdAt: createdAt()
	},
	(t) => [index('usage_event_user_created_idx').on(t.userId, t.createdAt)]
);

export const chatMessage = sqliteTable(
	'chat_message',
	{
		id: text('id').primaryKey(),
		userId: text('user_id')
			.notNull()
			.references(() => user.id, { onDelete: 'cascade' }),
		paperId: text('paper_id')
			.notNull()
			.references(() => paper.id, { onDelete: 'cascade' }),
		role: text('role').notNull(),
		content: text('content').notNull(),
		toolFooters: text('tool_footers', { mode: 'json' }).$type<unknown>(),
		createdAt: createdAt()
	},
	(t) => [index('chat_message_paper_created_idx').on(t.paperId, t.createdAt)]
);

// parent_id is declared without its reference; the library moves children itself before a delete.
export const folder = sqliteTable(
	'folder',
	{
		id: text('id').primaryKey(),
		userId: text('user_id')
			.notNull()
			.references(() => user.id, { onDelete: 'cascade' }),
		parentId: text('parent_id'),
		name: text('name').notNull(),
		createdAt: createdAt(),
		updatedAt: updatedAt()
	},
	(t) => [index('folder_user_parent_idx').on(t.userId, t.parentId)]
);

export type Paper = typeof paper.$inferSelect;
export type NewPaper = typeof paper.$inferInsert;
export type Folder = typeof folder.$inferSelect;
export type Concept = typeof concept.$inferSelect;
export type NewConcept = typeof concept.$inferInsert;
export type ConceptStatus = typeof conceptStatus.$inferSelect;
export type Annotation = typeof annotation.$inferSelect;
export type ChatMessage = typeof chatMessage.$inferSelect;
