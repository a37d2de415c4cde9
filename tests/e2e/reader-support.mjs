// Helpers of the reader's end-to-end specs: papers placed in a profile, the reader opened, text selected.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { pageInvoke, waitFor, APP_ORIGIN } from './harness.mjs';

/** Puts a PDF where the file store keeps it, before the app starts; returns the paper id. */
export function placePdf(dirs, bytes, id = randomUUID()) {
	const papers = join(dirs.appData, 'papers');
	mkdirSync(papers, { recursive: true, mode: 0o700 });
	writeFileSync(join(papers, `${id}.pdf`), bytes);
	return id;
}

/** The paper row for a placed PDF. */
export async function insertPaper(browser, { id, title, venue = null, year = null, pages = null }) {
	const r = await pageInvoke(browser, 'db_execute', {
		sql: `insert or ignore into paper (id, user_id, title, short_title, venue, year, pages, pdf_url, extraction_status)
		      values (?, 'local-default', ?, ?, ?, ?, ?, ?, 'complete')`,
		params: [id, title, title, venue, year, pages, `papers/${id}.pdf`]
	});
	if (!r.ok) throw new Error(r.message);
}

export async function sampleId(browser) {
	const r = await pageInvoke(browser, 'db_query', { sql: 'select id from paper where is_sample = 1', params: [] });
	if (!r.ok || r.value.length === 0) throw new Error('no sample paper');
	return r.value[0][0];
}

export const readerPath = (id) => `/app/papers/${id}/reader`;

export async function waitForHome(app) {
	await waitFor(
		() =>
			app.browser
				.execute(() => location.pathname === '/app/home' && !!document.querySelector('aside.sidebar .nav-item'))
				.catch(() => false),
		{
			timeout: 20000,
			what: 'the home frame'
		}
	);
}

/** Opens a paper's reader by address and waits until its first page shows text. */
export async function openReader(app, id, { pages } = {}) {
	await app.browser.url(APP_ORIGIN + readerPath(id));
	await waitForReader(app, id, { pages });
}

export async function waitForReader(app, id, { pages, timeout = 20000 } = {}) {
	const state = () =>
		app.browser
			.execute(() => ({
				path: location.pathname,
				wraps: document.querySelectorAll('.pdf-page-wrap').length,
				canvases: document.querySelectorAll('.pdf-page-wrap canvas').length,
				spans: document.querySelectorAll('.pdf-page-wrap .textLayer span').length,
				hidden: document.querySelector('.pdf-content')?.style.visibility,
				state: document.querySelector('.pdf-state')?.textContent ?? null
			}))
			.catch((e) => String(e));
	await waitFor(
		() =>
			app.browser
				.execute(
					(path, id, pages) => {
						// The page has moved on to this paper (its wrappers are this paper's from here on).
						if (location.pathname !== path || !document.querySelector(`.reader[data-paper="${id}"]`)) return false;
						const counter = document.querySelector('.reader-header .counter')?.textContent ?? '';
						if (pages && !counter.trim().endsWith(`/ ${pages}`)) return false;
						const first = document.querySelector('.pdf-page-wrap canvas');
						const text = document.querySelector('.pdf-page-wrap .textLayer span');
						return !!first && !!text && document.querySelector('.pdf-content').style.visibility !== 'hidden';
					},
					readerPath(id),
					id,
					pages ?? 0
				)
				.catch(() => false),
		{ timeout, what: `the reader of ${id}` }
	).catch(async (err) => {
		throw new Error(`${err.message}; page: ${JSON.stringify(await state())}`);
	});
}

/** Waits until every page's text layer is filled. */
export async function waitForAllText(app, pages, timeout = 60000) {
	await waitFor(
		() =>
			app.browser
				.execute((n) => {
					const layers = [...document.querySelectorAll('.pdf-page-wrap .textLayer')];
					return layers.length === n && layers.every((l) => l.childElementCount > 0);
				}, pages)
				.catch(() => false),
		{ timeout, what: 'every text layer' }
	);
}

/** Brings a page's top to the top of the view: its box at once if it has one (only pages near the view
 *  do), else through the header's page jump, as a user would. */
export async function showPage(browser, page) {
	const scrolled = await browser.execute((p) => {
		const wrap = document.querySelector(`.pdf-page-wrap[data-page="${p}"]`);
		wrap?.scrollIntoView({ block: 'start' });
		return !!wrap;
	}, page);
	if (!scrolled) {
		await (await browser.$('.reader-header .counter')).click();
		// The field opens focused with its number selected: typing replaces it (clearing it would blur it,
		// which closes it).
		await (await browser.$('input[aria-label="Jump to page"]')).waitForExist({ timeout: 5000 });
		// One key at a time: keys sent together are pressed together, and a repeated digit would be lost.
		for (const key of [...String(page), 'Enter']) await browser.keys(key);
	}
	await waitFor(
		() =>
			browser.execute((p) => {
				const wrap = document.querySelector(`.pdf-page-wrap[data-page="${p}"]`);
				if (!wrap) return false;
				const vp = document.querySelector('.pdf-viewport').getBoundingClientRect();
				return Math.abs(wrap.getBoundingClientRect().top - vp.top) < 2;
			}, page),
		{ timeout: 10000, what: `page ${page} at the top of the view` }
	);
}

/** Selects the first occurrence of `needle` inside one text span of a page, as a drag would. The page is
 *  brought into view first: only pages near the view have their text layer. */
export async function selectText(browser, page, needle) {
	const hasLayer = () =>
		browser.execute((p) => !!document.querySelector(`.pdf-page-wrap[data-page="${p}"] .textLayer span`), page);
	if (!(await hasLayer())) {
		await showPage(browser, page);
		await waitFor(hasLayer, { timeout: 10000, what: `the text layer of page ${page}` });
	}
	const ok = await browser.execute(
		(page, needle) => {
			const layer = document.querySelector(`.pdf-page-wrap[data-page="${page}"] .textLayer`);
			const walker = document.createTreeWalker(layer, NodeFilter.SHOW_TEXT);
			for (let n = walker.nextNode(); n; n = walker.nextNode()) {
				const i = n.data.indexOf(needle);
				if (i < 0) continue;
				n.parentElement.scrollIntoView({ block: 'center' });
				const range = document.createRange();
				range.setStart(n, i);
				range.setEnd(n, i + needle.length);
				const sel = document.getSelection();
				sel.removeAllRanges();
				sel.addRange(range);
				document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
				return true;
			}
			return false;
		},
		page,
		needle
	);
	if (!ok) throw new Error(`"${needle}" not on page ${page}`);
}

/** A line of the view (0 its top, 0.5 its middle): the page under it and the fraction there; in a gap
 *  between pages, the page below at 0. */
export async function pointOfView(browser, at = 0.5) {
	return browser.execute((at) => {
		const vp = document.querySelector('.pdf-viewport').getBoundingClientRect();
		const y = vp.top + vp.height * at;
		for (const w of document.querySelectorAll('.pdf-page-wrap')) {
			const r = w.getBoundingClientRect();
			if (y <= r.bottom) return { page: Number(w.dataset.page), frac: Math.max(0, (y - r.top) / r.height) };
		}
		return null;
	}, at);
}

export const middleOfView = (browser) => pointOfView(browser, 0.5);

export const settle = (ms = 700) => new Promise((r) => setTimeout(r, ms));

/** Presses a key with modifiers held (WebDriver key names: '\uE009' Control, '\uE008' Shift, '\uE004' Tab). */
export async function chord(browser, modifiers, key) {
	const actions = [
		...modifiers.map((m) => ({ type: 'keyDown', value: m })),
		{ type: 'keyDown', value: key },
		{ type: 'keyUp', value: key },
		...modifiers.reverse().map((m) => ({ type: 'keyUp', value: m }))
	];
	await browser.performActions([{ type: 'key', id: 'keyboard', actions }]);
	await browser.releaseActions();
}
export const CTRL = '\uE009';
export const SHIFT = '\uE008';
export const TAB = '\uE004';

/** The stored tabs: ids in order and the active one. */
export async function storedTabs(browser) {
	return browser.execute(() => {
		const t = JSON.parse(localStorage.getItem('lumora:paper-tabs') ?? '{"tabs":[],"activeId":null}');
		return { ids: t.tabs.map((x) => x.id), active: t.activeId };
	});
}

/** A real pointer press and release at a point of the viewport. */
export async function clickAt(browser, x, y) {
	await browser.performActions([
		{
			type: 'pointer',
			id: 'mouse',
			parameters: { pointerType: 'mouse' },
			actions: [
				{ type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(x), y: Math.round(y) },
				{ type: 'pointerDown', button: 0 },
				{ type: 'pointerUp', button: 0 }
			]
		}
	]);
	await browser.releaseActions();
}
