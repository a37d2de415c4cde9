// Writes the built-in sample paper, ui/static/papers/attention-is-all-you-need.pdf, from the text in
// content.mjs. Figures are vector drawings. The output is deterministic, so regenerating an unchanged
// text gives the same bytes.  Run: npm run sample-pdf
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PDFDocument, StandardFonts, degrees, rgb } from 'pdf-lib';
import { wrap } from '../wrap-text.mjs';
import {
	ABSTRACT_HEAD,
	ABSTRACT_TAIL,
	ATTENTION_SENTENCE,
	AUTHORS,
	BLOCKS,
	HEADS_BLEU,
	TABLES,
	TITLE
} from './content.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const OUT = join(root, 'ui', 'static', 'papers', 'attention-is-all-you-need.pdf');
const EXPECTED_PAGES = 15;

const PAGE_W = 612;
const PAGE_H = 792;
const LEFT = 108;
const WIDTH = 396;
const TOP = PAGE_H - 72;
const BOTTOM = 72;

const BODY = 10.5;
const LEAD = 13.6;
const PARA_GAP = 5;

const BLACK = rgb(0, 0, 0);
const GREY = rgb(0.45, 0.45, 0.45);
const COLORS = {
	attention: rgb(0.99, 0.86, 0.7),
	norm: rgb(0.95, 0.95, 0.72),
	ffn: rgb(0.75, 0.87, 0.97),
	embed: rgb(0.98, 0.8, 0.8),
	linear: rgb(0.86, 0.82, 0.96),
	softmax: rgb(0.8, 0.93, 0.8),
	group: rgb(0.95, 0.95, 0.95),
	blue: rgb(0.12, 0.35, 0.7),
	red: rgb(0.8, 0.2, 0.15),
	green: rgb(0.15, 0.55, 0.25),
	orange: rgb(0.9, 0.55, 0.1)
};

const doc = await PDFDocument.create();
const fonts = {
	'Times-Roman': await doc.embedFont(StandardFonts.TimesRoman),
	'Times-Bold': await doc.embedFont(StandardFonts.TimesRomanBold),
	'Times-Italic': await doc.embedFont(StandardFonts.TimesRomanItalic),
	Helvetica: await doc.embedFont(StandardFonts.Helvetica),
	'Helvetica-Bold': await doc.embedFont(StandardFonts.HelveticaBold),
	Symbol: await doc.embedFont(StandardFonts.Symbol)
};
const F = (name) => fonts[name];

// ---------------------------------------------------------------- page flow

let page = null;
let y = 0;
let pageNo = 0;

function newPage() {
	page = doc.addPage([PAGE_W, PAGE_H]);
	pageNo += 1;
	y = TOP;
	const label = String(pageNo);
	const f = F('Times-Roman');
	page.drawText(label, { x: PAGE_W / 2 - f.widthOfTextAtSize(label, 10) / 2, y: 40, size: 10, font: f });
}

function ensure(space) {
	if (y - space < BOTTOM) newPage();
}

function paragraph(
	text,
	{ font = 'Times-Roman', size = BODY, lead = LEAD, indent = 0, width = WIDTH, center = false } = {}
) {
	const f = F(font);
	for (const line of wrap(text, f, size, width)) {
		ensure(lead);
		y -= lead;
		const x = center ? LEFT + (WIDTH - f.widthOfTextAtSize(line, size)) / 2 : LEFT + indent;
		page.drawText(line, { x, y, size, font: f });
	}
}

function heading(text, size, before, after) {
	ensure(before + size + after + 3 * LEAD); // keep a heading with the first lines below it
	y -= before + size;
	page.drawText(text, { x: LEFT, y, size, font: F('Times-Bold') });
	y -= after;
}

function equation(runs, number) {
	const size = BODY + 0.5;
	const parts = runs.map(([font, text, pos]) => {
		const s = pos ? size * 0.7 : size;
		return { font: F(font), text, s, dy: pos === 'sup' ? size * 0.38 : pos === 'sub' ? -size * 0.22 : 0 };
	});
	const width = parts.reduce((w, p) => w + p.font.widthOfTextAtSize(p.text, p.s), 0);
	ensure(size + 16);
	y -= size + 8;
	let x = LEFT + (WIDTH - width) / 2;
	for (const p of parts) {
		page.drawText(p.text, { x, y: y + p.dy, size: p.s, font: p.font });
		x += p.font.widthOfTextAtSize(p.text, p.s);
	}
	if (number) {
		const f = F('Times-Roman');
		page.drawText(number, { x: LEFT + WIDTH - f.widthOfTextAtSize(number, size), y, size, font: f });
	}
	y -= 8;
}

function caption(text) {
	const f = F('Times-Roman');
	const size = 9.5;
	const lines = wrap(text, f, size, WIDTH);
	for (const line of lines) {
		y -= 11.5;
		const x = lines.length === 1 ? LEFT + (WIDTH - f.widthOfTextAtSize(line, size)) / 2 : LEFT;
		page.drawText(line, { x, y, size, font: f });
	}
}

function captionHeight(text) {
	return wrap(text, F('Times-Roman'), 9.5, WIDTH).length * 11.5;
}

function figure(name, height, text) {
	ensure(height + captionHeight(text) + 18);
	y -= 8;
	DRAW[name](LEFT, y, WIDTH, height);
	y -= height + 4;
	caption(text);
	y -= 8;
}

function table(name, text) {
	const t = TABLES[name];
	const rowH = 13;
	const size = 9;
	ensure(captionHeight(text) + rowH * (t.rows.length + 1) + 24);
	y -= 6;
	caption(text);
	y -= 6;
	const cols = [];
	let cx = LEFT;
	for (const w of t.widths) {
		cols.push(cx);
		cx += w * WIDTH;
	}
	const rule = (w) => page.drawLine({ start: { x: LEFT, y }, end: { x: LEFT + WIDTH, y }, thickness: w, color: BLACK });
	rule(0.9);
	y -= rowH - 2;
	t.header.forEach((h, i) => page.drawText(h, { x: cols[i] + 3, y: y + 1, size, font: F('Times-Bold') }));
	y -= 4;
	rule(0.5);
	for (const row of t.rows) {
		y -= rowH - 1;
		row.forEach((cell, i) => {
			if (cell) page.drawText(cell, { x: cols[i] + 3, y: y + 1, size, font: F('Times-Roman') });
		});
	}
	y -= 4;
	rule(0.9);
	y -= 10;
}

function references(list) {
	const f = F('Times-Roman');
	const size = 9.5;
	const lead = 11.6;
	list.forEach((ref, i) => {
		const tag = `[${i + 1}]`;
		const lines = wrap(ref, f, size, WIDTH - 22);
		ensure(lead * Math.min(lines.length, 2));
		lines.forEach((line, k) => {
			ensure(lead);
			y -= lead;
			if (k === 0) page.drawText(tag, { x: LEFT, y, size, font: f });
			page.drawText(line, { x: LEFT + 22, y, size, font: f });
		});
		y -= 3;
	});
}

// ---------------------------------------------------------------- drawing helpers

function box(p, cx, yb, w, h, label, color, { size = 7.5, font = 'Helvetica', round = 3 } = {}) {
	const x = cx - w / 2;
	const r = Math.min(round, h / 2);
	const path = `M ${x + r} 0 H ${x + w - r} Q ${x + w} 0 ${x + w} ${r} V ${h - r} Q ${x + w} ${h} ${x + w - r} ${h} H ${x + r} Q ${x} ${h} ${x} ${h - r} V ${r} Q ${x} 0 ${x + r} 0 Z`;
	p.drawSvgPath(path, { x: 0, y: yb + h, color, borderColor: BLACK, borderWidth: 0.6 });
	const lines = String(label).split('\n');
	const f = F(font);
	lines.forEach((line, i) => {
		const ty = yb + h / 2 - size * 0.35 + ((lines.length - 1) / 2 - i) * (size + 1);
		p.drawText(line, { x: cx - f.widthOfTextAtSize(line, size) / 2, y: ty, size, font: f });
	});
}

function arrow(p, x1, y1, x2, y2, { color = BLACK, width = 0.7 } = {}) {
	const ang = Math.atan2(y2 - y1, x2 - x1);
	const hl = 4;
	const bx = x2 - hl * Math.cos(ang);
	const by = y2 - hl * Math.sin(ang);
	p.drawLine({ start: { x: x1, y: y1 }, end: { x: bx, y: by }, thickness: width, color });
	const l = { x: bx + 2 * Math.sin(ang), y: by - 2 * Math.cos(ang) };
	const r = { x: bx - 2 * Math.sin(ang), y: by + 2 * Math.cos(ang) };
	// SVG paths run downwards from their origin; draw from the page's top edge.
	p.drawSvgPath(`M ${x2} ${PAGE_H - y2} L ${l.x} ${PAGE_H - l.y} L ${r.x} ${PAGE_H - r.y} Z`, {
		x: 0,
		y: PAGE_H,
		color
	});
}

function polyline(p, points, { color = BLACK, width = 1, dash } = {}) {
	const d = points.map(([px, py], i) => `${i ? 'L' : 'M'} ${px.toFixed(2)} ${(PAGE_H - py).toFixed(2)}`).join(' ');
	p.drawSvgPath(d, { x: 0, y: PAGE_H, borderColor: color, borderWidth: width, borderDashArray: dash });
}

function text(p, s, x, yy, { size = 7.5, font = 'Helvetica', align = 'left', color = BLACK, rotate = 0 } = {}) {
	const f = F(font);
	const w = f.widthOfTextAtSize(s, size);
	const dx = align === 'center' ? -w / 2 : align === 'right' ? -w : 0;
	if (rotate) {
		p.drawText(s, { x, y: yy + dx, size, font: f, color, rotate: degrees(rotate) });
	} else {
		p.drawText(s, { x: x + dx, y: yy, size, font: f, color });
	}
}

function axes(p, ox, oy, w, h, { xTicks, yTicks, xLabel, yLabel, xFmt = String, yFmt = String, x0, x1, y0, y1 }) {
	const X = (v) => ox + ((v - x0) / (x1 - x0)) * w;
	const Y = (v) => oy + ((v - y0) / (y1 - y0)) * h;
	p.drawLine({ start: { x: ox, y: oy }, end: { x: ox + w, y: oy }, thickness: 0.8, color: BLACK });
	p.drawLine({ start: { x: ox, y: oy }, end: { x: ox, y: oy + h }, thickness: 0.8, color: BLACK });
	for (const t of xTicks) {
		p.drawLine({ start: { x: X(t), y: oy }, end: { x: X(t), y: oy - 3 }, thickness: 0.6, color: BLACK });
		p.drawLine({
			start: { x: X(t), y: oy },
			end: { x: X(t), y: oy + h },
			thickness: 0.25,
			color: rgb(0.85, 0.85, 0.85)
		});
		text(p, xFmt(t), X(t), oy - 11, { align: 'center', size: 7 });
	}
	for (const t of yTicks) {
		p.drawLine({ start: { x: ox, y: Y(t) }, end: { x: ox - 3, y: Y(t) }, thickness: 0.6, color: BLACK });
		p.drawLine({
			start: { x: ox, y: Y(t) },
			end: { x: ox + w, y: Y(t) },
			thickness: 0.25,
			color: rgb(0.85, 0.85, 0.85)
		});
		text(p, yFmt(t), ox - 5, Y(t) - 2.5, { align: 'right', size: 7 });
	}
	text(p, xLabel, ox + w / 2, oy - 24, { align: 'center', size: 8 });
	text(p, yLabel, ox - 40, oy + h / 2, { align: 'center', size: 8, rotate: 90 });
	return { X, Y };
}

// Axes in a figure's box, with room kept for the labels: `left` and `right` at the sides, 34 below, 10 above.
function plotIn(x, top, w, h, { left, right, ...scales }) {
	const frame = { ox: x + left, oy: top - h + 34, pw: w - (left + right), ph: h - 44 };
	return { ...frame, ...axes(page, frame.ox, frame.oy, frame.pw, frame.ph, scales) };
}

function legend(p, x, yy, items) {
	items.forEach(([label, color, dash], i) => {
		const ly = yy - i * 11;
		polyline(
			p,
			[
				[x, ly + 2.5],
				[x + 16, ly + 2.5]
			],
			{ color, width: 1.4, dash }
		);
		text(p, label, x + 20, ly, { size: 7 });
	});
}

// Deterministic pseudo-random numbers for the attention figures.
function rng(seed) {
	let s = seed >>> 0;
	return () => {
		s = (s * 1664525 + 1013904223) >>> 0;
		return s / 4294967296;
	};
}

// ---------------------------------------------------------------- figures

const DRAW = {
	architecture(x, top, w, h) {
		const p = page;
		const b = top - h;
		const ex = x + w * 0.3;
		const dx = x + w * 0.7;
		const bw = 104;
		const bh = 17;
		// stacks
		const groupBox = (cx, y0, y1) =>
			p.drawRectangle({
				x: cx - bw / 2 - 10,
				y: y0,
				width: bw + 20,
				height: y1 - y0,
				color: COLORS.group,
				borderColor: GREY,
				borderWidth: 0.7
			});
		groupBox(ex, b + 78, b + 200);
		groupBox(dx, b + 78, b + 262);
		text(p, 'N\u00d7', ex - bw / 2 - 28, b + 136, { size: 9, font: 'Helvetica-Bold' });
		text(p, 'N\u00d7', dx + bw / 2 + 16, b + 166, { size: 9, font: 'Helvetica-Bold' });
		text(p, 'Encoder', ex + bw / 2 + 8, b + 80, { align: 'right', size: 6, color: GREY });
		text(p, 'Decoder', dx + bw / 2 + 8, b + 80, { align: 'right', size: 6, color: GREY });

		text(p, 'Inputs', ex, b + 2, { align: 'center', size: 8 });
		text(p, 'Outputs (shifted right)', dx, b + 2, { align: 'center', size: 8 });
		box(p, ex, b + 20, bw, bh, 'Input Embedding', COLORS.embed);
		box(p, dx, b + 20, bw, bh, 'Output Embedding', COLORS.embed);
		arrow(p, ex, b + 11, ex, b + 20);
		arrow(p, dx, b + 11, dx, b + 20);
		// positional encodings: a circled plus with a small sine wave beside it
		for (const [cx, side] of [
			[ex, -1],
			[dx, 1]
		]) {
			const cy = b + 56;
			p.drawCircle({ x: cx, y: cy, size: 5.5, borderColor: BLACK, borderWidth: 0.7 });
			p.drawLine({ start: { x: cx - 4, y: cy }, end: { x: cx + 4, y: cy }, thickness: 0.7 });
			p.drawLine({ start: { x: cx, y: cy - 4 }, end: { x: cx, y: cy + 4 }, thickness: 0.7 });
			const wx = cx + side * 30;
			p.drawCircle({ x: wx, y: cy, size: 8, color: rgb(1, 1, 1), borderColor: BLACK, borderWidth: 0.6 });
			const pts = [];
			for (let i = 0; i <= 20; i++) pts.push([wx - 6 + (12 * i) / 20, cy + 3.5 * Math.sin((i / 20) * 2 * Math.PI)]);
			polyline(p, pts, { width: 0.6 });
			arrow(p, wx - side * 8, cy, cx + side * 5.5, cy);
			text(p, 'Positional', wx + side * 12, cy + 1, { align: side < 0 ? 'right' : 'left', size: 7 });
			text(p, 'Encoding', wx + side * 12, cy - 7, { align: side < 0 ? 'right' : 'left', size: 7 });
			arrow(p, cx, b + 37, cx, cy - 5.5);
			arrow(p, cx, cy + 5.5, cx, b + 86);
		}
		// encoder layer
		const enc = [
			[b + 86, 'Multi-Head\nAttention', COLORS.attention, 22],
			[b + 116, 'Add & Norm', COLORS.norm, 14],
			[b + 144, 'Feed\nForward', COLORS.ffn, 22],
			[b + 174, 'Add & Norm', COLORS.norm, 14]
		];
		const dec = [
			[b + 86, 'Masked\nMulti-Head Attention', COLORS.attention, 22],
			[b + 116, 'Add & Norm', COLORS.norm, 14],
			[b + 144, 'Multi-Head\nAttention', COLORS.attention, 22],
			[b + 174, 'Add & Norm', COLORS.norm, 14],
			[b + 204, 'Feed\nForward', COLORS.ffn, 22],
			[b + 234, 'Add & Norm', COLORS.norm, 14]
		];
		for (const [cx, layers] of [
			[ex, enc],
			[dx, dec]
		]) {
			layers.forEach(([yb, label, color, hh], i) => {
				box(p, cx, yb, bw, hh, label, color);
				const next = layers[i + 1];
				if (next) arrow(p, cx, yb + hh, cx, next[0]);
			});
			// residual connections: around every attention or feed-forward box into its Add & Norm
			for (let i = 0; i < layers.length; i += 2) {
				const [yb] = layers[i];
				const [ny, , , nh] = layers[i + 1];
				const rx = cx - bw / 2 - 5;
				polyline(
					p,
					[
						[cx, yb - 4],
						[rx, yb - 4],
						[rx, ny + nh / 2]
					],
					{ width: 0.6 }
				);
				arrow(p, rx, ny + nh / 2, cx - bw / 2, ny + nh / 2, { width: 0.6 });
			}
		}
		// encoder output into the decoder's second attention
		const eTop = b + 188;
		polyline(
			p,
			[
				[ex, eTop],
				[ex, b + 214],
				[x + w * 0.5, b + 214],
				[x + w * 0.5, b + 135],
				[dx - 22, b + 135]
			],
			{ width: 0.7 }
		);
		arrow(p, dx - 22, b + 135, dx - 22, b + 144);
		// decoder head
		arrow(p, dx, b + 248, dx, b + 272);
		box(p, dx, b + 272, bw, 14, 'Linear', COLORS.linear);
		arrow(p, dx, b + 286, dx, b + 294);
		box(p, dx, b + 294, bw, 14, 'Softmax', COLORS.softmax);
		arrow(p, dx, b + 308, dx, b + 318);
		text(p, 'Output Probabilities', dx, b + 321, { align: 'center', size: 8 });
	},

	attention(x, top, w, h) {
		const p = page;
		const b = top - h;
		// left: scaled dot-product attention
		const lx = x + w * 0.25;
		const bw = 70;
		text(p, 'Scaled Dot-Product Attention', lx, top - 8, { align: 'center', size: 8, font: 'Helvetica-Bold' });
		text(p, 'Q', lx - 30, b + 4, { align: 'center', size: 8 });
		text(p, 'K', lx - 10, b + 4, { align: 'center', size: 8 });
		text(p, 'V', lx + 30, b + 4, { align: 'center', size: 8 });
		const steps = [
			[b + 26, 'MatMul', COLORS.linear, lx - 20, 50],
			[b + 56, 'Scale', COLORS.norm, lx - 20, 50],
			[b + 86, 'Mask (opt.)', COLORS.embed, lx - 20, 50],
			[b + 116, 'SoftMax', COLORS.softmax, lx - 20, 50],
			[b + 150, 'MatMul', COLORS.linear, lx, bw]
		];
		arrow(p, lx - 30, b + 13, lx - 30, b + 26);
		arrow(p, lx - 10, b + 13, lx - 10, b + 26);
		steps.forEach(([yb, label, color, cx, ww], i) => {
			box(p, cx, yb, ww, 15, label, color);
			const next = steps[i + 1];
			if (next && i < 3) arrow(p, cx, yb + 15, cx, next[0]);
		});
		arrow(p, lx - 20, b + 131, lx - 20, b + 150);
		polyline(
			p,
			[
				[lx + 30, b + 13],
				[lx + 30, b + 140]
			],
			{ width: 0.7 }
		);
		arrow(p, lx + 30, b + 140, lx + 30, b + 150);
		arrow(p, lx, b + 165, lx, b + 180);

		// right: multi-head attention
		const rx = x + w * 0.72;
		text(p, 'Multi-Head Attention', rx, top - 8, { align: 'center', size: 8, font: 'Helvetica-Bold' });
		const inputs = [
			['V', rx - 45],
			['K', rx],
			['Q', rx + 45]
		];
		for (const [label, cx] of inputs) {
			text(p, label, cx, b + 4, { align: 'center', size: 8 });
			for (let k = 2; k >= 0; k--) box(p, cx + k * 3, b + 26 + k * 3, 34, 14, k === 0 ? 'Linear' : '', COLORS.linear);
			arrow(p, cx, b + 13, cx, b + 26);
			arrow(p, cx, b + 40, cx, b + 70);
		}
		for (let k = 3; k >= 0; k--) {
			box(p, rx + k * 3, b + 70 + k * 3, 130, 26, k === 0 ? 'Scaled Dot-Product\nAttention' : '', COLORS.attention);
		}
		text(p, 'h', rx + 80, b + 92, { size: 9, font: 'Helvetica-Bold' });
		arrow(p, rx, b + 96, rx, b + 116);
		box(p, rx, b + 116, 70, 15, 'Concat', COLORS.norm);
		arrow(p, rx, b + 131, rx, b + 150);
		box(p, rx, b + 150, 70, 15, 'Linear', COLORS.linear);
		arrow(p, rx, b + 165, rx, b + 180);
	},

	schedule(x, top, w, h) {
		const p = page;
		const { X, Y, ox, oy, pw, ph } = plotIn(x, top, w, h, {
			left: 60,
			right: 20,
			x0: 0,
			x1: 40000,
			y0: 0,
			y1: 0.0008,
			xTicks: [0, 10000, 20000, 30000, 40000],
			yTicks: [0, 0.0002, 0.0004, 0.0006, 0.0008],
			xLabel: 'training step',
			yLabel: 'learning rate',
			xFmt: (v) => (v === 0 ? '0' : `${v / 1000}k`),
			yFmt: (v) => v.toFixed(4)
		});
		const lrate = (d, s) => d ** -0.5 * Math.min(s ** -0.5, s * 4000 ** -1.5);
		for (const [d, color, dash] of [
			[512, COLORS.blue, undefined],
			[1024, COLORS.red, [3, 2]]
		]) {
			const pts = [];
			for (let s = 1; s <= 40000; s += 250) pts.push([X(s), Y(lrate(d, s))]);
			polyline(p, pts, { color, width: 1.3, dash });
		}
		legend(p, ox + pw - 120, oy + ph - 12, [
			['d_model = 512 (base)', COLORS.blue],
			['d_model = 1024 (big)', COLORS.red, [3, 2]]
		]);
	},

	heads(x, top, w, h) {
		const p = page;
		const { X, Y } = plotIn(x, top, w, h, {
			left: 70,
			right: 40,
			x0: -0.5,
			x1: 4.5,
			y0: 24.5,
			y1: 26.0,
			xTicks: [0, 1, 2, 3, 4],
			yTicks: [24.5, 25.0, 25.5, 26.0],
			xLabel: 'number of attention heads h',
			yLabel: 'BLEU (dev)',
			xFmt: (v) => String(HEADS_BLEU[v][0]),
			yFmt: (v) => v.toFixed(1)
		});
		const pts = HEADS_BLEU.map(([, bleu], i) => [X(i), Y(bleu)]);
		polyline(p, pts, { color: COLORS.green, width: 1.3 });
		for (const [px, py] of pts) p.drawCircle({ x: px, y: py, size: 2.4, color: COLORS.green });
		HEADS_BLEU.forEach(([, bleu], i) => text(p, bleu.toFixed(1), X(i), Y(bleu) + 6, { align: 'center', size: 7 }));
	},

	attnLong(x, top, w, h) {
		attentionPanel(x, top, w, h, (i) => {
			const r = rng(i + 7);
			const weights = new Array(ATTENTION_SENTENCE.length).fill(0);
			if (i >= 3 && i <= 17) {
				weights[17] = 0.6 + 0.3 * r();
				weights[23] = 0.2 * r();
				weights[24] = 0.35 * r();
			} else {
				weights[Math.max(0, i - 1)] = 0.3 * r();
			}
			return weights;
		});
	},

	attnLocal(x, top, w, h) {
		const half = (h - 10) / 2;
		attentionPanel(x, top, w, half, (i) => {
			const weights = new Array(ATTENTION_SENTENCE.length).fill(0);
			weights[Math.max(0, i - 1)] = 0.85;
			if (i > 1) weights[i - 2] = 0.15;
			return weights;
		});
		attentionPanel(x, top - half - 10, w, half, (i) => {
			const r = rng(i + 101);
			const weights = new Array(ATTENTION_SENTENCE.length).fill(0);
			weights[25] = 0.45 + 0.3 * r();
			weights[26] = 0.25 + 0.3 * r();
			weights[i] = 0.2;
			return weights;
		});
	},

	positional(x, top, w, h) {
		const p = page;
		const { X, Y, ox, oy, pw, ph } = plotIn(x, top, w, h, {
			left: 50,
			right: 20,
			x0: 0,
			x1: 100,
			y0: -1.2,
			y1: 1.2,
			xTicks: [0, 20, 40, 60, 80, 100],
			yTicks: [-1, -0.5, 0, 0.5, 1],
			xLabel: 'position',
			yLabel: 'PE(pos, j)',
			yFmt: (v) => v.toFixed(1)
		});
		const series = [
			[32, COLORS.blue, undefined],
			[64, COLORS.orange, [4, 2]],
			[128, COLORS.green, [1.5, 1.5]],
			[192, COLORS.red, [6, 2, 1.5, 2]]
		];
		for (const [j, color, dash] of series) {
			const pts = [];
			for (let pos = 0; pos <= 100; pos += 0.5) {
				const ang = pos / 10000 ** ((2 * Math.floor(j / 2)) / 512);
				pts.push([X(pos), Y(j % 2 === 0 ? Math.sin(ang) : Math.cos(ang))]);
			}
			polyline(p, pts, { color, width: 1.1, dash });
		}
		legend(
			p,
			ox + pw - 60,
			oy + ph - 12,
			series.map(([j, color, dash]) => [`j = ${j}`, color, dash])
		);
	}
};

// One head's attention: the sentence twice, words standing upright, lines from queries to keys.
function attentionPanel(x, top, w, h, weightsOf) {
	const p = page;
	const words = ATTENTION_SENTENCE;
	const step = w / words.length;
	const size = 6.5;
	const f = F('Helvetica');
	const wordLen = Math.max(...words.map((s) => f.widthOfTextAtSize(s, size)));
	const upper = top - wordLen - 2;
	const lower = top - h + wordLen + 2;
	words.forEach((word, i) => {
		const cx = x + step * (i + 0.5) + size * 0.35;
		p.drawText(word, { x: cx, y: upper + 2, size, font: f, rotate: degrees(90) });
		p.drawText(word, { x: cx, y: lower - 2 - f.widthOfTextAtSize(word, size), size, font: f, rotate: degrees(90) });
	});
	words.forEach((_, i) => {
		weightsOf(i).forEach((wgt, j) => {
			if (wgt < 0.02) return;
			p.drawLine({
				start: { x: x + step * (i + 0.5), y: upper },
				end: { x: x + step * (j + 0.5), y: lower },
				thickness: 0.3 + 1.6 * wgt,
				color: COLORS.blue,
				opacity: Math.min(1, 0.15 + wgt)
			});
		});
	});
}

// ---------------------------------------------------------------- title page

function titlePage() {
	newPage();
	const tf = F('Times-Bold');
	page.drawLine({ start: { x: LEFT, y: TOP - 6 }, end: { x: LEFT + WIDTH, y: TOP - 6 }, thickness: 2.5 });
	y = TOP - 34;
	page.drawText(TITLE, { x: LEFT + (WIDTH - tf.widthOfTextAtSize(TITLE, 17)) / 2, y, size: 17, font: tf });
	page.drawLine({ start: { x: LEFT, y: y - 16 }, end: { x: LEFT + WIDTH, y: y - 16 }, thickness: 0.8 });
	y -= 26;
	const af = F('Times-Bold');
	for (const row of [AUTHORS.slice(0, 4), AUTHORS.slice(4)]) {
		y -= 16;
		const colW = WIDTH / row.length;
		row.forEach((name, i) => {
			page.drawText(name, { x: LEFT + colW * (i + 0.5) - af.widthOfTextAtSize(name, 10) / 2, y, size: 10, font: af });
		});
	}
	y -= 30;
	const ab = 'Abstract';
	page.drawText(ab, { x: LEFT + (WIDTH - tf.widthOfTextAtSize(ab, 12)) / 2, y, size: 12, font: tf });
	y -= 4;
	paragraph([...ABSTRACT_HEAD, ...ABSTRACT_TAIL].join(' '), { indent: 30, width: WIDTH - 60, size: 10, lead: 12.6 });
	y -= 10;

	const note = 'Conference on Neural Information Processing Systems (NeurIPS 2017), Long Beach, CA, USA.';
	page.drawLine({ start: { x: LEFT, y: 62 }, end: { x: LEFT + 120, y: 62 }, thickness: 0.5 });
	page.drawText(note, { x: LEFT, y: 52, size: 8, font: F('Times-Roman') });
}

// ---------------------------------------------------------------- document

titlePage();
for (const block of BLOCKS) {
	if (block.h1) heading(block.h1, 12, 12, 3);
	else if (block.h2) heading(block.h2, 10.5, 9, 2);
	else if (block.h3) heading(block.h3, 10.5, 7, 1);
	else if (block.p) {
		paragraph(block.p);
		y -= PARA_GAP;
	} else if (block.eq) equation(block.eq, block.number);
	else if (block.figure) figure(block.figure, block.height, block.caption);
	else if (block.table) table(block.table, block.caption);
	else if (block.refs) references(block.refs);
	else if (block.pagebreak) newPage();
	else throw new Error(`unknown block: ${JSON.stringify(block)}`);
}

const fixed = new Date('2017-06-12T00:00:00Z');
doc.setTitle(TITLE);
doc.setAuthor(AUTHORS.join(', '));
doc.setSubject('Sample paper bundled with Lumora');
doc.setKeywords(['Transformer', 'attention', 'machine translation']);
doc.setProducer('Lumora sample generator');
doc.setCreator('Lumora sample generator');
doc.setCreationDate(fixed);
doc.setModificationDate(fixed);

const bytes = await doc.save({ useObjectStreams: false });
mkdirSync(dirname(OUT), { recursive: true });
writeFileSync(OUT, bytes);
console.log(`wrote ${OUT}: ${pageNo} pages, ${bytes.length} bytes`);
if (pageNo !== EXPECTED_PAGES) {
	console.error(`the sample paper came out with ${pageNo} pages, not ${EXPECTED_PAGES}`);
	process.exit(1);
}
