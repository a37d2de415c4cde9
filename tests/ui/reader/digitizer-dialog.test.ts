// @vitest-environment jsdom
// The plot digitizer dialog: picked points survive any edit of a calibration value.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';

const { default: PlotDigitizer } = await import('$lib/reader/digitizer/PlotDigitizer.svelte');

afterEach(() => cleanup());

// A 400 × 300 capture is shown at its own size, and jsdom's image box sits at 0,0: client positions are pixels.
function open() {
	const onSave = vi.fn(async () => {});
	const r = render(PlotDigitizer, {
		props: { imageDataUrl: 'data:image/png;base64,', widthPx: 400, heightPx: 300, page: 2, onCancel: vi.fn(), onSave }
	});
	const doc = r.container.ownerDocument;
	const image = doc.querySelector('[data-testid="digitizer-image"]') as HTMLElement;
	const click = (x: number, y: number) => fireEvent.click(image, { clientX: x, clientY: y });
	const field = (label: string) =>
		[...doc.querySelectorAll('label')].find((l) => l.textContent?.includes(label))!.querySelector('input')!;
	const rows = () => [...doc.querySelectorAll('.points li .xy')].map((e) => e.textContent);
	const heading = () => doc.querySelector('.points-head h3')?.textContent;
	const button = (text: string) => [...doc.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
	return { onSave, click, field, rows, heading, button, doc };
}

async function calibrated() {
	const d = open();
	// x1 at column 100 (0), x2 at 300 (10 once typed), y1 at row 250 (0), y2 at row 50 (1).
	await d.click(100, 280);
	await d.click(300, 280);
	await d.click(80, 250);
	await d.click(80, 50);
	await fireEvent.input(d.field('X₂ value'), { target: { value: '10' } });
	for (const [x, y] of [
		[150, 200],
		[200, 150],
		[250, 100]
	])
		await d.click(x, y);
	return d;
}

describe('the digitizer keeps its points while a value is edited', () => {
	it.each([
		{
			name: 'X₂ cleared and retyped',
			label: 'X₂ value',
			steps: ['', '20'],
			want: ['5.0000, 0.2500', '10.0000, 0.5000', '15.0000, 0.7500']
		},
		{
			name: 'Y₁ typed as −5 (the field is empty while only "-" is typed)',
			label: 'Y₁ value',
			steps: ['', '-5'],
			want: ['2.5000, -3.5000', '5.0000, -2.0000', '7.5000, -0.5000']
		}
	])('$name', async ({ label, steps, want }) => {
		const d = await calibrated();
		expect(d.rows()).toEqual(['2.5000, 0.2500', '5.0000, 0.5000', '7.5000, 0.7500']);
		await fireEvent.input(d.field(label), { target: { value: steps[0] } });
		expect(d.heading()).toBe('3 data points');
		expect(d.rows()).toEqual(['', '', '']);
		expect(d.button('Copy CSV').disabled).toBe(true);
		await fireEvent.click(d.button('Save'));
		expect(d.onSave).not.toHaveBeenCalled();
		expect(d.doc.querySelector('.message')?.textContent).toBe('Finish calibration first');
		await fireEvent.input(d.field(label), { target: { value: steps[1] } });
		expect(d.heading()).toBe('3 data points');
		expect(d.rows()).toEqual(want);
		expect(d.doc.querySelectorAll('.pt-dot')).toHaveLength(3);
	});

	it('saves the recomputed points once the calibration maps again', async () => {
		const d = await calibrated();
		await fireEvent.input(d.field('X₂ value'), { target: { value: '-' } });
		await fireEvent.input(d.field('X₂ value'), { target: { value: '20' } });
		await fireEvent.click(d.button('Save'));
		const saved = (d.onSave.mock.calls[0] as unknown as [{ points: { x: number }[] }])[0];
		expect(saved.points.map((p) => p.x)).toEqual([5, 10, 15]);
	});
});
