// The database as the interface sees it: the query builder over the host's SQL commands, its tables,
// and the records the layouts hand to every page.
export { dbClient, localDb, paperWriteCount, type DbMethod, type LocalDb, type Row } from './db';
export * from './schema';
export * from './records';
export { isBuiltinAssetPath, paperFileStamp, readPaperPdf, readPaperPdfFile, resolvePdfUrl } from './pdf-url';
export { cutNames, cutText, OUTSIDE_LIMITS, outsideText, plainText } from './outside-text';
export { findReferenceHeading, textBeforeReferences } from './reference-heading';
export { dropPaperText, keepPaperText, paperText, paperTextById, type TextExtractor } from './paper-text';
export { DATABASE_FAILED, shownError, storableText } from './text';
