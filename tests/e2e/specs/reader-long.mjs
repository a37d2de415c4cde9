// The reader on a generated 300-page document: every page keeps its text, canvases stay few while
// scrolling at 300 %, find reaches every page and a phrase over two text items, the spot survives a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, makeProfile, waitFor } from '../harness.mjs';
import { makeLongPdf } from '../../../scripts/fixtures/long-pdf.mjs';
import {
	insertPaper,
	middleOfView,
	openReader,
	placePdf,
	settle,
	waitForAllText,
	waitForHome
} from '../reader-support.mjs';

const PAGES = 300;
const dirs = makeProfile('reader-long');
const id = placePdf(dirs, await makeLongPdf(PAGES));
let app;
const b = () => app.browser;

const canvasState = () =>
	b().execute(() => {
		const vp = document.querySelector('.pdf-viewport').getBoundingClientRect();
		const wraps = [...document.querySelectorAll('.pdf-page-wrap')];
		const visible = wraps.filter((w) => {
			const r = w.getBoundingClientRect();
			return r.bottom > vp.top && r.top < vp.bottom;
		});
		const canvases = [...document.querySelectorAll('.pdf-page-wrap canvas')];
		return {
			canvases: canvases.length,
			pixels: canvases.reduce((s, c) => s + c.width * c.height, 0),
			blank: visible.filter((w) => !w.querySelector('canvas')).map((w) => Number(w.dataset.page))
		};
	});

before(async () => {
	app = await launchApp({ name: 'reader-long-1', dirs });
	await waitForHome(app);
	await insertPaper(b(), { id, title: 'A Long Folio', venue: 'Fixture', year: 2020, pages: PAGES });
	await openReader(app, id, { pages: PAGES });
});
after(async () => {
	await app?.stop();
});

test('every page keeps a text layer; find reaches them all and a phrase over two text items', async () => {
	await waitForAllText(app, PAGES);
	await b().keys(['Control', 'f']);
	await b().keys(['Control']);
	const field = await b().$('input[aria-label="Find in PDF"]');
	await field.waitForExist({ timeout: 5000 });
	await field.setValue('marker of page');
	assert.equal(await b().execute(() => document.querySelector('.find-bar .count').textContent), `1 / ${PAGES}`);
	await field.setValue('amber lantern');
	assert.equal(await b().execute(() => document.querySelector('.find-bar .count').textContent), '1 / 1');
	// The active match sits a third down the view.
	const at = await b().execute(() => {
		const vp = document.querySelector('.pdf-viewport').getBoundingClientRect();
		const layer = document.querySelector('.pdf-page-wrap[data-page="2"]').getBoundingClientRect();
		return { vpTop: vp.top, vpH: vp.height, page2Top: layer.top, page2Bottom: layer.bottom };
	});
	assert.ok(at.page2Top < at.vpTop + at.vpH / 3 && at.page2Bottom > at.vpTop + at.vpH / 3, JSON.stringify(at));
	// A match far down, on a page whose text the view has not shown yet, is brought a third down too.
	await field.setValue('marker of page 250');
	assert.equal(await b().execute(() => document.querySelector('.find-bar .count').textContent), '1 / 1');
	const far = await b().execute(() => {
		const vp = document.querySelector('.pdf-viewport').getBoundingClientRect();
		const page = document.querySelector('.pdf-page-wrap[data-page="250"]').getBoundingClientRect();
		return { third: vp.top + vp.height / 3, top: page.top, bottom: page.bottom };
	});
	assert.ok(far.top < far.third && far.third < far.top + 0.2 * (far.bottom - far.top), JSON.stringify(far));
	await b().keys('Escape');
});

test('at 300 % a scroll through all pages keeps only a few canvases and leaves no blank page', async () => {
	for (let i = 0; i < 7; i++) {
		await b().keys(['Control', '=']);
		await b().keys(['Control']);
	}
	await waitFor(() => b().execute(() => document.querySelector('[aria-label="Reset zoom"]').textContent === '300%'), {
		what: '300 %'
	});
	await waitFor(
		() => b().execute(() => document.querySelector('.pdf-page-wrap').getBoundingClientRect().width > 2000),
		{
			timeout: 30000,
			what: 'the pages at 300 %'
		}
	);
	let most = { canvases: 0, pixels: 0 };
	const height = await b().execute(() => document.querySelector('.pdf-viewport').scrollHeight);
	for (let top = 0; top < height; top += Math.round(height / 40)) {
		await b().execute((t) => document.querySelector('.pdf-viewport').scrollTo({ top: t }), top);
		await settle(120);
		const s = await canvasState();
		if (s.pixels > most.pixels) most = s;
	}
	assert.ok(most.canvases <= 6, JSON.stringify(most));
	assert.ok(most.pixels <= 48_000_000, JSON.stringify(most));
	await settle(1500);
	assert.deepEqual((await canvasState()).blank, []);
	await (await b().$('[aria-label="Reset zoom"]')).click();
	await waitFor(
		() => b().execute(() => document.querySelector('.pdf-page-wrap').getBoundingClientRect().width < 2000),
		{
			timeout: 30000,
			what: 'the pages at 100 %'
		}
	);
});

test('zoom on page 150 keeps the spot', async () => {
	await b().execute(() => document.querySelector('.pdf-page-wrap[data-page="150"]').scrollIntoView({ block: 'start' }));
	await settle(400);
	const before = await middleOfView(b());
	await b().keys(['Control', '-']);
	await b().keys(['Control']);
	await waitFor(() => b().execute(() => document.querySelector('[aria-label="Reset zoom"]').textContent === '85%'), {
		what: '85 %'
	});
	await waitFor(async () => (await middleOfView(b()))?.page === before.page, {
		timeout: 30000,
		what: 'the same page in the middle'
	});
	const afterZoom = await middleOfView(b());
	assert.ok(Math.abs(afterZoom.frac - before.frac) < 0.02, `${JSON.stringify(before)} → ${JSON.stringify(afterZoom)}`);
	await (await b().$('[aria-label="Reset zoom"]')).click();
	await settle(2000);
});

test('after a restart the document opens at page 250 where it was left', async () => {
	await b().execute(() => {
		const vp = document.querySelector('.pdf-viewport');
		const w = document.querySelector('.pdf-page-wrap[data-page="250"]');
		vp.scrollTo({ top: w.offsetTop + w.offsetHeight * 0.4 });
	});
	await settle(800);
	const left = await b().execute(() => document.querySelector('.reader-header .counter').textContent);
	assert.equal(left, `Page 250 / ${PAGES}`);
	await app.stop();
	app = await launchApp({ name: 'reader-long-2', dirs });
	await waitForHome(app);
	await openReader(app, id);
	await waitFor(() => b().execute(() => document.querySelector('.reader-header .counter')?.textContent), {
		what: 'the counter'
	});
	const counter = await waitFor(
		() =>
			b().execute(
				(want) => (document.querySelector('.reader-header .counter')?.textContent === want ? want : null),
				left
			),
		{ timeout: 15000, what: 'page 250' }
	);
	assert.equal(counter, left);
	assert.deepEqual((await canvasState()).blank, []);
});
