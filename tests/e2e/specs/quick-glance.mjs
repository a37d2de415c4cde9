// Quick Glance in the real window: figures and tables cut out of generated PDFs by the web view's own
// pdf.js and canvas, then the dialog on the sample paper (gallery, cached reopening, zoom, a figure
// explained by the fake gateway, Escape one level at a time), with screenshots of gallery and lightbox.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, pageInvoke, waitFor, repoRoot, artifactsDir } from '../harness.mjs';
import { startGateway } from '../../fakes/gateway.mjs';
import { figuresAndTable, narrowTallFigure, REPEAT_TABLE_CAPTION } from '../../../scripts/fixtures/pdfs.mjs';
import { sideCaptionPage, tablePage } from '../../../scripts/fixtures/figure-pages.mjs';

const settings = JSON.parse(readFileSync(join(repoRoot, 'config/settings.test.json'), 'utf8'));
const TOKEN = 'e2e-glance-token';

let gateway;
let app;
before(async () => {
	gateway = await startGateway({ port: Number(new URL(settings.gatewayBaseUrl).port), token: TOKEN });
	app = await launchApp({ name: 'quick-glance' });
	await waitFor(() => app.browser.execute(() => typeof window.__lumoraGlanceTest === 'function').catch(() => false), {
		timeout: 20000,
		what: 'the Quick Glance test hook'
	});
	await app.browser.execute(() => {
		window.__warnings = [];
		const warn = console.warn.bind(console);
		console.warn = (...args) => {
			window.__warnings.push(args.map(String).join(' '));
			warn(...args);
		};
	});
});
after(async () => {
	await app?.stop();
	await gateway?.close();
});

/**
 * Runs the figure finder in the page on the given bytes; answers each crop's kind, number, page,
 * caption and PNG size, whether the bytes are as they were, and the largest canvas made meanwhile.
 */
function extractInPage(bytes) {
	return app.browser.executeAsync((b64, done) => {
		(async () => {
			const raw = atob(b64);
			const bytes = new Uint8Array(raw.length);
			for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
			const sum = (b) => b.reduce((h, v) => (h * 31 + v) >>> 0, b.byteLength);
			const before = sum(bytes);
			let largest = 0;
			const proto = HTMLCanvasElement.prototype;
			const getContext = proto.getContext;
			proto.getContext = function (...args) {
				largest = Math.max(largest, this.width * this.height);
				return getContext.apply(this, args);
			};
			try {
				const hooks = await window.__lumoraGlanceTest();
				const figures = await hooks.extractFigures(bytes);
				const be32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
				const png = (b) => {
					let s = '';
					for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
					return btoa(s);
				};
				done({
					ok: true,
					figures: figures.map((f) => ({
						kind: f.kind,
						num: f.num,
						page: f.page,
						caption: f.caption,
						width: be32(f.bytes, 16),
						height: be32(f.bytes, 20),
						png: png(f.bytes)
					})),
					intact: bytes.byteLength === raw.length && sum(bytes) === before,
					largest
				});
			} catch (err) {
				done({ ok: false, message: String(err) });
			} finally {
				proto.getContext = getContext;
			}
		})();
	}, Buffer.from(bytes).toString('base64'));
}

const keep = (name, b64) => writeFileSync(join(artifactsDir, name), Buffer.from(b64, 'base64'));

test('figures and tables cut out in the web view', async () => {
	const r = await extractInPage(await figuresAndTable());
	assert.equal(r.ok, true, r.message);
	assert.deepEqual(
		r.figures.map((f) => [f.kind, f.num, f.page, f.width]),
		[
			['figure', '1', 1, 720],
			['table', '1', 2, 720]
		]
	);
	assert.equal(r.figures[1].caption, REPEAT_TABLE_CAPTION.join(' ').replace(/^Table 1: /, ''));
	assert.ok(r.figures.every((f) => f.height > 100 && f.height <= 1400));
	assert.equal(r.intact, true);
	keep('glance-figure-1.png', r.figures[0].png);
	keep('glance-table-1.png', r.figures[1].png);
});

test('a narrow tall crop stays within the canvas bound', async () => {
	const r = await extractInPage(await narrowTallFigure());
	assert.equal(r.ok, true, r.message);
	assert.deepEqual(
		r.figures.map((f) => [f.kind, f.width, f.height]),
		[['figure', 720, 1400]]
	);
	// The page itself at the crop's scale would be about 5,600 x 7,200 pixels.
	assert.ok(r.largest <= 720 * 1400, `largest canvas ${r.largest} px`);
	keep('glance-narrow.png', r.figures[0].png);
});

test('tables on turned pages and on a page box away from 0,0 are cut where they are shown', async () => {
	for (const [name, options] of [
		['0', {}],
		['90', { rotation: 90 }],
		['180', { rotation: 180 }],
		['270', { rotation: 270 }],
		['offset', { box: [28.35, 28.35, 583.65, 763.65] }]
	]) {
		const { bytes } = await tablePage(options);
		const r = await extractInPage(bytes);
		assert.equal(r.ok, true, r.message);
		assert.deepEqual(
			r.figures.map((f) => [f.kind, f.num, f.width]),
			[['table', '2', 720]],
			name
		);
		keep(`glance-turned-${name}.png`, r.figures[0].png);
	}
});

test('a caption beside its figure gives no card of blank paper', async () => {
	const r = await extractInPage(await sideCaptionPage());
	assert.equal(r.ok, true, r.message);
	assert.deepEqual(r.figures, []);
});

test("random bytes give no figures and a warning, and stay the caller's", async () => {
	const noise = new Uint8Array(8192).map((_, i) => (i * 2654435761) >>> 24);
	const r = await extractInPage(noise);
	assert.equal(r.ok, true, r.message);
	assert.deepEqual(r.figures, []);
	assert.equal(r.intact, true);
	const warnings = await app.browser.execute(() => window.__warnings);
	assert.ok(
		warnings.some((w) => w.startsWith('[pdf-figures] extraction failed:')),
		warnings.join('\n')
	);
});

// ---------------------------------------------------------------- the dialog on the sample paper

const dialogState = () =>
	app.browser.execute(() => {
		const d = document.querySelector('dialog.glance');
		if (!d) return null;
		const lb = d.querySelector('[role="dialog"][aria-label="Enlarged figure"]');
		return {
			open: d.open,
			heading: d.querySelector('h2')?.textContent ?? '',
			finding: (d.textContent ?? '').includes('Finding figures…'),
			chips: [...d.querySelectorAll('.grid .chip')].map((c) => c.textContent),
			lightbox: !!lb,
			zoom: lb?.querySelector('.level')?.textContent ?? null,
			zoomInDisabled: lb ? lb.querySelector('button[aria-label="Zoom in"]').disabled : null,
			answer: lb?.querySelector('.answer')?.textContent ?? null,
			questions: lb ? lb.querySelectorAll('.question').length : 0,
			thinking: !!lb?.querySelector('.thinking')
		};
	});

async function samplePaper() {
	const r = await pageInvoke(app.browser, 'db_query', {
		sql: 'SELECT id, title, short_title, pdf_url FROM paper WHERE is_sample = 1',
		params: []
	});
	assert.equal(r.ok, true, r.message);
	const [id, title, shortTitle, pdfUrl] = r.value[0];
	return { id, title, shortTitle, pdfUrl };
}

const openGlance = (paper) =>
	app.browser.executeAsync((paper, done) => {
		window.__lumoraGlanceTest().then((h) => {
			h.openQuickGlance(paper);
			done(true);
		});
	}, paper);

test('Quick Glance on the sample paper: gallery, reopening, zoom, a figure explained, Escape twice', async () => {
	const { browser } = app;
	await waitFor(
		() =>
			pageInvoke(browser, 'db_query', { sql: 'SELECT count(*) FROM paper WHERE is_sample = 1', params: [] }).then(
				(r) => r.ok && r.value[0][0] === 1
			),
		{ timeout: 20000, what: 'the seeded sample paper' }
	);
	const paper = await samplePaper();
	assert.ok(paper.pdfUrl.startsWith('/'));
	await browser.execute((token) => {
		localStorage.setItem('lumora:auth-token', token);
		window.__pdfFetches = 0;
		const fetch = window.fetch.bind(window);
		window.fetch = (input, init) => {
			if (String(input?.url ?? input).includes('.pdf')) window.__pdfFetches++;
			return fetch(input, init);
		};
	}, TOKEN);

	const started = Date.now();
	await openGlance(paper);
	const shown = await waitFor(() => dialogState().then((s) => s && s.chips.length > 0 && s), {
		timeout: 30000,
		what: 'the gallery'
	});
	const galleryMs = Date.now() - started;
	assert.equal(shown.heading, paper.shortTitle || paper.title);
	assert.deepEqual([...shown.chips].sort(), [
		'Figure 1',
		'Figure 2',
		'Figure 3',
		'Figure 4',
		'Figure 5',
		'Figure 6',
		'Figure 7',
		'Table 1',
		'Table 2',
		'Table 3'
	]);
	await browser.execute(() => document.querySelector('dialog.glance .body')?.scrollTo(0, 0));
	await app.screenshot('quick-glance-gallery.png');
	console.log(`# gallery of the sample shown after ${galleryMs} ms`);

	// Closed with Escape, opened again: the grid at once, the PDF not read again.
	await browser.keys('Escape');
	await waitFor(() => dialogState().then((s) => s && !s.open), { what: 'the dialog to close' });
	await openGlance(paper);
	const again = await dialogState();
	assert.equal(again.open, true);
	assert.equal(again.finding, false);
	assert.equal(again.chips.length, 10);
	assert.equal(await browser.execute(() => window.__pdfFetches), 1);

	// Enlarge Figure 1 and zoom: three wheel notches, then the + button five times and once more.
	const page = await browser.execute(() => {
		const card = [...document.querySelectorAll('dialog.glance .grid .card')].find(
			(c) => c.querySelector('.chip')?.textContent === 'Figure 1'
		);
		return /p\. (\d+)/.exec(card?.querySelector('.page')?.textContent ?? '')?.[1];
	});
	await (
		await browser.$(`//dialog//button[contains(@class,'card')][.//span[contains(@class,'chip') and text()='Figure 1']]`)
	).click();
	await waitFor(() => dialogState().then((s) => s.lightbox), { what: 'the lightbox' });
	await browser.execute(() => {
		const stage = document.querySelector('.lightbox .stage');
		const r = stage.getBoundingClientRect();
		for (let i = 0; i < 3; i++) {
			stage.dispatchEvent(
				new WheelEvent('wheel', {
					deltaY: -100,
					clientX: r.left + r.width / 2,
					clientY: r.top + r.height / 2,
					bubbles: true,
					cancelable: true
				})
			);
		}
	});
	await waitFor(() => dialogState().then((s) => s.zoom === '195%'), { what: 'zoom 195 %' });
	const plus = await browser.$('.lightbox button[aria-label="Zoom in"]');
	for (let i = 0; i < 6; i++) await plus.click();
	const capped = await dialogState();
	assert.equal(capped.zoom, '600%');
	assert.equal(capped.zoomInDisabled, true);
	await (await browser.$('.lightbox .level')).click();
	await waitFor(() => dialogState().then((s) => s.zoom === '100%'), { what: 'the zoom reset' });

	// Explain the plot: the fake gateway streams an answer; the request is the hidden explanation.
	gateway.nextStream({
		events: [
			{ type: 'delta', text: 'The figure shows the **encoder** on the left ' },
			{ type: 'delta', text: 'and the decoder on the right.<script>window.__owned = 1</script>' }
		],
		gapMs: 150
	});
	await (await browser.$('.lightbox button[title="Open the AI chat for this figure"]')).click();
	await waitFor(() => dialogState().then((s) => s.answer?.includes('decoder on the right') && !s.thinking), {
		timeout: 20000,
		what: 'the streamed answer'
	});
	const chat = await dialogState();
	assert.equal(chat.questions, 0);
	assert.equal(await browser.execute(() => window.__owned ?? null), null);
	assert.equal(
		await browser.execute(() => document.querySelector('.lightbox .answer script, .lightbox .answer strong')?.tagName),
		'STRONG'
	);
	const [request] = gateway.bodies('/v1/converse-stream');
	assert.equal('tools' in request, false);
	assert.equal(request.messages.length, 1);
	const figure1 = await browser.execute(() => document.querySelector('.lightbox .lb-caption')?.textContent ?? '');
	assert.ok(
		request.messages[0].content.startsWith(
			`> Figure 1 caption: ${figure1.replace(/^Figure 1\. /, '')} (page ${page})\n\nPlease explain Figure 1 (on page ${page}) to me.`
		),
		request.messages[0].content.slice(0, 300)
	);
	await app.screenshot('quick-glance-lightbox.png');

	// Escape closes the lightbox, then the dialog.
	await browser.keys('Escape');
	await waitFor(() => dialogState().then((s) => s.open && !s.lightbox), { what: 'the lightbox to close' });
	await browser.keys('Escape');
	await waitFor(() => dialogState().then((s) => !s.open), { what: 'the dialog to close' });
});
