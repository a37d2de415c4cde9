// @vitest-environment node
// Finding captions and crop boxes from text positions alone, on hand-made lines and items.
import { describe, expect, it } from 'vitest';
import {
	buildTextLines,
	cleanContinuation,
	cropFor,
	cropRaster,
	findCaptions,
	matchCaption,
	type CaptionMatch,
	type TextLine
} from '$lib/assistant/glance/captions';

const W = 612;
const H = 792;

const line = (text: string, x: number, y: number, w = text.length * 4.5, h = 9): TextLine => ({ text, x, y, w, h });
const item = (str: string, x: number, y: number, width = str.length * 5, height = 10) => ({
	str,
	transform: [height, 0, 0, height, x, y],
	width,
	height
});
const BODY = 'Readers of research papers keep a library of files whose names say little about them.';

describe('a caption line', () => {
	it.each<[string, { kind: string; num: string } | null]>([
		['Figure 1: Overview of the model architecture used in all experiments', { kind: 'figure', num: '1' }],
		['Fig. 2a. Loss curves for the three runs of every model size', { kind: 'figure', num: '2a' }],
		['FIG 3 — Attention maps of the last layer', { kind: 'figure', num: '3' }],
		['Fig.12: Ablations over the learning rate', { kind: 'figure', num: '12' }],
		['Figure 4.1 | Error per epoch', { kind: 'figure', num: '4.1' }],
		['Table 1 Results on the held-out set', { kind: 'table', num: '1' }],
		['Tab. 7: Hyperparameters', { kind: 'table', num: '7' }],
		['Scheme 4. Synthesis of the compound', { kind: 'figure', num: '4' }],
		['Chart 2 – Yearly totals', { kind: 'figure', num: '2' }],
		['Table\u00a03:\u2009Timings', { kind: 'table', num: '3' }],
		['Figures 5 and 6 show attention weights', null],
		['In Figure 3 we plot the loss', null],
		['Tablet 5 was used', null]
	])('%s', (text, want) => {
		const got = matchCaption(text);
		expect(got && { kind: got.kind, num: got.num }).toEqual(want);
	});

	it('gives the text after the number and its separators', () => {
		expect(matchCaption('Figure 1: Overview of the model')?.rest).toBe('Overview of the model');
		expect(matchCaption('Fig. 2a. Loss curves')?.rest).toBe('Loss curves');
	});
});

describe('captions on a page', () => {
	const found = (lines: TextLine[]) =>
		findCaptions(lines).map((c) => ({ kind: c.kind, num: c.num, caption: c.caption }));

	it.each<[string, string, string | null]>([
		[
			'a figure with its text',
			'Figure 1: Overview of the model architecture used in all experiments',
			'Overview of the model architecture used in all experiments'
		],
		[
			'a sub-figure number',
			'Fig. 2a. Loss curves for the three runs of every model size',
			'Loss curves for the three runs of every model size'
		],
		['a supplementary table', 'Table S1 Extra results on the held-out set of the benchmark', null],
		['a supplementary figure', 'Figure S3: Extra loss curves for every one of the models', null],
		['a body-text reference', 'Figure 3 shows the results of all the runs we made this year', null],
		['a body-text reference to a table', 'Table 2 summarizes the results of all the runs we made', null],
		['a bare caption without text', 'Figure 4.', null],
		['a caption under 25 letters', 'Figure 5: Loss per epoch, 1-10', null]
	])('%s', (_, text, caption) => {
		const got = found([line(text, 72, 400)]);
		expect(got.map((c) => c.caption)).toEqual(caption === null ? [] : [caption]);
	});

	it('gathers wrapped lines, skipping short and far ones, and stops past the line window', () => {
		const got = found([
			line('Figure 4: The first line of a long caption', 72, 400),
			line('that goes on here on its second line', 74, 389),
			line('x', 72, 378), // too short
			line('a line of the other column far away', 320, 378),
			line('and ends on the third line of text.', 72, 370),
			line('Body text far below the caption is never part of it.', 72, 320)
		]);
		expect(got).toEqual([
			{
				kind: 'figure',
				num: '4',
				caption:
					'The first line of a long caption that goes on here on its second line and ends on the third line of text.'
			}
		]);
	});

	it('stops at the next caption, one or two numbers higher, but not at one further away', () => {
		const lines = (next: string) => [
			line('Figure 4: Loss of the small model over all of training', 72, 400),
			line(`${next}: Loss of the large model over training`, 72, 389)
		];
		expect(found(lines('Figure 5')).map((c) => c.num)).toEqual(['4', '5']);
		expect(found(lines('Figure 6'))[0].caption).toBe('Loss of the small model over all of training');
		expect(found(lines('Figure 7'))[0].caption).toBe(
			'Loss of the small model over all of training Figure 7: Loss of the large model over training'
		);
	});

	it('takes publisher boilerplate out of continuation lines', () => {
		expect(cleanContinuation('of the network. This article is licensed under a licence. More text')).toBe(
			'of the network. More text'
		);
		expect(cleanContinuation('Published on 02 May 2023. Downloaded on 5/6/2024 10:12:01 AM. the curves')).toBe(
			'the curves'
		);
	});

	it('stops after eight lines', () => {
		const lines = [line('Figure 1: A caption that goes on and on for ever', 72, 400)];
		for (let i = 1; i <= 10; i++) lines.push(line(`continuation line number ${i} of it`, 72, 400 - 11 * i));
		expect(findCaptions(lines)[0].lines).toHaveLength(8);
	});
});

describe('text lines from items', () => {
	it('joins items on one baseline within the gap, in x order, with single spaces', () => {
		const lines = buildTextLines([
			item('world', 60, 500, 25),
			item('Hello', 30, 500.5, 25),
			item(' again', 85, 499, 30),
			item('far away', 300, 500, 40),
			item('next line', 30, 480, 45),
			item('', 10, 10)
		]);
		expect(lines.map((l) => [l.text, l.x, l.y, l.w])).toEqual([
			['Hello world again', 30, 500.5, 85],
			['far away', 300, 500, 40],
			['next line', 30, 480, 45]
		]);
	});

	it('uses 12 for a missing height and 0 for a missing width', () => {
		const [l] = buildTextLines([{ str: 'x', transform: [1, 0, 0, 1, 5, 6] }]);
		expect(l).toEqual({ text: 'x', x: 5, y: 6, w: 0, h: 12 });
	});
});

// The grouping as first written, one scan over all lines per item: the lines the grouping must give.
function referenceLines(items: ReturnType<typeof item>[]) {
	type P = { text: string; x: number; y: number; w: number; h: number };
	const lines: P[][] = [];
	for (const it of items) {
		if (it.str === '') continue;
		const p: P = { text: it.str, x: it.transform[4], y: it.transform[5], w: it.width, h: it.height };
		const gap = Math.max(0.8 * p.h, 14);
		const home = lines.find(
			(l) =>
				Math.abs(l[0].y - p.y) <= 2 &&
				l.some((o) => Math.max(0, Math.max(p.x, o.x) - Math.min(p.x + p.w, o.x + o.w)) <= gap)
		);
		if (home) home.push(p);
		else lines.push([p]);
	}
	return lines.map((parts) => {
		const sorted = [...parts].sort((a, b) => a.x - b.x);
		let text = '';
		for (const q of sorted) {
			if (text !== '' && !text.endsWith(' ') && !q.text.startsWith(' ')) text += ' ';
			text += q.text;
		}
		const right = Math.max(...sorted.map((q) => q.x + q.w));
		return { text, x: sorted[0].x, y: sorted[0].y, w: right - sorted[0].x, h: Math.max(...sorted.map((q) => q.h)) };
	});
}

describe('text lines on crowded pages', () => {
	// A small fixed generator, so a failure can be replayed.
	const random = (seed: number) => () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;

	it.each([1, 2, 3, 4, 5])('gives the lines of a full scan on scattered items (seed %i)', (seed) => {
		const r = random(seed);
		const items = Array.from({ length: 600 }, (_, i) =>
			item(`w${i}`, Math.round(r() * 500), Math.round(r() * 60) / 4 + 400, 5 + Math.round(r() * 40), 6 + r() * 10)
		);
		expect(buildTextLines(items)).toEqual(referenceLines(items));
	});

	it('keeps an item out of a line whose first item is more than 2 units away, though a later one is near', () => {
		const items = [item('a', 10, 100), item('b', 20, 101.9), item('c', 30, 103.5), item('d', 35, 98.1)];
		expect(buildTextLines(items)).toEqual(referenceLines(items));
		expect(buildTextLines(items).map((l) => l.text)).toEqual(['a b d', 'c']);
	});

	it('builds a page of 40,000 items on their own baselines, and 40,000 items on 200 lines', () => {
		const own = Array.from({ length: 40_000 }, (_, i) => item('x', 10, i * 3));
		expect(buildTextLines(own)).toHaveLength(40_000);
		const rows = Array.from({ length: 40_000 }, (_, i) => item('ab', (i % 200) * 12, Math.floor(i / 200) * 15));
		const lines = buildTextLines(rows);
		expect(lines).toHaveLength(200);
		expect(lines[0]).toMatchObject({ x: 0, y: 0, w: 199 * 12 + 10 });
	});
});

describe('the crop beside a caption', () => {
	const caption = (over: Partial<CaptionMatch>): CaptionMatch => {
		const c: CaptionMatch = {
			kind: 'figure',
			num: '1',
			caption: 'A caption',
			captionX: 100,
			captionY: 400,
			captionW: 300,
			captionH: 9,
			lines: [],
			...over
		};
		c.lines = [line('Figure 1: A caption', c.captionX, c.captionY, c.captionW, c.captionH)];
		return c;
	};

	it('puts a figure above its caption, up to 6 below the nearest body line above', () => {
		const c = caption({});
		const crop = cropFor(
			c,
			[...c.lines, line(BODY, 72, 700, 468), line(BODY, 72, 650, 468), line(BODY, 72, 380, 468)],
			W,
			H
		);
		expect(crop).toMatchObject({ ok: true, figTop: 644, figBottom: 409 });
		expect(crop.box).toEqual({ pageWidth: W, pageHeight: H, left: 88, top: H - 644, width: 324, height: 235 });
	});

	it('reaches 0.6 of the page above a figure when no body line is that close', () => {
		const c = caption({ captionY: 100 });
		const crop = cropFor(c, [...c.lines, line(BODY, 72, 100 + 0.6 * H + 5, 468)], W, H);
		expect(crop.figTop).toBeCloseTo(100 + 0.6 * H);
	});

	it('ignores body lines outside the column and lines too short to be running text', () => {
		const c = caption({ captionY: 100 });
		const crop = cropFor(c, [...c.lines, line(BODY, 450, 400, 150), line('Short words here', 100, 400, 300)], W, H);
		expect(crop.figTop).toBeCloseTo(100 + 0.6 * H);
	});

	it('puts a table below its caption, down to 12 above the nearest body line below', () => {
		const c = caption({ kind: 'table' });
		const crop = cropFor(
			c,
			[...c.lines, line(BODY, 72, 700, 468), line(BODY, 72, 250, 468), line(BODY, 72, 200, 468)],
			W,
			H
		);
		expect(crop).toMatchObject({ ok: true, figTop: 400, figBottom: 262 });
		expect(crop.box.height).toBe(138);
	});

	it("does not count a table caption's own wrapped lines as body text below it", () => {
		const lines = [
			line('Table 1: Results of the three reading strategies on the fixture collection', 72, 600, 440),
			line('each one took per paper and the share of figures found, averaged over five runs.', 72, 588, 430),
			line('Strategy', 90, 560, 40),
			line(BODY, 72, 470, 468)
		];
		const [c] = findCaptions(lines);
		expect(c.caption).toContain('averaged over five runs.');
		expect(cropFor(c, lines, W, H)).toMatchObject({ ok: true, figTop: 600, figBottom: 482 });
	});

	it('makes a caption wider than 0.7 of the page a full-width crop, where every line counts', () => {
		const c = caption({ captionX: 60, captionW: 0.71 * W });
		const crop = cropFor(c, [...c.lines, line(BODY, 250, 600, 350)], W, H);
		expect(crop.box.left).toBe(0);
		expect(crop.box.width).toBe(W);
		expect(crop.figTop).toBe(594);
	});

	it.each<[string, Partial<CaptionMatch>, TextLine[]]>([
		['too narrow', { captionX: 300, captionW: 30 }, []],
		['too low', {}, [line(BODY, 72, 450, 468)]],
		['too low for a table', { kind: 'table' }, [line(BODY, 72, 360, 468)]]
	])('rejects a crop %s', (_, over, extra) => {
		const c = caption(over);
		expect(cropFor(c, [...c.lines, ...extra], W, H)).toMatchObject({ ok: false, reason: 'too small' });
	});

	it('renders 720 px wide and at most 1400 px high', () => {
		expect(cropRaster({ pageWidth: W, pageHeight: H, left: 88, top: 148, width: 324, height: 235 })).toEqual({
			scale: 720 / 324,
			x: 196,
			y: 329,
			width: 720,
			height: 522
		});
		expect(cropRaster({ pageWidth: W, pageHeight: H, left: 70, top: 100, width: 80, height: 500 }).height).toBe(1400);
	});
});
