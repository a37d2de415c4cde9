// @vitest-environment jsdom
// Answers from the model as HTML: Markdown kept, anything that runs or loads removed.
import { describe, expect, it } from 'vitest';
import { outsideLink, renderAnswer } from '$lib/assistant/markdown';

const tags = (html: string) => {
	const div = document.createElement('div');
	div.innerHTML = html;
	return [...div.querySelectorAll('*')].map((e) => e.tagName.toLowerCase());
};

describe('answer markdown', () => {
	it.each([
		['**bold** and `code`', ['p', 'strong', 'code']],
		['line one\nline two', ['p', 'br']],
		['| a | b |\n|---|---|\n| 1 | 2 |', ['table', 'thead', 'tr', 'th', 'th', 'tbody', 'tr', 'td', 'td']],
		['- [x] done', ['ul', 'li', 'input']]
	])('renders %j', (md, expected) => {
		// Task-list boxes are inputs: those go too.
		expect(tags(renderAnswer(md))).toEqual(expected.filter((t) => t !== 'input'));
	});

	it.each([
		['<script>window.hacked = 1</script>'],
		['<img src=x onerror="window.hacked = 1">'],
		['![remote](https://example.com/track.png)'],
		['<iframe src="https://example.com"></iframe>'],
		['<style>body { display: none }</style>'],
		['<form action="https://example.com"><input name=a></form>'],
		['<svg><image href="https://example.com/a.png"/></svg>'],
		['<video src="https://example.com/a.mp4"></video>'],
		['<a href="javascript:alert(1)">x</a>'],
		['<p style="background:url(https://example.com/a.png)" onclick="x()">y</p>']
	])('%s runs and loads nothing', (md) => {
		const html = renderAnswer(md);
		expect(html).not.toMatch(/<(script|img|iframe|style|form|input|svg|video|image)\b/i);
		expect(html).not.toMatch(/\son\w+=|javascript:|style=|example\.com\/(a|track)\./i);
	});

	it('keeps an ordinary link for the click handler', () => {
		expect(renderAnswer('[paper](https://arxiv.org/abs/1706.03762)')).toContain(
			'href="https://arxiv.org/abs/1706.03762"'
		);
	});

	it.each([
		['https://example.com/a', 'https://example.com/a'],
		['http://example.com/', 'http://example.com/'],
		['mailto:a@example.com', null],
		['javascript:alert(1)', null],
		['file:///etc/passwd', null],
		['/relative', null],
		[null, null]
	])('opens %j as %j', (href, out) => {
		expect(outsideLink(href)).toBe(out);
	});
});
