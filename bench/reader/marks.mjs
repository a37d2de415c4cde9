// Concept marks and citation markers on a generated 300-page paper with a reference list, in the real
// window: the time each newly drawn page's text layer takes to get its concept marks and its citation
// markers, beside the frame budget of 16 ms and beside pdf.js's own text layer work measured in the
// same run; the reference list's parse time beside the extraction of the whole text it parses.
// Prints figures; asserts nothing.
import { launchApp, makeProfile, pageInvoke, stopPids, waitFor } from '../../tests/e2e/harness.mjs';
import { insertPaper, placePdf, waitForHome } from '../../tests/e2e/reader-support.mjs';
import { longCitingPaper } from '../../scripts/fixtures/citations-pdf.mjs';
import { startXvfb } from '../support.mjs';

const PAGES = 300;
const TERMS = [
	'sequence model',
	'attention',
	'reader margin',
	'folio',
	'ledger thread',
	'copper field',
	'index',
	'orchard lattice',
	'winter',
	'binding'
];

const pct = (xs, p) => {
	const s = [...xs].sort((a, b) => a - b);
	return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))] : NaN;
};
const line = (label, xs, ref) =>
	`${label}: ${xs.length} pages, median ${pct(xs, 0.5).toFixed(2)} ms, p95 ${pct(xs, 0.95).toFixed(2)} ms, max ${Math.max(...xs).toFixed(2)} ms${ref ? ` (${ref})` : ''}`;

// In the page: open the paper through the sidebar (measures stay on in this document), then bring every
// page into view in turn, waiting for its text layer to be scanned for citations.
function walk(id, pages, done) {
	window.__lumoraMeasure = true;
	performance.clearMeasures();
	document.querySelector(`aside.sidebar a[href="/app/papers/${id}/reader"]`).click();
	let page = 1;
	const t0 = performance.now();
	const step = () => {
		const wrap = document.querySelector(`.pdf-page-wrap[data-page="${page}"]`);
		if (!wrap) return requestAnimationFrame(step);
		wrap.scrollIntoView({ block: 'start' });
		const layer = wrap.querySelector('.textLayer');
		const scanned = layer?.dataset.citeApplied === '1';
		if (!scanned && performance.now() - t0 < 240000) return requestAnimationFrame(step);
		if (++page > pages) {
			const get = (name) => performance.getEntriesByName(name).map((e) => e.duration);
			return done({
				concept: get('lumora:concept-marks'),
				cite: get('lumora:citation-markers'),
				parse: get('lumora:reference-parse'),
				text: get('lumora:reference-text'),
				layerText: get('lumora:text-layer'),
				ms: performance.now() - t0
			});
		}
		requestAnimationFrame(step);
	};
	requestAnimationFrame(step);
}

const xvfb = startXvfb(150);
let app;
try {
	await xvfb.ready();
	const dirs = makeProfile('bench-marks');
	const id = placePdf(dirs, await longCitingPaper(PAGES, { terms: TERMS.slice(0, 2) }));
	app = await launchApp({ name: 'bench-marks', dirs });
	const { browser } = app;
	await browser.setTimeout({ script: 300000 });
	await waitForHome(app);
	await insertPaper(browser, { id, title: 'A Long Cited Folio', venue: 'Fixture', year: 2021, pages: PAGES + 2 });
	for (const [i, term] of TERMS.entries()) {
		const r = await pageInvoke(browser, 'db_execute', {
			sql: `insert into concept (id, paper_id, slug, term, short, long, importance, occurrences) values (?, ?, ?, ?, 's', 'l', 'core', ?)`,
			params: [`${id}-${i}`, id, term.replace(/ /g, '-'), term, 10 - i]
		});
		if (!r.ok) throw new Error(r.message);
	}
	// the new paper and its concepts show in the sidebar after a reload
	await browser.refresh();
	await waitForHome(app);
	await waitFor(
		() => browser.execute((id) => !!document.querySelector(`aside.sidebar a[href="/app/papers/${id}/reader"]`), id),
		{ what: 'the sidebar link' }
	);
	const r = await browser.executeAsync(walk, id, PAGES);
	console.log(
		`${PAGES}-page paper with ${TERMS.length} concepts and a list of 80 references; every page brought into view in turn (${(r.ms / 1000).toFixed(1)} s)`
	);
	console.log(line('concept marks on a newly drawn page', r.concept, 'target <= 16 ms with the citation markers'));
	console.log(line('citation markers on a newly drawn page', r.cite, 'target <= 16 ms with the concept marks'));
	if (r.layerText.length) console.log(line('reference: pdf.js text layer of a page', r.layerText));
	console.log(
		`both on one page, sums of the two: median ${(pct(r.concept, 0.5) + pct(r.cite, 0.5)).toFixed(2)} ms, ` +
			`p95 ${(pct(r.concept, 0.95) + pct(r.cite, 0.95)).toFixed(2)} ms (target <= 16 ms)`
	);
	console.log(
		`reference list parse: ${r.parse.map((x) => x.toFixed(1)).join(', ')} ms (target <= 100 ms); ` +
			`reference: extracting the whole text it parses ${r.text.map((x) => x.toFixed(0)).join(', ')} ms`
	);
} finally {
	await app?.stop();
	await stopPids([xvfb.pid]);
}
