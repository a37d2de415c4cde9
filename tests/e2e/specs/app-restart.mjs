// Preferences of the frame that must survive a restart of the app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, makeProfile, waitFor } from '../harness.mjs';

const frameReady = (app) =>
	app.browser
		.execute(() => location.pathname === '/app/home' && !!document.querySelector('aside.sidebar [role="separator"]'))
		.catch(() => false);

const sidebarWidth = (app) => app.browser.execute(() => document.querySelector('aside.sidebar').getBoundingClientRect().width);

test('the sidebar width survives a restart', async () => {
	const dirs = makeProfile('app-restart');
	let app = await launchApp({ name: 'app-restart-1', dirs });
	try {
		await waitFor(() => frameReady(app), { timeout: 20000, what: 'the home frame' });
		assert.equal(await sidebarWidth(app), 240);
		await app.browser.execute(() => document.querySelector('aside.sidebar [role="separator"]').focus());
		for (let i = 0; i < 5; i++) await app.browser.keys('ArrowRight');
		await app.browser.keys(['Shift', 'ArrowRight']);
		await waitFor(() => app.browser.execute(() => localStorage.getItem('lumora:sidebar-width') === '312'), {
			what: 'the stored width'
		});
		assert.equal(await sidebarWidth(app), 312);
	} finally {
		await app.stop();
	}
	app = await launchApp({ name: 'app-restart-2', dirs });
	try {
		await waitFor(() => frameReady(app), { timeout: 20000, what: 'the home frame after the restart' });
		assert.equal(await sidebarWidth(app), 312);
	} finally {
		await app.stop();
	}
});
