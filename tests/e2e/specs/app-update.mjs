// The update banner for a release offered by the local fake update server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, stopPids, waitFor } from '../harness.mjs';
import { UPDATE_PORT, startUpdateServer } from '../update-support.mjs';

let server;
const settle = () => new Promise((r) => setTimeout(r, 700));
before(async () => {
	const root = mkdtempSync(join(tmpdir(), 'lumora-e2e-updates-'));
	mkdirSync(join(root, 'releases/latest'), { recursive: true });
	writeFileSync(
		join(root, 'releases/latest/latest.json'),
		JSON.stringify({
			version: '0.1.8',
			notes: 'Test release',
			pub_date: '2026-12-01T00:00:00Z',
			platforms: {
				'linux-x86_64': {
					signature: 'dW51c2VkIGJ5IHRoZSBiYW5uZXIgdGVzdA==',
					url: `https://127.0.0.1:${UPDATE_PORT}/releases/lumora-0.1.8.tar.gz`
				}
			}
		})
	);
	server = await startUpdateServer(root);
});
after(async () => {
	if (server) await stopPids([server.pid]);
});

test('an offered update shows the banner above the top bar', async () => {
	const app = await launchApp({ name: 'app-update' });
	try {
		const banner = await waitFor(
			() =>
				app.browser
					.execute(() => {
						const b = document.querySelector('button.update-banner');
						return b
							? {
									text: b.textContent.replace(/\s+/g, ' ').trim(),
									beforeTopbar: b.nextElementSibling?.classList.contains('topbar')
								}
							: null;
					})
					.catch(() => null),
			{ timeout: 20000, what: 'the update banner' }
		);
		assert.deepEqual(banner, { text: 'Update available (0.1.8) Restart to install →', beforeTopbar: true });
		await settle();
		await app.screenshot('app-update-banner.png');
	} finally {
		await app.stop();
	}
});
