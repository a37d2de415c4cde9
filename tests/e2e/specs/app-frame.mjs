// The interface's frame in the real window: start path, error page, reloads, the seeded sample.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, pageInvoke, waitFor, APP_ORIGIN } from '../harness.mjs';

let app;
// Lets fonts and the last frame paint before a screenshot.
const settle = () => new Promise((r) => setTimeout(r, 700));
const SAMPLE_TITLE = 'Attention Is All You Need';

const onHomeFrame = () =>
	app.browser
		.execute(() => location.pathname === '/app/home' && !!document.querySelector('aside.sidebar .nav-item'))
		.catch(() => false);

async function go(path) {
	await app.browser.url(APP_ORIGIN + path);
}

before(async () => {
	app = await launchApp({ name: 'app-frame' });
	await waitFor(onHomeFrame, { timeout: 20000, what: 'the home frame' });
});
after(async () => {
	await app?.stop();
});

test('the window opens on the home route with a single history entry', async () => {
	const state = await app.browser.execute(() => ({
		path: location.pathname,
		length: history.length,
		title: document.title,
		crumbs: document.querySelector('.crumbs')?.textContent?.replace(/\s+/g, ' ').trim()
	}));
	assert.deepEqual(state, { path: '/app/home', length: 1, title: 'Home · Lumora', crumbs: 'Workspace Home' });
	await settle();
	await app.screenshot('app-home.png');
});

test('the first start seeds the sample paper and the frame shows it', async () => {
	const rows = await pageInvoke(app.browser, 'db_query', {
		sql: 'select id, title, pdf_url from paper where is_sample = 1',
		params: []
	});
	assert.equal(rows.ok, true, rows.error);
	assert.equal(rows.value.length, 1);
	const [id, title, pdfUrl] = rows.value[0];
	assert.equal(title, SAMPLE_TITLE);
	assert.equal(pdfUrl, '/papers/attention-is-all-you-need.pdf');
	const seen = await app.browser.execute(() => ({
		flag: localStorage.getItem('lumora:sample-seeded'),
		library: document.querySelector('a.nav-item[href="/app/library"] .badge')?.textContent,
		reader: [...document.querySelectorAll('a.nav-item')]
			.find((a) => a.textContent.includes('Reader'))
			?.getAttribute('href')
	}));
	assert.deepEqual(seen, { flag: '1', library: '1', reader: `/app/papers/${id}/reader` });
});

test('the logo link leads home with one new history entry', async () => {
	await go('/app/discover');
	await waitFor(() => app.browser.execute(() => document.querySelector('.crumb-page')?.textContent === 'Discover'), {
		what: 'the discover page'
	});
	const before = await app.browser.execute(() => history.length);
	await (await app.browser.$('a.brand-link')).click();
	await waitFor(() => app.browser.execute(() => location.pathname === '/app/home'), { what: 'home after the logo' });
	assert.equal(await app.browser.execute(() => history.length), before + 1);
});

for (const path of ['/nope', '/app/nope']) {
	test(`${path} shows the bare error page`, async () => {
		await go(path);
		const page = await waitFor(
			() =>
				app.browser.execute(() => {
					const h1 = document.querySelector('h1');
					return h1
						? {
								path: location.pathname,
								heading: h1.textContent.trim(),
								message: document.querySelector('h1 + p')?.textContent.trim(),
								sidebar: !!document.querySelector('.sidebar'),
								topbar: !!document.querySelector('.topbar')
							}
						: null;
				}),
			{ what: `the error page at ${path}` }
		);
		assert.deepEqual(page, { path, heading: '404', message: 'Not Found', sidebar: false, topbar: false });
		if (path === '/app/nope') {
			await settle();
			await app.screenshot('app-404.png');
		}
	});
}

test('a reload on a paper route shows that route again', async () => {
	const rows = await pageInvoke(app.browser, 'db_query', {
		sql: 'select id from paper where is_sample = 1',
		params: []
	});
	const id = rows.value[0][0];
	const path = `/app/papers/${id}/reader`;
	const readerShown = () =>
		app.browser.execute(
			(path) =>
				location.pathname === path &&
				document.querySelector('.crumb-page')?.textContent === 'Reader' &&
				document.querySelector('.paper-title')?.textContent,
			path
		);
	await go(path);
	assert.equal(await waitFor(readerShown, { what: 'the reader route' }), SAMPLE_TITLE);
	await app.browser.refresh();
	assert.equal(await waitFor(readerShown, { what: 'the reader route after a reload' }), SAMPLE_TITLE);
});

test('with a newer paper, the sample is listed under Recent', async () => {
	const inserted = await pageInvoke(app.browser, 'db_execute', {
		sql: "insert into paper (id, user_id, title, updated_at) values ('e2e-newer', 'local-default', 'A newer paper', unixepoch() + 60)",
		params: []
	});
	assert.equal(inserted.ok, true, inserted.error);
	// A fresh page with no open tabs, so the newest paper is the current one.
	await go('/app/home');
	await app.browser.execute(() => localStorage.setItem('lumora:paper-tabs', '{"tabs":[],"activeId":null}'));
	await app.browser.refresh();
	const recents = await waitFor(
		() =>
			app.browser.execute(() => {
				const items = [...document.querySelectorAll('.recents a.recent .recent-title')].map((e) => e.textContent);
				return items.length ? items : null;
			}),
		{ what: 'the Recent group' }
	);
	assert.deepEqual(recents, [SAMPLE_TITLE]);
	await settle();
	await app.screenshot('app-home-recent.png');
});

test('a failing load shows 500 and the next load recovers', async () => {
	const rename = (from, to) =>
		pageInvoke(app.browser, 'db_execute', { sql: `alter table "${from}" rename to "${to}"`, params: [] });
	assert.equal((await rename('folder', 'folder_e2e_away')).ok, true);
	try {
		await app.browser.refresh();
		const shown = await waitFor(
			() =>
				app.browser.execute(() => {
					const h1 = document.querySelector('h1');
					return h1 && !document.querySelector('.sidebar')
						? { heading: h1.textContent.trim(), message: document.querySelector('h1 + p')?.textContent.trim() }
						: null;
				}),
			{ what: 'the error page' }
		);
		assert.deepEqual(shown, { heading: '500', message: 'Internal Error' });
	} finally {
		assert.equal((await rename('folder_e2e_away', 'folder')).ok, true);
	}
	await go('/app/home');
	await waitFor(onHomeFrame, { what: 'the home frame again' });
});
