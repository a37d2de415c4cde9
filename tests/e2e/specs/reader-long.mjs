// The reader on generated 300-page documents: text layers and canvases only near the view, canvases few
// while scrolling at 300 %, find reaching every page (page 280 without a layer until it is shown) and a
// phrase over two text items, concept marks and citation markers on a far page after scrolling away and
// back, the spot surviving a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, makeProfile, pageInvoke, waitFor } from '../harness.mjs';
import { makeLongPdf } from '../../../scripts/fixtures/long-pdf.mjs';
import { longCitingPaper } from '../../../scripts/fixtures/citations-pdf.mjs';
import { insertPaper, middleOfView, openReader, placePdf, settle, showPage, waitForHome } from '../reader-support.mjs';

const PAGES = 300;
const dirs = makeProfile('reader-long');
const id = placePdf(dirs, await makeLongPdf(PAGES));
// 300 pages of running text with citations and two concept terms, then two pages of references.
const citing = placePdf(dirs, await longCitingPaper(PAGES));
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

const findCount = (want) =>
	waitFor(() => b().execute((w) => document.querySelector('.find-bar .count')?.textContent === w, want), {
		timeout: 20000,
		what: `the count "${want}"`
	});

/** Where the active find highlight lies: its page, and whether it is on rendered words in the view. */
const activeMatch = () =>
	b().execute(() => {
		const h = CSS.highlights.get('lumora-search-active');
		const range = h && [...h][0];
		if (!range || !range.startContainer.isConnected) return null;
		const vp = document.querySelector('.pdf-viewport').getBoundingClientRect();
		const r = range.getBoundingClientRect();
		const span = range.startContainer.parentElement.closest('.textLayer > span, .textLayer > * > span');
		return {
			page: Number(range.startContainer.parentElement.closest('.pdf-page-wrap').dataset.page),
			text: range.toString(),
			inView: r.width > 0 && r.top >= vp.top && r.bottom <= vp.bottom,
			third: Math.abs(r.top - (vp.top + vp.height / 3)) < 40,
			onSpan: !!span && span.getBoundingClientRect().width > 0
		};
	});

const layerPages = () =>
	b().execute(() =>
		[...document.querySelectorAll('.pdf-page-wrap')]
			.filter((w) => w.querySelector('.textLayer'))
			.map((w) => Number(w.dataset.page))
	);

test('text layers only near the view; find counts every page and reaches page 280 with its words marked', async () => {
	await settle(1500);
	const layers = await layerPages();
	assert.ok(layers.length > 0 && layers.length <= 6 && layers.every((p) => p <= 4), JSON.stringify(layers));
	await b().keys(['Control', 'f']);
	await b().keys(['Control']);
	const field = await b().$('input[aria-label="Find in PDF"]');
	await field.waitForExist({ timeout: 5000 });
	await field.setValue('marker of page');
	await findCount(`1 / ${PAGES}`);
	await field.setValue('amber lantern');
	await findCount('1 / 1');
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
	// Page 280 has no text layer until find steps to it; then its words carry the highlight.
	await b().execute(() => document.querySelector('.pdf-viewport').scrollTo({ top: 0 }));
	await settle(600);
	assert.ok(!(await layerPages()).includes(280));
	await field.setValue('marker of page 280 in');
	await findCount('1 / 1');
	await waitFor(async () => (await activeMatch())?.page === 280, { what: 'the match on page 280' });
	const m = await activeMatch();
	assert.deepEqual(m, { page: 280, text: 'marker of page 280 in', inView: true, third: true, onSpan: true });
	// Stepping over the whole document wraps around: from the last "page 29" match to the first.
	await field.setValue('marker of page 29');
	await findCount(`1 / 11`);
	await b().keys(['Shift', 'Enter']);
	await b().keys(['Shift']);
	await findCount('11 / 11');
	await waitFor(async () => (await activeMatch())?.page === 299, { what: 'the match on page 299' });
	await b().keys('Enter');
	await findCount('1 / 11');
	await waitFor(async () => (await activeMatch())?.page === 29, { what: 'back on page 29' });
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
	await showPage(b(), 150);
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

test('concept marks and citation markers on page 280 of 300, again after scrolling away and back', async () => {
	await insertPaper(b(), { id: citing, title: 'Long Citations', pages: PAGES + 2 });
	for (const [slug, term] of [
		['attention', 'attention'],
		['sequence-model', 'sequence model']
	]) {
		const r = await pageInvoke(b(), 'db_execute', {
			sql: `insert into concept (id, paper_id, slug, term, short, long, importance) values (?, ?, ?, ?, 's', 'l', 'core')`,
			params: [`${citing}-${slug}`, citing, slug, term]
		});
		assert.equal(r.ok, true, r.message);
	}
	await openReader(app, citing);
	const onPage = (page) =>
		b().execute((p) => {
			const wrap = document.querySelector(`.pdf-page-wrap[data-page="${p}"]`);
			if (!wrap) return { layer: false, marks: [], markers: 0 };
			return {
				layer: !!wrap.querySelector('.textLayer span'),
				marks: [...new Set([...wrap.querySelectorAll('mark.lumora-mark')].map((m) => m.dataset.slug))].sort(),
				markers: wrap.querySelectorAll('.cite-mark').length
			};
		}, page);
	const show = (page) => showPage(b(), page);
	await show(280);
	for (let round = 0; round < 2; round++) {
		await waitFor(
			async () => {
				const s = await onPage(280);
				return s.layer && s.marks.includes('sequence-model') && s.markers > 0 ? s : null;
			},
			{ timeout: 30000, what: `marks and markers on page 280 (round ${round + 1})` }
		).catch(async (err) => {
			throw new Error(`${err.message}: ${JSON.stringify(await onPage(280))}`);
		});
		await show(1);
		await waitFor(async () => !(await onPage(280)).layer, { what: 'page 280 without its layer' });
		await show(280);
	}
});

test('after a restart the document opens at page 250 where it was left', async () => {
	await openReader(app, id);
	await showPage(b(), 250);
	await b().execute(() => {
		const w = document.querySelector('.pdf-page-wrap[data-page="250"]');
		document.querySelector('.pdf-viewport').scrollBy({ top: w.offsetHeight * 0.4 });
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
