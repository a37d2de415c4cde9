// Every local-storage key of the interface, each written only here, so no two features share one by
// accident. The texts are what earlier versions stored under: changing one forgets what users saved.

export const SIDEBAR_WIDTH_KEY = 'lumora:sidebar-width';
export const SIDEBAR_RECENT_OPEN_KEY = 'lumora:sidebar-recent-open';
export const PAPER_TABS_KEY = 'lumora:paper-tabs';
export const SAMPLE_SEEDED_KEY = 'lumora:sample-seeded';
export const TELEMETRY_QUEUE_KEY = 'lumora.telemetry.queue';
export const TELEMETRY_OPTOUT_KEY = 'lumora.telemetry.optout';
export const TELEMETRY_ANONID_KEY = 'lumora.telemetry.anonid';
export const AUTH_TOKEN_KEY = 'lumora:auth-token';
/** When the last sign-in was started here (ms since the epoch). */
export const SIGNIN_PENDING_KEY = 'lumora:signin-pending';
/** Session storage: fingerprints of the deep links this process already applied. */
export const DEEP_LINK_APPLIED_KEY = 'lumora:deep-link-applied';
export const FLASHCARDS_VIEW_KEY = 'lumora:flashcards-view';
/** Followed by a paper id: where that paper was left. */
export const READER_POSITION_PREFIX = 'lumora:reader-pos:';
/** Followed by a panel's name: its placement and floating box. */
export const PANEL_PREFIX = 'lumora:panel:';
export const RAIL_WIDTH_KEY = 'lumora:rail-width';
export const ASK_WIDTH_KEY = 'lumora:ask-width';
export const LIBRARY_CWD_KEY = 'lumora:library-cwd';
/** "cards" or "rows". */
export const LIBRARY_VIEW_KEY = 'lumora:library-view';
export const COVER_BACKFILL_FAILED_KEY = 'lumora:cover-backfill-failed';
export const COVER_EXTRACTOR_VERSION_KEY = 'lumora:cover-extractor-version';
/** "1" logs the frame timing of every resize drag to the console. */
export const RESIZE_PROFILE_KEY = 'lumoraResizeProfile';
/** "1" when the figure chat of Quick Glance was last shown, "0" when hidden. */
export const GLANCE_CHAT_OPEN_KEY = 'lumora:glance-chat-open';
/** "1" logs every decision of the figure and table finder to the console. */
export const QUICK_GLANCE_DEBUG_KEY = 'lumora:debug:quick-glance';
