// Real GTK dialogs (no answer queue): they open over the window while the
// event loop and the bridge keep serving the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, waitFor, grabScreen } from '../harness.mjs';

let app;
before(async () => {
	app = await launchApp({ name: 'plugins-dialogs' });
});
after(async () => {
	await app?.stop();
});

const windowTitles = () => {
	try {
		return execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
	} catch {
		return '';
	}
};

// Starts a call without waiting for its answer; the answer lands in window[key].
const startCall = (browser, key, cmd, args) =>
	browser.execute(
		(key, cmd, argsJson) => {
			window.__LUMORA_IPC__.invokeRaw(cmd, argsJson).then(
				(text) => (window[key] = '1' + text),
				(e) => (window[key] = '0' + String(e))
			);
		},
		key,
		cmd,
		JSON.stringify(args)
	);

test('an open dialog shows while the page keeps getting answers', async () => {
	await startCall(app.browser, '__open', 'plugin:dialog|open', {
		options: { title: 'Choose papers e2e', multiple: true, filters: [{ name: 'PDF', extensions: ['pdf'] }] }
	});
	await waitFor(() => windowTitles().includes('Choose papers e2e'), { what: 'the open dialog' });
	// The whole display, for a look at the dialog over the window.
	grabScreen('plugins-open-dialog.png');
	await startCall(app.browser, '__query', 'db_query', { sql: 'select 41 + 1', params: [] });
	const answer = await waitFor(() => app.browser.execute(() => window.__query ?? null), { what: 'db_query' });
	assert.equal(answer, '1[[42]]');
	assert.equal(await app.browser.execute(() => window.__open ?? null), null, 'the dialog is still open');
});

test('a message dialog shows with its title', async () => {
	await startCall(app.browser, '__message', 'plugin:dialog|message', {
		message: 'Export finished',
		title: 'Notice e2e',
		kind: 'info'
	});
	await waitFor(() => windowTitles().includes('Notice e2e'), { what: 'the message dialog' });
});
