// The built-in sample goes into the library once per installation; a flag in local storage remembers it.
import { LOCAL_USER_ID, localDb } from '$lib/data';
import { SAMPLE_SEEDED_KEY, storageGet, storageSet } from '$lib/shell';
import { seedSamplePaper } from './sample';

// Loads that overlap share one seeding; a failed one leaves the flag unset so the next load retries.
let seeding: Promise<void> | null = null;

export function ensureSampleSeeded(): Promise<void> {
	if (storageGet(SAMPLE_SEEDED_KEY) === '1') return Promise.resolve();
	seeding ??= (async () => {
		try {
			await seedSamplePaper(localDb, LOCAL_USER_ID);
			// Without storage the seeding's own look-up keeps it from inserting twice.
			storageSet(SAMPLE_SEEDED_KEY, '1');
		} finally {
			seeding = null;
		}
	})();
	return seeding;
}
