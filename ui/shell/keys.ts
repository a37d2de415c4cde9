// Every local-storage key of the interface, each written only here, so no two features share one by
// accident. The texts are what earlier versions stored under: changing one forgets what users saved.

export const SIDEBAR_WIDTH_KEY = 'lumora:sidebar-width';
export const SIDEBAR_RECENT_OPEN_KEY = 'lumora:sidebar-recent-open';
export const PAPER_TABS_KEY = 'lumora:paper-tabs';
export const SAMPLE_SEEDED_KEY = 'lumora:sample-seeded';
export const TELEMETRY_QUEUE_KEY = 'lumora.telemetry.queue';
export const TELEMETRY_OPTOUT_KEY = 'lumora.telemetry.optout';
export const TELEMETRY_ANONID_KEY = 'lumora.telemetry.anonid';
export const LIBRARY_CWD_KEY = 'lumora:library-cwd';
/** "cards" or "rows". */
export const LIBRARY_VIEW_KEY = 'lumora:library-view';
export const COVER_BACKFILL_FAILED_KEY = 'lumora:cover-backfill-failed';
export const COVER_EXTRACTOR_VERSION_KEY = 'lumora:cover-extractor-version';
/** "1" logs the frame timing of every resize drag to the console. */
export const RESIZE_PROFILE_KEY = 'lumoraResizeProfile';
