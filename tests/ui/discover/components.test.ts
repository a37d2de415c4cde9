// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { startCrossref } from '../../fakes/crossref.mjs';
import { startOpenAlex, work as oaWork } from '../../fakes/openalex.mjs';
import DiscoverPage from '$lib/discover/DiscoverPage.svelte';
import CitationNetworkOverlay from '$lib/discover/CitationNetworkOverlay.svelte';
import { createLimiter } from '$lib/discover/services';

let crossref: Awaited<ReturnType<typeof startCrossref>>;
let openalex: Awaited<ReturnType<typeof startOpenAlex>>;
const services = () => ({
	crossrefApiBaseUrl: crossref.url,
	openAlexApiBaseUrl: openalex.url,
	doiResolverBaseUrl: 'https://doi.org',
	crossrefSearchSiteUrl: 'https://search.test',
	contactEmail: 'team@lumora.example',
	openAlexLimit: createLimiter(4)
});

const crWork = (i: number, extra: Record<string, unknown> = {}) => ({
	type: 'journal-article',
	DOI: `10.5555/w${i}`,
	title: [`Result ${i}`],
	author: Array.from({ length: 5 }, (_, k) => ({ given: 'A', family: `Name${k}` })),
	'container-title': ['Journal'],
	issued: { 'date-parts': [[2021]] },
	'is-referenced-by-count': i === 1 ? 1 : 1234,
	abstract: `<jats:p>Abstract ${i}</jats:p>`,
	...extra
});

beforeAll(async () => {
	crossref = await startCrossref();
	openalex = await startOpenAlex();
	// jsdom has no modal dialogs.
	HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
		this.setAttribute('open', '');
	};
	HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
		this.removeAttribute('open');
	};
	Element.prototype.scrollIntoView ??= () => {};
	globalThis.ResizeObserver ??= class {
		observe() {}
		unobserve() {}
		disconnect() {}
	} as unknown as typeof ResizeObserver;
});
afterAll(async () => {
	await crossref.close();
	await openalex.close();
});
beforeEach(() => {
	crossref.reset();
	openalex.reset();
	crossref.state.works = Array.from({ length: 30 }, (_, i) => crWork(i + 1));
	openalex.state.works = [];
});
afterEach(() => cleanup());

async function searchFor(ui: { getByLabelText: (text: string) => HTMLElement }, q: string) {
	const box = ui.getByLabelText('Search papers') as HTMLInputElement;
	await fireEvent.input(box, { target: { value: q } });
	await fireEvent.keyDown(box, { key: 'Enter' });
}

describe('the discovery page', () => {
	it('searches, shows ranked cards and pages on with ranks 11 to 20', async () => {
		const ui = render(DiscoverPage, { props: { services: services() } });
		expect((ui.getByRole('button', { name: 'Search' }) as HTMLButtonElement).disabled).toBe(true);
		await searchFor(ui, 'results');
		await waitFor(() => expect(document.querySelectorAll('.card')).toHaveLength(10));
		const first = document.querySelector('.card')!;
		expect(first.querySelector('.rank')?.textContent).toBe('1');
		expect(first.querySelector('.meta')?.textContent).toBe('Journal · 2021 · 1 cite');
		expect(first.querySelector('.authors')?.textContent).toBe('A Name0, A Name1, A Name2 … (+2 more)');
		expect(first.querySelector('.dc-tag')?.textContent).toBe('Open DOI');
		expect(first.querySelector('.url')?.textContent).toBe('https://doi.org/10.5555%2Fw1');
		await fireEvent.click(ui.getByRole('button', { name: 'Next' }));
		await waitFor(() => expect(document.querySelector('.rank')?.textContent).toBe('11'));
		expect([...document.querySelectorAll('.rank')].at(-1)?.textContent).toBe('20');
		expect(ui.getByText('Page').textContent).toBe('Page 2');
		expect(crossref.log.map((r: { query: string }) => new URLSearchParams(r.query).get('offset'))).toEqual(['0', '10']);
	});

	it('shows the service error in place of the results and keeps the selection', async () => {
		const ui = render(DiscoverPage, { props: { services: services() } });
		await searchFor(ui, 'results');
		await waitFor(() => expect(document.querySelectorAll('.card')).toHaveLength(10));
		await fireEvent.click(document.querySelector('.card .pick')!);
		crossref.script('/works?', { status: 429 });
		await searchFor(ui, 'other');
		await waitFor(() =>
			expect(ui.getByRole('alert').textContent).toBe('CrossRef is rate-limiting right now. Try again in a few seconds.')
		);
		expect(document.querySelector('.selection-bar')?.textContent).toContain('1 paper selected');
	});

	it('works without DOI or URL share the search site as id and are all listed', async () => {
		crossref.state.works = [1, 2, 3].map((i) => crWork(i, { DOI: undefined }));
		const ui = render(DiscoverPage, { props: { services: services() } });
		await searchFor(ui, 'no ids');
		await waitFor(() => expect(document.querySelectorAll('.card')).toHaveLength(3));
		expect([...document.querySelectorAll('.card .url')].map((u) => u.textContent)).toEqual(
			Array(3).fill('https://search.test')
		);
		expect([...document.querySelectorAll('.card .dc-tag')].map((u) => u.textContent)).toEqual(Array(3).fill('Details'));
	});

	it('"No results." when the service finds nothing', async () => {
		crossref.state.works = [];
		const ui = render(DiscoverPage, { props: { services: services() } });
		await searchFor(ui, 'nothing at all');
		await waitFor(() => ui.getByText('No results.'));
		ui.getByText('Try a longer phrase from the title, or include an author name.');
		expect(document.querySelector('.pager')).toBeNull();
	});

	it('selects across searches, opens details and opens links only through the given opener', async () => {
		const opened: string[] = [];
		const ui = render(DiscoverPage, {
			props: { services: services(), openExternal: (u: string) => void opened.push(u) }
		});
		await searchFor(ui, 'results');
		await waitFor(() => expect(document.querySelectorAll('.card')).toHaveLength(10));
		const pick = document.querySelectorAll('.card .pick')[1] as HTMLButtonElement;
		expect(pick.title).toBe('Select for network');
		await fireEvent.click(pick);
		expect(pick.getAttribute('aria-pressed')).toBe('true');
		expect(pick.title).toBe('Remove from network seeds');
		crossref.state.works = [crWork(99, { title: ['Another'] })];
		await searchFor(ui, 'another');
		await waitFor(() => expect(document.querySelectorAll('.card')).toHaveLength(1));
		await fireEvent.click(document.querySelector('.card .pick')!);
		expect(document.querySelector('.selection-bar')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			'2 papers selected Clear Build network'
		);
		await fireEvent.click(ui.getByTitle('View details'));
		const dialog = document.querySelector('dialog.details')!;
		expect(dialog.hasAttribute('open')).toBe(true);
		expect(dialog.querySelector('h2')?.textContent).toBe('Another');
		expect(dialog.querySelector('.abstract')?.textContent).toBe('Abstract 99');
		await fireEvent.click(ui.getByText('Open DOI in browser'));
		expect(opened).toEqual(['https://doi.org/10.5555%2Fw99']);
		await fireEvent.click(dialog.querySelector('button.close')!);
		expect(dialog.hasAttribute('open')).toBe(false);
		await fireEvent.click(ui.getByText('Clear'));
		expect(document.querySelector('.selection-bar')).toBeNull();
	});

	it('a blank submission clears the page without a request', async () => {
		const ui = render(DiscoverPage, { props: { services: services() } });
		await searchFor(ui, 'results');
		await waitFor(() => expect(document.querySelectorAll('.card')).toHaveLength(10));
		await searchFor(ui, '   ');
		await waitFor(() => expect(document.querySelectorAll('.card')).toHaveLength(0));
		expect(crossref.log).toHaveLength(1);
		expect(document.querySelector('.pager')).toBeNull();
	});
});

describe('the network view', () => {
	const seed = { doi: '10.5555/w1', title: 'Seed paper' };
	function corpus(citers: number) {
		openalex.state.works = [
			oaWork(1, { title: 'Seed paper', references: [2] }),
			oaWork(2, { title: 'A referenced work with a title longer than thirty-six', cited_by_count: 2000 }),
			...Array.from({ length: citers }, (_, i) => oaWork(100 + i, { references: [1], cited_by_count: i }))
		];
	}

	it('shows the graph, the hidden count and the list', async () => {
		corpus(75);
		const ui = render(CitationNetworkOverlay, {
			props: { seeds: [seed], selectionCount: 1, openExternal: () => {}, onClose: () => {}, services: services() }
		});
		ui.getByText('Building the network from OpenAlex…');
		await waitFor(() => expect(document.querySelectorAll('g.node')).toHaveLength(31));
		// 50 citers asked + 1 reference; 30 shown.
		ui.getByText('Show more (21 hidden)');
		expect(document.querySelector('.titles p')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			'Papers connected to your 1 seed — node size reflects how many seeds each links to.'
		);
		const labels = [...document.querySelectorAll('g.node text')].map((t) => t.textContent);
		expect(labels).toEqual(['Seed paper']);
		await fireEvent.click(ui.getByRole('button', { name: /List/ }));
		const rows = document.querySelectorAll('.row');
		expect(rows).toHaveLength(30);
		expect(rows[0].querySelector('.row-title')?.textContent).toBe('Work 174');
		expect(rows[0].querySelector('.links')?.getAttribute('title')).toBe('Connected to 1 of your seeds');
	});

	it('"Show more" rebuilds with a cap of 60', async () => {
		corpus(75);
		const ui = render(CitationNetworkOverlay, {
			props: { seeds: [seed], selectionCount: 1, openExternal: () => {}, onClose: () => {}, services: services() }
		});
		await waitFor(() => ui.getByText('Show more (21 hidden)'));
		await fireEvent.click(ui.getByText('Show more (21 hidden)'));
		await waitFor(() => expect(document.querySelectorAll('g.node')).toHaveLength(52));
		expect(ui.queryByText(/Show more/)).toBeNull();
	});

	it('with every seed unresolved: the message and no view switch', async () => {
		const ui = render(CitationNetworkOverlay, {
			props: {
				seeds: [seed, { doi: null, title: 'Unknown' }],
				selectionCount: 2,
				openExternal: () => {},
				onClose: () => {},
				services: services()
			}
		});
		await waitFor(() => ui.getByText('No network could be built.'));
		ui.getByText('None of your seeds resolved in OpenAlex. Try different or more-cited papers.');
		expect(ui.queryByRole('group', { name: 'Network view' })).toBeNull();
		expect(document.querySelector('.titles p')?.textContent?.replace(/\s+/g, ' ')).toContain('your 2 seeds');
	});

	it('seeds without neighbours: the graph shows them, the list says none were found; a lost seed is announced', async () => {
		openalex.state.works = [oaWork(1, { title: 'Seed paper' })];
		const ui = render(CitationNetworkOverlay, {
			props: {
				seeds: [seed, { doi: null, title: 'Unknown' }],
				selectionCount: 2,
				openExternal: () => {},
				onClose: () => {},
				services: services()
			}
		});
		await waitFor(() => expect(document.querySelectorAll('g.node')).toHaveLength(1));
		expect(document.querySelector('.warning')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			"Couldn't resolve 1 seed in OpenAlex — they're excluded from the network."
		);
		await fireEvent.click(ui.getByRole('button', { name: /List/ }));
		ui.getByText('No connected papers found.');
	});

	it('a node selected by keyboard opens its popover; details and expand work from there', async () => {
		corpus(3);
		openalex.state.works.push(oaWork(500, { references: [100], cited_by_count: 7 }));
		const opened: string[] = [];
		const ui = render(CitationNetworkOverlay, {
			props: {
				seeds: [seed],
				selectionCount: 1,
				openExternal: (u: string) => void opened.push(u),
				onClose: () => {},
				services: services()
			}
		});
		await waitFor(() => expect(document.querySelectorAll('g.node')).toHaveLength(5));
		const target = document.querySelector('g.node[aria-label="Work 100"]')!;
		await fireEvent.keyDown(target, { key: 'Enter' });
		const pop = document.querySelector('.popover')!;
		expect(pop.querySelector('.dc-pill')?.textContent).toBe('Cites seeds');
		await fireEvent.click(ui.getByTitle("Pull this paper's references and citers into the graph"));
		await waitFor(() => expect(document.querySelectorAll('g.node')).toHaveLength(6));
		expect(document.querySelector('g.node[aria-label="Work 500"]')).not.toBeNull();
		await fireEvent.click(ui.getByText('View details'));
		const dialog = document.querySelector('dialog.details')!;
		expect(dialog.querySelector('.dc-pill')?.textContent).toBe('Cites seeds');
		await fireEvent.click(ui.getByText('Open in browser'));
		expect(opened).toEqual(['https://doi.org/10.5555%2Fw100']);
	});

	it('the close button calls onClose', async () => {
		const onClose = vi.fn();
		const ui = render(CitationNetworkOverlay, {
			props: { seeds: [], selectionCount: 0, openExternal: () => {}, onClose, services: services() }
		});
		await fireEvent.click(ui.getAllByLabelText('Close')[0]);
		expect(onClose).toHaveBeenCalledOnce();
	});
});
