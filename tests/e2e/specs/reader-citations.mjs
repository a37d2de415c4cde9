// Citations and concepts in the real window on generated papers: numbered citations become markers and
// look-alikes do not, concept marks over markup-like text, a marker inside a concept-marked line, the
// popover with the fake Crossref's records, "Open in browser" through the shell, switching papers in
// one reader, and adding a concept from a selection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { launchApp, makeProfile, pageInvoke, waitFor } from '../harness.mjs';
import { startCrossref } from '../../fakes/crossref.mjs';
import { citingPaper, secondPaper, CITED_DOI, SECOND_REFERENCE } from '../../../scripts/fixtures/citations-pdf.mjs';
import { insertPaper, openReader, placePdf, selectText, settle, waitForHome, clickAt } from '../reader-support.mjs';

const CROSSREF_PORT = 47804;
const RESOLVER = 'http://127.0.0.1:47807';
const dirs = makeProfile('reader-citations');
const first = placePdf(dirs, await citingPaper());
const second = placePdf(dirs, await secondPaper());

const cited = {
	DOI: CITED_DOI,
	title: ['Sequence Models for Long Inputs'],
	author: [
		{ given: 'Nadia', family: 'Okafor' },
		{ given: 'Pablo', family: 'Reyes' }
	],
	'container-title': ['Journal of Fixture Studies'],
	'published-print': { 'date-parts': [[2019, 4]] },
	abstract: '<jats:p>We read <jats:italic>long</jats:italic> inputs in one pass.</jats:p>'
};
const searched = {
	DOI: '10.5555/cite.fixture.3',
	// Tags are taken out of outside text; an encoded one is decoded into text and must stay text.
	title: ['&lt;img src=x onerror="window.__pwnedTitle=1"&gt;<i>Folding</i> Tables of Numbers'],
	author: [{ name: 'D. Haldane' }],
	'container-title': ['Fixture Letters'],
	issued: { 'date-parts': [[2015]] },
	score: 88
};
const requests = [];
const crossref = await startCrossref({
	port: CROSSREF_PORT,
	works: [cited],
	search: (params) => {
		requests.push(`search:${params.get('query.bibliographic')}`);
		return /Folding tables/.test(params.get('query.bibliographic') ?? '') ? [searched] : [];
	}
});

let app;
const b = () => app.browser;
const q = async (sql, params = []) => {
	const r = await pageInvoke(b(), 'db_query', { sql, params });
	assert.equal(r.ok, true, r.message);
	return r.value;
};
const exec = async (sql, params = []) => {
	const r = await pageInvoke(b(), 'db_execute', { sql, params });
	assert.equal(r.ok, true, r.message);
};

/** Clicks the marker on page 1 whose keys are `keys`, with a real pointer. */
async function clickMarker(keys) {
	const at = await b().execute((keys) => {
		const m = [...document.querySelectorAll('.pdf-page-wrap[data-page="1"] .cite-mark')].find(
			(x) => x.dataset.citeKeys === keys
		);
		if (!m) return null;
		m.scrollIntoView({ block: 'center' });
		const r = m.getBoundingClientRect();
		const x = r.left + r.width / 2;
		const y = r.top + r.height / 2;
		return { x, y, hit: m.contains(document.elementFromPoint(x, y)) };
	}, keys);
	assert.ok(at, `a marker for ${keys}`);
	assert.ok(at.hit, `the marker for ${keys} is what the pointer reaches`);
	await settle(200);
	await clickAt(b(), at.x, at.y);
}

const popover = () =>
	b().execute(() => {
		const d = document.querySelector('[role="dialog"][aria-label="Citation reference"]');
		return d ? { text: d.textContent.replace(/\s+/g, ' ').trim(), images: d.querySelectorAll('img').length } : null;
	});

const pageMarkers = () =>
	b().execute(() =>
		[...document.querySelectorAll('.pdf-page-wrap[data-page="1"] .cite-mark')].map((m) => [
			m.textContent,
			m.dataset.citeKeys
		])
	);

before(async () => {
	app = await launchApp({ name: 'reader-citations-1', dirs });
	await waitForHome(app);
	await insertPaper(b(), { id: first, title: 'Marked Citations in Running Text', pages: 2 });
	await insertPaper(b(), { id: second, title: 'A Second Paper on Margins', pages: 2 });
	for (const [slug, term] of [
		['attention', 'attention'],
		['sequence-models', 'sequence models']
	])
		await exec(
			`insert into concept (id, paper_id, slug, term, short, long, importance) values (?, ?, ?, ?, 's', 'l', 'core')`,
			[`${first}-${slug}`, first, slug, term]
		);
	await openReader(app, first, { pages: 2 });
	// The side panels float over the page's left part, where the markers are: put them away.
	await b().execute(() => {
		for (const t of document.querySelectorAll('[aria-label="Side panels"] button[aria-pressed="true"]')) t.click();
	});
});
after(async () => {
	await app?.stop();
	await crossref.close();
});

test('numbered citations become markers; look-alikes and body-size digits do not', async () => {
	await waitFor(async () => (await pageMarkers()).length >= 5, { what: 'citation markers', timeout: 20000 });
	assert.deepEqual((await pageMarkers()).sort(), [
		['1,2', '1,2'],
		['[1, 4]', '1,4'],
		['[12]', '12'],
		['[2,7-9]', '2,7,8,9'],
		['[3–5]', '3,4,5']
	]);
});

test('markup-like text gives one concept mark and no image; a marker in a concept-marked line still opens', async () => {
	await waitFor(() => b().execute(() => !!document.querySelector('mark.lumora-mark[data-slug="attention"]')), {
		what: 'the concept mark'
	});
	const state = await b().execute(() => ({
		attention: document.querySelectorAll('mark.lumora-mark[data-slug="attention"]').length,
		images: document.querySelectorAll('.textLayer img').length,
		pwned: window.__pwned ?? null,
		// the concept mark and the citation marker share one text item
		together: [...document.querySelectorAll('mark.lumora-mark[data-slug="sequence-models"]')].some((m) =>
			m.parentElement.querySelector('.cite-mark[data-cite-keys="12"]')
		)
	}));
	assert.deepEqual(state, { attention: 1, images: 0, pwned: null, together: true });
	await clickMarker('12');
	await waitFor(async () => (await popover())?.text.includes('Sequence Models for Long Inputs'), {
		what: 'the record by DOI'
	});
	const shown = await popover();
	for (const part of [
		'[12]',
		'Journal of Fixture Studies',
		'2019',
		'Nadia Okafor, Pablo Reyes',
		'We read long inputs in one pass.'
	])
		assert.ok(shown.text.includes(part), `${part} in ${shown.text}`);
	await settle(400); // past the popover's entrance
	await app.screenshot('reader-citation-popover.png');
	await b().keys('Escape');
	await waitFor(async () => (await popover()) === null, { what: 'the popover closed' });
});

test('a range shows three references: one found by its text, shown as text; the others as written', async () => {
	await clickMarker('3,4,5');
	await waitFor(async () => (await popover())?.text.includes('Folding Tables of Numbers'), {
		what: 'the searched record'
	});
	const shown = await popover();
	assert.equal(shown.images, 0);
	assert.ok(shown.text.includes('<img src=x'), shown.text);
	assert.ok(shown.text.includes('A survey of input lengths'), shown.text);
	assert.equal(await b().execute(() => window.__pwnedTitle ?? null), null);
	const searches = requests.length;
	// "Open in browser" of the first entry goes through the shell to the record's DOI link.
	await b().execute(() =>
		[...document.querySelectorAll('[aria-label="Citation reference"] button')]
			.find((x) => x.textContent.trim() === 'Open in browser')
			.click()
	);
	await waitFor(() => existsSync(app.dirs.openLog), { what: 'the shell open' });
	assert.ok(readFileSync(app.dirs.openLog, 'utf8').includes(`${RESOLVER}/10.5555%2Fcite.fixture.3`));
	// Opening the same citation again asks nothing new.
	await b().keys('Escape');
	await clickMarker('3,4,5');
	await waitFor(async () => (await popover())?.text.includes('Folding Tables of Numbers'), {
		what: 'the cached record'
	});
	assert.equal(requests.length, searches);
	await settle(400);
	await app.screenshot('reader-citation-range.png');
	await b().keys('Escape');
});

test('adding a concept from a selection stores it and marks it in the text', async () => {
	await selectText(b(), 1, 'Recurrent baselines');
	await waitFor(() => b().execute(() => !!document.querySelector('[aria-label="Selection actions"]')), {
		what: 'the selection actions'
	});
	await b().execute(() =>
		[...document.querySelectorAll('[aria-label="Selection actions"] button')]
			.find((x) => x.textContent.trim() === 'Add concept')
			.click()
	);
	const term = await b().$('input[placeholder="e.g. Layer normalization"]');
	await term.waitForExist({ timeout: 5000 });
	assert.equal(await term.getValue(), 'Recurrent baselines');
	await (await b().$('input[placeholder="One sentence summary"]')).setValue('Models that read one step at a time.');
	await (await b().$('textarea[placeholder="2–4 sentence explanation"]')).setValue('They keep a state between steps.');
	await app.screenshot('reader-add-concept.png');
	await b().execute(() =>
		[...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Add to concepts').click()
	);
	await waitFor(
		async () =>
			(await q(`select term from concept where paper_id = ? and term = ?`, [first, 'Recurrent baselines'])).length ===
			1,
		{ what: 'the stored concept' }
	);
	await waitFor(
		() => b().execute(() => document.body.textContent.includes('Added "Recurrent baselines" to concepts')),
		{ what: 'the toast' }
	);
	await waitFor(
		() =>
			b().execute(() =>
				[...document.querySelectorAll('mark.lumora-mark')].some((m) => m.textContent === 'Recurrent baselines')
			),
		{ what: 'the new mark' }
	);
	// The rest of the app follows without a reload of the window: the library card counts the new concept.
	await b().execute(() => document.querySelector('a.nav-item[href="/app/library"]').click());
	const card = (id) =>
		b().execute(
			(id) => document.querySelector(`[data-paper-id="${id}"] .stats`)?.textContent.replace(/\s+/g, ' ').trim() ?? null,
			id
		);
	await waitFor(async () => (await card(first))?.includes('3 concepts'), {
		what: 'the card counting three concepts',
		timeout: 5000
	}).catch(async (err) => {
		throw new Error(`${err.message}: ${await card(first)}`);
	});
});

test('a term selected across a line break is offered as "Open concept"', async () => {
	// The last word of the first body line and the first of the next make the term.
	await exec(
		`insert into concept (id, paper_id, slug, term, short, long, importance) values (?, ?, ?, ?, 's', 'l', 'core')`,
		[`${first}-noted-earlier`, first, 'noted-earlier', 'Noted. Earlier']
	);
	await openReader(app, first, { pages: 2 });
	const text = await b().execute(() => {
		// Citation markers and concept marks split the spans: look for the text nodes themselves.
		const layer = document.querySelector('.pdf-page-wrap[data-page="1"] .textLayer');
		const walker = document.createTreeWalker(layer, NodeFilter.SHOW_TEXT);
		let a = null;
		let z = null;
		for (let n = walker.nextNode(); n; n = walker.nextNode()) {
			if (!a && n.data.trimEnd().endsWith('noted.')) a = n;
			else if (a && !z && n.data.startsWith('Earlier')) z = n;
		}
		if (!a || !z) return null;
		a.parentElement.scrollIntoView({ block: 'center' });
		const range = document.createRange();
		range.setStart(a, a.data.trimEnd().length - 'noted.'.length);
		range.setEnd(z, 'Earlier'.length);
		const sel = document.getSelection();
		sel.removeAllRanges();
		sel.addRange(range);
		document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
		return sel.toString();
	});
	assert.ok(text && /^noted\.\s+Earlier$/.test(text) && text !== 'noted. Earlier', JSON.stringify(text));
	await waitFor(() => b().execute(() => !!document.querySelector('[aria-label="Selection actions"]')), {
		what: 'the selection actions'
	});
	const actions = await b().execute(() =>
		[...document.querySelectorAll('[aria-label="Selection actions"] button')].map((x) => x.textContent.trim())
	);
	assert.equal(actions[0], 'Open concept', String(actions));
	await b().execute(() =>
		[...document.querySelectorAll('[aria-label="Selection actions"] button')]
			.find((x) => x.textContent.trim() === 'Open concept')
			.click()
	);
	await waitFor(
		() => b().execute(() => document.querySelector('#concept-modal-title')?.textContent === 'Noted. Earlier'),
		{
			what: 'the concept dialog'
		}
	);
	await b().keys('Escape');
});

test('switching papers in one reader shows the new paper’s references only', async () => {
	await openReader(app, second, { pages: 2 });
	// back to the first through its tab, then to the second through its tab: the reader stays mounted
	const tab = (title) =>
		b().execute((title) => {
			const t = [...document.querySelectorAll('[role="tablist"][aria-label="Open papers"] .label')].find(
				(x) => x.textContent.trim() === title
			);
			t?.click();
			return !!t;
		}, title);
	assert.ok(await tab('Marked Citations in Running Text'));
	await waitFor(async () => (await pageMarkers()).length >= 5, { what: 'the first paper’s markers' });
	assert.ok(await tab('A Second Paper on Margins'));
	await waitFor(async () => JSON.stringify(await pageMarkers()) === JSON.stringify([['[1]', '1']]), {
		what: 'the second paper’s marker',
		timeout: 20000
	});
	await clickMarker('1');
	await waitFor(async () => (await popover())?.text.includes(SECOND_REFERENCE), {
		what: 'the second paper’s reference'
	});
	assert.ok(!(await popover()).text.includes('Lindqvist'));
	await settle(400);
	await app.screenshot('reader-citation-switch.png');
	await b().keys('Escape');
});
