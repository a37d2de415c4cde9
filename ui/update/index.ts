// Self-update: one check per run, the status the frame shows, and the install.
export {
	checkForUpdate,
	installUpdate,
	scheduleUpdateCheck,
	UPDATE_CHECK_DELAY_MS,
	updateStatus,
	type UpdateState,
	type UpdateStatus
} from './update';
export { default as UpdateBanner } from './UpdateBanner.svelte';
