// Preferences of the frame that must survive a restart of the app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, makeProfile, waitFor } from '../harness.mjs';

const frameReady = (app) =>
	app.browser
		.execute(() => location.pathname === '/app/home' && !!document.querySelector('aside.sidebar [role="separator"]'))
		.catch(() => false);

const sidebarWidth = (app) =>
	app.browser.execute(() => document.querySelector('aside.sidebar').getBoundingClientRect().width);

test('the sidebar resizes by drag and keys, and its width survives a restart', async () => {
	const dirs = makeProfile('app-restart');
	let app = await launchApp({ name: 'app-restart-1', dirs });
	try {
		await waitFor(() => frameReady(app), { timeout: 20000, what: 'the home frame' });
		assert.equal(await sidebarWidth(app), 240);
		// A pointer drag moves only the guide line; the width changes once, on release.
		const handle = await app.browser.$('aside.sidebar [role="separator"]');
		const box = await app.browser.execute(() => {
			const r = document.querySelector('aside.sidebar [role="separator"]').getBoundingClientRect();
			return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
		});
		await app.browser.performActions([
			{
				type: 'pointer',
				id: 'mouse',
				parameters: { pointerType: 'mouse' },
				actions: [
					{ type: 'pointerMove', x: box.x, y: box.y, duration: 0 },
					{ type: 'pointerDown', button: 0 },
					{ type: 'pointerMove', x: box.x + 50, y: box.y, duration: 100 },
					{ type: 'pointerMove', x: box.x + 100, y: box.y, duration: 100 }
				]
			}
		]);
		const during = await app.browser.execute(() => ({
			width: document.querySelector('aside.sidebar').getBoundingClientRect().width,
			resizing: document.documentElement.getAttribute('data-resizing')
		}));
		await app.browser.performActions([
			{
				type: 'pointer',
				id: 'mouse',
				parameters: { pointerType: 'mouse' },
				actions: [{ type: 'pointerUp', button: 0 }]
			}
		]);
		await app.browser.releaseActions();
		assert.deepEqual(during, { width: 240, resizing: '1' });
		assert.equal(await sidebarWidth(app), 340);
		assert.equal(await app.browser.execute(() => document.documentElement.hasAttribute('data-resizing')), false);
		// Keys step by 8, or 32 with Shift.
		await handle.click();
		await app.browser.execute(() => document.querySelector('aside.sidebar [role="separator"]').focus());
		await app.browser.keys('Home');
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
