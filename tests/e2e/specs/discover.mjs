// Discovery in the real window against fake Crossref and OpenAlex services
// on the test build's fixed ports: search and pages, a selection across two
// searches, the citation network as graph and list, "Show more", expanding a
// node, and opening a work in the browser through the shell.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, waitFor, APP_ORIGIN, artifactsDir } from '../harness.mjs';
import { startCrossref } from '../../fakes/crossref.mjs';
import { startOpenAlex, work } from '../../fakes/openalex.mjs';

const CROSSREF_PORT = 47804;
const OPENALEX_PORT = 47806;
const RESOLVER = 'http://127.0.0.1:47807';

const crossrefWork = (prefix, i, title) => ({
	type: 'journal-article',
	DOI: `10.5555/${prefix}${i}`,
	title: [title],
	author: [
		{ given: 'Ada', family: `Author${i}` },
		{ given: 'Alan', family: 'Second' }
	],
	'container-title': ['Journal of Graphs'],
	issued: { 'date-parts': [[2015 + (i % 8)]] },
	'is-referenced-by-count': 100 - i,
	abstract: `<jats:p>About ${title.toLowerCase()}.</jats:p>`
});
const graphHits = Array.from({ length: 25 }, (_, i) => crossrefWork('g', i + 1, `Graph study ${i + 1}`));
const proteinHits = Array.from({ length: 8 }, (_, i) => crossrefWork('p', i + 1, `Protein folding ${i + 1}`));

// Two seeds (W1 = g1, W2 = p1) with their own references and citers, one
// work citing both, and a citer (W200) whose own neighbours an expansion finds.
const works = [
	work(1, {
		doi: 'https://doi.org/10.5555/g1',
		title: 'Graph study 1',
		references: range(100, 115),
		cited_by_count: 900
	}),
	work(2, {
		doi: 'https://doi.org/10.5555/p1',
		title: 'Protein folding 1',
		references: range(300, 310),
		cited_by_count: 400
	}),
	...range(100, 115).map((n, i) =>
		work(n, { title: `Foundations of graphs, part ${i + 1}`, cited_by_count: 200 * i + 50 })
	),
	...range(300, 310).map((n, i) =>
		work(n, { title: `Early protein chemistry ${i + 1}`, cited_by_count: 300 * i + 20 })
	),
	...range(200, 260).map((n, i) =>
		work(n, {
			title: `Graph follow-up ${i + 1}`,
			references: n === 200 ? [1, 100, 700] : [1, 100 + (i % 15)],
			cited_by_count: 500 - i
		})
	),
	...range(400, 440).map((n, i) =>
		work(n, { title: `Protein follow-up ${i + 1}`, references: [2], cited_by_count: 300 - i })
	),
	work(500, { title: 'Graphs meet proteins', references: [1, 2], cited_by_count: 1000 }),
	work(700, { title: 'A far ancestor', cited_by_count: 5000 }),
	...range(600, 605).map((n) => work(n, { title: `Cites the follow-up ${n}`, references: [200], cited_by_count: 3 }))
];
function range(a, b) {
	return Array.from({ length: b - a }, (_, i) => a + i);
}

let app;
let crossref;
let openalex;
const settle = () => new Promise((r) => setTimeout(r, 600));

before(async () => {
	crossref = await startCrossref({
		port: CROSSREF_PORT,
		search: (params) => {
			const q = (params.get('query.bibliographic') ?? '').toLowerCase();
			if (q.includes('graph')) return graphHits;
			if (q.includes('protein')) return proteinHits;
			return [];
		}
	});
	openalex = await startOpenAlex({ port: OPENALEX_PORT, works });
	app = await launchApp({ name: 'discover' });
	await app.browser.url(`${APP_ORIGIN}/app/discover`);
	await waitFor(() => app.browser.execute(() => !!document.querySelector('input[aria-label="Search papers"]')), {
		timeout: 20000,
		what: 'the discovery page'
	});
});
after(async () => {
	await app?.stop();
	await crossref?.close();
	await openalex?.close();
});

const page = (fn, ...args) => app.browser.execute(fn, ...args);
const ranks = () => page(() => [...document.querySelectorAll('.card .rank')].map((r) => r.textContent));
const crossrefOffsets = () => crossref.log.map((r) => new URLSearchParams(r.query).get('offset'));

async function search(text) {
	const box = await app.browser.$('input[aria-label="Search papers"]');
	await box.clearValue();
	await box.setValue(text);
	await app.browser.keys('Enter');
}

async function clickButton(label) {
	const clicked = await page((label) => {
		const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === label && !x.disabled);
		b?.click();
		return !!b;
	}, label);
	assert.ok(clicked, `a button "${label}"`);
}

/** Where a graph node's disc is on the screen, in viewport pixels. */
const discCentre = (label) =>
	page((label) => {
		const g = [...document.querySelectorAll('g.node')].find((n) => n.getAttribute('aria-label') === label);
		const r = g?.querySelector('circle.disc')?.getBoundingClientRect();
		return r ? { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) } : null;
	}, label);

/** True once every node lies inside the graph area and the positions stopped changing. */
async function graphSettled() {
	let last = '';
	return waitFor(
		async () => {
			const state = await page(() => {
				const area = document.querySelector('.graph')?.getBoundingClientRect();
				const discs = [...document.querySelectorAll('g.node circle.disc')].map((c) => c.getBoundingClientRect());
				if (!area || discs.length === 0) return null;
				const inside = discs.every(
					(d) => d.left >= area.left && d.right <= area.right && d.top >= area.top && d.bottom <= area.bottom
				);
				return {
					inside,
					count: discs.length,
					key: discs.map((d) => `${Math.round(d.x)},${Math.round(d.y)}`).join(';')
				};
			});
			if (!state) return false;
			const stable = state.key === last;
			last = state.key;
			return stable && state.inside ? state : false;
		},
		{ timeout: 15000, interval: 250, what: 'the graph to settle with every node in view' }
	);
}

/** A picture of the graph: the window when the driver gives one, else the graph's SVG drawn in the page. */
async function graphPicture(file) {
	const path = join(artifactsDir, file);
	const fromDriver = await Promise.race([
		app.browser.saveScreenshot(path).then(
			() => true,
			() => false
		),
		new Promise((r) => setTimeout(() => r(false), 8000))
	]);
	if (fromDriver && existsSync(path)) return path;
	const dataUrl = await app.browser.executeAsync((done) => {
		const svg = document.querySelector('.graph svg');
		const box = svg.getBoundingClientRect();
		const copy = svg.cloneNode(true);
		// Inline the computed look, so the picture matches the page without its style sheets.
		const props = [
			'fill',
			'stroke',
			'stroke-width',
			'stroke-dasharray',
			'opacity',
			'font-family',
			'font-size',
			'font-weight',
			'paint-order',
			'text-anchor'
		];
		const from = svg.querySelectorAll('*');
		copy.querySelectorAll('*').forEach((el, i) => {
			const cs = getComputedStyle(from[i]);
			el.setAttribute('style', props.map((p) => `${p}:${cs.getPropertyValue(p)}`).join(';'));
		});
		copy.setAttribute('width', box.width);
		copy.setAttribute('height', box.height);
		const img = new Image();
		img.onload = () => {
			const canvas = document.createElement('canvas');
			canvas.width = box.width;
			canvas.height = box.height;
			const ctx = canvas.getContext('2d');
			ctx.fillStyle = '#fff';
			ctx.fillRect(0, 0, box.width, box.height);
			ctx.drawImage(img, 0, 0);
			done(canvas.toDataURL('image/png'));
		};
		img.onerror = () => done(null);
		img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(new XMLSerializer().serializeToString(copy))}`;
	});
	assert.ok(dataUrl, 'the graph could be drawn');
	writeFileSync(path, Buffer.from(dataUrl.split(',')[1], 'base64'));
	return path;
}

test('a search lists ranked results from Crossref and pages forward and back', async () => {
	await search('graph study');
	await waitFor(async () => (await ranks()).length === 10, { what: 'the first page' });
	assert.deepEqual(await ranks(), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10']);
	const first = await page(() => {
		const c = document.querySelector('.card');
		return {
			title: c.querySelector('.title').textContent,
			tag: c.querySelector('.dc-tag').textContent,
			url: c.querySelector('.url').textContent
		};
	});
	assert.deepEqual(first, { title: 'Graph study 1', tag: 'Open DOI', url: `${RESOLVER}/10.5555%2Fg1` });
	await clickButton('Next');
	await waitFor(async () => (await ranks())[0] === '11', { what: 'the second page' });
	assert.equal((await ranks()).at(-1), '20');
	await clickButton('Previous');
	await waitFor(async () => (await ranks())[0] === '1', { what: 'the first page again' });
	assert.deepEqual(crossrefOffsets(), ['0', '10', '0']);
	assert.equal(await page(() => document.querySelector('.page-no').textContent.replace(/\s+/g, ' ').trim()), 'Page 1');
});

test('a work opens in the browser from its details, through the shell', async () => {
	await page(() => document.querySelectorAll('.card .body')[1].click());
	await waitFor(() => page(() => document.querySelector('dialog.details')?.open === true), {
		what: 'the details dialog'
	});
	await clickButton('Open DOI in browser');
	await waitFor(() => existsSync(app.dirs.openLog), { what: 'the shell open' });
	assert.deepEqual(readFileSync(app.dirs.openLog, 'utf8').trim().split('\n'), [`${RESOLVER}/10.5555%2Fg2`]);
	await app.browser.keys('Escape');
	await waitFor(() => page(() => document.querySelector('dialog.details')?.open === false), {
		what: 'the dialog to close'
	});
	assert.equal(await page(() => location.origin), APP_ORIGIN);
});

test('works selected in two searches stay selected and build a network', async () => {
	await page(() => document.querySelector('.card .pick').click());
	await search('protein');
	await waitFor(async () => (await ranks()).length === 8, { what: 'the protein results' });
	await page(() => document.querySelector('.card .pick').click());
	const bar = await page(() => document.querySelector('.selection-bar')?.textContent.replace(/\s+/g, ' ').trim());
	assert.equal(bar, '2 papers selected Clear Build network');
	await clickButton('Build network');
	const state = await graphSettled();
	assert.ok(state.count >= 32, `nodes: ${state.count}`);
	const head = await page(() => document.querySelector('.overlay .titles p').textContent.replace(/\s+/g, ' ').trim());
	assert.equal(head, 'Papers connected to your 2 seeds — node size reflects how many seeds each links to.');
	// Two seeds: two resolutions by DOI, then a list of references and one of citers each.
	const paths = openalex.log.map((r) => r.path);
	// The DOI's resolver link travels as one encoded path segment.
	const byDoi = ['g1', 'p1'].map((d) => `/works/${encodeURIComponent(`${RESOLVER}/10.5555/${d}`)}`);
	assert.deepEqual(paths.filter((p) => p !== '/works').sort(), byDoi);
	assert.equal(openalex.log.length, 6);
	await settle();
	const picture = await graphPicture('discover-graph.png');
	assert.ok(existsSync(picture));
});

test('dragging a node pins it; clicking one opens its popover', async () => {
	const target = await page(() => {
		const g = [...document.querySelectorAll('g.node.role-descendant')].at(-1);
		return g.getAttribute('aria-label');
	});
	const at = await discCentre(target);
	await app.browser
		.action('pointer')
		.move({ x: at.x, y: at.y, origin: 'viewport' })
		.down()
		.move({ x: at.x + 40, y: at.y + 25, origin: 'viewport', duration: 100 })
		.up()
		.perform();
	await waitFor(
		() =>
			page(
				(t) =>
					!![...document.querySelectorAll('g.node')]
						.find((n) => n.getAttribute('aria-label') === t)
						?.querySelector('circle.ring'),
				target
			),
		{ what: 'the pinned ring' }
	);
	assert.equal(await page(() => !!document.querySelector('.popover')), false);
	assert.ok(
		await page(() => [...document.querySelectorAll('.controls button')].some((b) => b.textContent === 'Unpin all'))
	);

	const seedLabel = 'Graph study 1';
	const seedAt = await discCentre(seedLabel);
	await app.browser.action('pointer').move({ x: seedAt.x, y: seedAt.y, origin: 'viewport' }).down().up().perform();
	await waitFor(() => page(() => document.querySelector('.popover h3')?.textContent), { what: 'the popover' });
	assert.equal(await page(() => document.querySelector('.popover h3').textContent), seedLabel);
	assert.equal(await page(() => document.querySelector('.popover .dc-pill').textContent), 'Seed');
});

test('the list ranks the neighbours; a work opens from it through the shell', async () => {
	await page(() =>
		[...document.querySelectorAll('.switch button')].find((b) => b.textContent.trim() === 'List').click()
	);
	await waitFor(() => page(() => document.querySelectorAll('.overlay .row').length > 0), { what: 'the list' });
	const top = await page(() => {
		const row = document.querySelector('.overlay .row');
		return { links: row.querySelector('.links b').textContent, title: row.querySelector('.row-title').textContent };
	});
	assert.deepEqual(top, { links: '2', title: 'Graphs meet proteins' });
	await page(() => document.querySelector('.overlay .row .row-open').click());
	await waitFor(() => readFileSync(app.dirs.openLog, 'utf8').trim().split('\n').length === 2, {
		what: 'the second shell open'
	});
	assert.equal(readFileSync(app.dirs.openLog, 'utf8').trim().split('\n')[1], `${RESOLVER}/10.5555%2Fw500`);
	await page(() =>
		[...document.querySelectorAll('.switch button')].find((b) => b.textContent.trim() === 'Graph').click()
	);
});

test('"Show more" rebuilds with 30 more neighbours', async () => {
	const before = await page(() => document.querySelectorAll('g.node').length);
	const label = await page(() => document.querySelector('.stage .more')?.textContent);
	assert.match(label, /^Show more \(\d+ hidden\)$/);
	await page(() => document.querySelector('.stage .more').click());
	await waitFor(() => page((n) => document.querySelectorAll('g.node').length > n, before), {
		timeout: 15000,
		what: 'the larger network'
	});
	const after = await graphSettled();
	assert.equal(after.count, before + 30);
});

test('expanding a node pulls its citers and references into the graph', async () => {
	const label = 'Graph follow-up 1';
	const before = await page(() => document.querySelectorAll('g.node').length);
	const at = await discCentre(label);
	assert.ok(at, 'the follow-up is in the graph');
	await app.browser.action('pointer').move({ x: at.x, y: at.y, origin: 'viewport' }).down().up().perform();
	await waitFor(() => page((l) => document.querySelector('.popover h3')?.textContent === l, label), {
		what: 'its popover'
	});
	await page(() => document.querySelector('.popover .expand').click());
	await waitFor(() => page((n) => document.querySelectorAll('g.node').length > n, before), {
		timeout: 15000,
		what: 'the expanded graph'
	});
	await graphSettled();
	const added = await page(() => [...document.querySelectorAll('g.node')].map((g) => g.getAttribute('aria-label')));
	for (const t of ['A far ancestor', 'Cites the follow-up 600']) assert.ok(added.includes(t), t);
	await settle();
	await graphPicture('discover-graph-expanded.png');
});
