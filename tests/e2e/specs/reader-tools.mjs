// The reader's research tools in the real window on the sample paper: the plot digitizer (capture,
// calibrate, pick, save, reopen after a restart, CSV download through a queued dialog answer) and the
// concept marks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, appendFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeProfile, pageInvoke, waitFor } from '../harness.mjs';
import { openReader, sampleId, settle, waitForHome, clickAt } from '../reader-support.mjs';

const dirs = makeProfile('reader-tools');
const queue = join(dirs.root, 'dialog-queue.jsonl');
writeFileSync(queue, '');
const env = { LUMORA_TEST_DIALOG_QUEUE: queue };
let app;
let id;
const b = () => app.browser;
const q = async (sql, params = []) => {
	const r = await pageInvoke(b(), 'db_query', { sql, params });
	assert.equal(r.ok, true, r.message);
	return r.value;
};

/** Clicks the button whose text is exactly `text` (inside `scope` when given). */
async function clickButton(text, scope = 'body') {
	const ok = await b().execute(
		(text, scope) => {
			const el = [...document.querySelectorAll(`${scope} button`)].find((x) => x.textContent.trim() === text);
			el?.click();
			return !!el;
		},
		text,
		scope
	);
	assert.ok(ok, `no button "${text}"`);
}

/** A real pointer press, move and release in viewport coordinates. */
async function drag(from, to) {
	await b().performActions([
		{
			type: 'pointer',
			id: 'mouse',
			parameters: { pointerType: 'mouse' },
			actions: [
				{ type: 'pointerMove', duration: 0, origin: 'viewport', x: from.x, y: from.y },
				{ type: 'pointerDown', button: 0 },
				{ type: 'pointerMove', duration: 150, origin: 'viewport', x: to.x, y: to.y },
				{ type: 'pointerUp', button: 0 }
			]
		}
	]);
	await b().releaseActions();
}

before(async () => {
	app = await launchApp({ name: 'reader-tools-1', dirs, env });
	await waitForHome(app);
	id = await sampleId(b());
	await openReader(app, id, { pages: 15 });
});
after(async () => {
	await app?.stop();
});

test('a plot captured from a page is calibrated, picked and saved as a digitization', async () => {
	const tools = await b().execute(() => !!document.querySelector('[aria-label="Tools"]'));
	if (!tools) await clickButton('Tools', '.toggles');
	await waitFor(
		() =>
			b().execute(() => [...document.querySelectorAll('button')].some((x) => x.textContent.trim() === 'Digitize plot')),
		{
			what: 'the digitize button'
		}
	);
	// On first use, with every panel where it starts, the button is what a real click reaches.
	await settle(300);
	await app.screenshot('reader-default-panels.png');
	const button = await b().execute(() => {
		const el = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Digitize plot');
		const r = el.getBoundingClientRect();
		const x = r.left + r.width / 2;
		const y = r.top + r.height / 2;
		return { x, y, hit: el.contains(document.elementFromPoint(x, y)) };
	});
	assert.ok(button.hit, 'nothing covers "Digitize plot"');
	await clickAt(b(), button.x, button.y);
	await waitFor(() => b().execute(() => !!document.querySelector('.pdf-viewport.digitize-mode')), {
		what: 'capture mode'
	});
	const page = await b().execute(() => {
		const r = document.querySelector('.pdf-page-wrap[data-page="1"]').getBoundingClientRect();
		// The floating panels stand over the page's left part: the drag starts to their right.
		const panels = [...document.querySelectorAll('.floating')].map((p) => p.getBoundingClientRect().right);
		return { left: r.left, top: r.top, width: r.width, height: r.height, clear: Math.max(0, ...panels) };
	});
	const x0 = Math.round(Math.max(page.left + page.width * 0.45, page.clear + 24));
	const y0 = Math.round(page.top + 300);
	await drag({ x: x0, y: y0 }, { x: x0 + 360, y: y0 + 240 });
	const dialog = await b().$('[role="dialog"][aria-label="Plot digitizer"]');
	await dialog.waitForExist({ timeout: 5000 }).catch(async (err) => {
		await app.screenshot('reader-digitizer-failed.png');
		throw new Error(`${err.message}; drag ${x0},${y0} on ${JSON.stringify(page)}`);
	});
	const img = await b().execute(() => {
		const r = document.querySelector('[data-testid="digitizer-image"]').getBoundingClientRect();
		return { left: r.left, top: r.top, width: r.width, height: r.height };
	});
	assert.ok(img.width > 100 && img.width <= 720, JSON.stringify(img));
	const at = (dx, dy) => ({ x: Math.round(img.left + dx), y: Math.round(img.top + dy) });
	const steps = [];
	for (const p of [at(20, 150), at(220, 150), at(20, 150), at(20, 30)]) {
		steps.push(await b().execute(() => document.querySelector('.bar').textContent.trim()));
		await clickAt(b(), p.x, p.y);
	}
	assert.deepEqual(steps, [
		'Click point X₁ on the x-axis Step 1 of 4',
		'Click point X₂ on the x-axis Step 2 of 4',
		'Click point Y₁ on the y-axis Step 3 of 4',
		'Click point Y₂ on the y-axis Step 4 of 4'
	]);
	// Typed as a user would: the field's whole text replaced, then an input event.
	const setField = (i, v) =>
		b().execute(
			(i, v) => {
				const f = document.querySelectorAll('.right input[type="number"]')[i];
				f.value = v;
				f.dispatchEvent(new Event('input', { bubbles: true }));
			},
			i,
			v
		);
	await setField(1, '10');
	await setField(3, '3');
	for (const [dx, dy] of [
		[120, 90],
		[170, 60]
	]) {
		const p = at(dx, dy);
		await clickAt(b(), p.x, p.y);
	}
	const state = await b().execute(() => ({
		head: document.querySelector('.points-head h3').textContent,
		rows: [...document.querySelectorAll('.points .xy')].map((r) => r.textContent),
		dots: document.querySelectorAll('.pt-dot').length,
		cals: document.querySelectorAll('.cal-dot').length,
		at: [...document.querySelectorAll('.cal-dot, .pt-dot')].map((d) => `${d.style.left},${d.style.top}`).join(' '),
		values: [...document.querySelectorAll('.right input[type="number"]')].map((f) => f.value).join(' ')
	}));
	assert.equal(state.head, '2 data points');
	assert.equal(state.dots, 2);
	assert.equal(state.cals, 4);
	const nums = state.rows.map((r) => r.split(', ').map(Number));
	assert.ok(Math.abs(nums[0][0] - 5) < 0.06 && Math.abs(nums[0][1] - 1.5) < 0.06, JSON.stringify(state));
	assert.ok(Math.abs(nums[1][0] - 7.5) < 0.06 && Math.abs(nums[1][1] - 2.25) < 0.06, state.rows[1]);
	// The loupe follows the pointer over the image.
	await b().performActions([
		{
			type: 'pointer',
			id: 'mouse',
			parameters: { pointerType: 'mouse' },
			actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', ...at(100, 100) }]
		}
	]);
	await b().releaseActions();
	await waitFor(() => b().execute(() => !!document.querySelector('.loupe')), { what: 'the loupe' });
	await app.screenshot('reader-digitizer.png');
	// A value cleared (or only "-" typed) leaves the points without values, and none is lost.
	await setField(1, '');
	const cleared = await b().execute(() => ({
		head: document.querySelector('.points-head h3').textContent,
		rows: [...document.querySelectorAll('.points .xy')].map((r) => r.textContent),
		dots: document.querySelectorAll('.pt-dot').length
	}));
	assert.deepEqual(cleared, { head: '2 data points', rows: ['', ''], dots: 2 });
	// Editing a value after picking moves the points.
	await setField(1, '20');
	const moved = await b().execute(() =>
		[...document.querySelectorAll('.points .xy')].map((r) => Number(r.textContent.split(', ')[0]))
	);
	assert.ok(Math.abs(moved[0] - 10) < 0.12, String(moved));
	await setField(1, '10');
	await clickButton('Save', '[role="dialog"]');
	await waitFor(() => b().execute(() => !document.querySelector('[aria-label="Plot digitizer"]')), {
		what: 'the digitizer to close'
	});
	const rows = await q(`select page, body from annotation where kind = 'digitization' and paper_id = ?`, [id]);
	assert.equal(rows.length, 1);
	assert.equal(rows[0][0], 1);
	const body = JSON.parse(rows[0][1]);
	assert.deepEqual(Object.keys(body), ['calibration', 'points']);
	assert.deepEqual(Object.keys(body.calibration), ['x1', 'x2', 'y1', 'y2']);
	assert.equal(body.calibration.x2.value, 10);
	assert.equal(body.points.length, 2);
	assert.match(body.points[0].id, /^p1-[0-9a-z]+$/);
});

test('after a restart the card shows the digitization and downloads its CSV through the save dialog', async () => {
	await app.stop();
	app = await launchApp({ name: 'reader-tools-2', dirs, env });
	await waitForHome(app);
	await openReader(app, id, { pages: 15 });
	const hasCard = () => b().execute(() => !!document.querySelector('[data-testid="digitization-card"]'));
	if (!(await waitFor(hasCard, { timeout: 3000, what: 'the card' }).catch(() => false)))
		await clickButton('Data', '.toggles');
	await waitFor(hasCard, { what: 'the digitization card' });
	const head = await b().execute(() =>
		document.querySelector('[data-testid="digitization-card"] .head').textContent.replace(/\s+/g, ' ').trim()
	);
	assert.match(head, /^Page 1 2 points · Just now$/);
	await b().execute(() => document.querySelector('[data-testid="digitization-card"] .head').click());
	await waitFor(
		() => b().execute(() => document.querySelectorAll('[data-testid="digitization-card"] tbody tr').length === 2),
		{ what: 'the table' }
	);
	const body = JSON.parse((await q(`select body from annotation where kind = 'digitization'`))[0][0]);
	const want = ['x,y', ...body.points.map((p) => `${p.x},${p.y}`)].join('\n');
	const target = join(dirs.root, 'points.csv');
	appendFileSync(queue, `${JSON.stringify(target)}\n`);
	await clickButton('Download CSV', '[data-testid="digitization-card"]');
	await waitFor(
		() =>
			b().execute(() => document.querySelector('[data-testid="digitization-card"] .message')?.textContent === 'Saved'),
		{ what: 'Saved' }
	);
	assert.ok(existsSync(target));
	assert.equal(readFileSync(target, 'utf8'), want);
	await app.screenshot('reader-digitization-card.png');
	// A cancelled dialog writes nothing and says nothing.
	appendFileSync(queue, 'null\n');
	await settle(1600);
	await clickButton('Download CSV', '[data-testid="digitization-card"]');
	await settle(500);
	assert.equal(
		await b().execute(() => document.querySelector('[data-testid="digitization-card"] .message').textContent),
		''
	);
});

test('concept marks show in the text with the legend and recolour in place when a concept is opened', async () => {
	await openReader(app, id, { pages: 15 });
	await waitFor(() => b().execute(() => document.querySelectorAll('.textLayer mark.lumora-mark').length > 0), {
		what: 'concept marks'
	});
	const concepts = await q(`select slug from concept where paper_id = ?`, [id]);
	const known = new Set(concepts.map((c) => c[0]));
	const seen = await b().execute(() => [
		...new Set([...document.querySelectorAll('.textLayer mark.lumora-mark')].map((m) => m.dataset.slug))
	]);
	assert.ok(
		seen.every((s) => known.has(s)),
		String(seen)
	);
	const classes = await b().execute(() => [
		...new Set([...document.querySelectorAll('mark.lumora-mark')].flatMap((m) => [...m.classList]))
	]);
	for (const c of classes)
		assert.ok(
			['lumora-mark', 's-untouched', 's-unknown', 's-known', 's-know-after-all', 's-flashcarded'].includes(c),
			c
		);
	// The legend opens with its counts.
	await b().execute(() => document.querySelector('.legend .toggle').click());
	const legend = await b().execute(() => ({
		expanded: document.querySelector('.legend .toggle').getAttribute('aria-expanded'),
		rows: [...document.querySelectorAll('[aria-label="Concept color legend"] .label')].map((l) =>
			l.textContent.replace(/\s+/g, ' ').trim()
		)
	}));
	assert.equal(legend.expanded, 'true');
	assert.equal(legend.rows.length, 4);
	const total = legend.rows.reduce((n, r) => n + Number(r.split(' ').pop()), 0);
	assert.equal(total, concepts.length);
	// An untouched concept's marks turn "unknown" when it is opened, on the same elements.
	const slug = await b().execute(() => {
		const m = document.querySelector('.textLayer mark.lumora-mark.s-untouched');
		if (!m) return null;
		m.scrollIntoView({ block: 'center' });
		window.__firstMark = m;
		return m.dataset.slug;
	});
	assert.ok(slug, 'an untouched mark');
	await settle(300);
	await b().execute(() => window.__firstMark.click());
	await waitFor(
		() => b().execute(() => window.__firstMark.isConnected && window.__firstMark.classList.contains('s-unknown')),
		{ what: 'the recoloured mark' }
	);
	await waitFor(
		async () =>
			(
				await q(
					`select s.state from concept_status s join concept c on c.id = s.concept_id where c.slug = ? and c.paper_id = ?`,
					[slug, id]
				)
			)[0]?.[0] === 'unknown',
		{ what: 'the stored state' }
	);
	await app.screenshot('reader-concept-open.png');
	await b().keys('Escape');
	await settle(300);
	await app.screenshot('reader-concept-marks.png');
});

test('the sample’s numbered citations become markers that show its references', async () => {
	await openReader(app, id, { pages: 15 });
	await waitFor(() => b().execute(() => !!document.querySelector('.cite-mark[data-cite-keys="1"]')), {
		what: 'the marker of reference 1',
		timeout: 20000
	});
	const keys = await b().execute(() => [...document.querySelectorAll('.cite-mark')].map((m) => m.dataset.citeKeys));
	assert.ok(keys.includes('3,4,5'), keys.join(' '));
	await b().execute(() => document.querySelector('.cite-mark[data-cite-keys="1"]').click());
	await waitFor(
		() =>
			b().execute(() =>
				document
					.querySelector('[role="dialog"][aria-label="Citation reference"]')
					?.textContent.includes('Long short-term memory')
			),
		{ what: 'the popover with reference 1' }
	);
	await b().keys('Escape');
});
