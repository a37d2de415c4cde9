// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { startsWindowDrag } from '$lib/frame/frame';

document.body.innerHTML = `
	<header class="topbar" data-drag-region>
		<div class="crumbs" data-drag-region><span id="crumb">Home</span></div>
		<div class="actions"><button id="search"><svg id="icon"></svg></button><a id="link" href="/app/study">Study</a>
		<span role="button" id="rolebtn">x</span></div>
		<input id="input" />
	</header>
	<main id="content"><p id="para">text</p></main>`;

const el = (id: string) => document.getElementById(id);

describe('window drag regions', () => {
	it.each([
		{ target: 'crumb', button: 0, want: true },
		{ target: 'search', button: 0, want: false },
		{ target: 'icon', button: 0, want: false },
		{ target: 'link', button: 0, want: false },
		{ target: 'rolebtn', button: 0, want: false },
		{ target: 'input', button: 0, want: false },
		{ target: 'para', button: 0, want: false },
		{ target: 'crumb', button: 2, want: false }
	])('press on $target with button $button drags: $want', ({ target, button, want }) => {
		expect(startsWindowDrag(el(target), button)).toBe(want);
	});

	it('the top bar itself is a region', () => {
		expect(startsWindowDrag(document.querySelector('.topbar'), 0)).toBe(true);
	});
});
