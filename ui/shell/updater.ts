// The host's self-updater: ask for a newer release, then download, verify
// and install it.
import { Channel, invoke } from './core';

export type DownloadEvent =
	| { event: 'Started'; data: { contentLength?: number } }
	| { event: 'Progress'; data: { chunkLength: number } }
	| { event: 'Finished' };

interface UpdateMetadata {
	rid: number;
	version: string;
	currentVersion: string;
	date?: string;
	body?: string;
}

/** A release the update server offers, held by the host under `rid`. */
export class Update {
	readonly rid: number;
	readonly version: string;
	readonly currentVersion: string;
	readonly date?: string;
	readonly body?: string;

	constructor(meta: UpdateMetadata) {
		this.rid = meta.rid;
		this.version = meta.version;
		this.currentVersion = meta.currentVersion;
		this.date = meta.date;
		this.body = meta.body;
	}

	/** Downloads the release, checks its signature and replaces the installed app. */
	async downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
		const channel = new Channel<DownloadEvent>();
		if (onEvent) channel.onmessage = onEvent;
		try {
			await invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: channel });
		} finally {
			channel.close();
		}
	}
}

/** The newer release on offer, or null when this version is current. */
export async function check(): Promise<Update | null> {
	const meta = await invoke<UpdateMetadata | null>('plugin:updater|check', {});
	return meta ? new Update(meta) : null;
}
