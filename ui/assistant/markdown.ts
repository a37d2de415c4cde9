// Assistant answers are Markdown from outside: rendered with marked, then cleaned by DOMPurify before
// they reach the page. Nothing in an answer may load anything (no images, media or inline styles), and
// its links open in the system browser through the shell, http and https only.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { Marked } from 'marked';
import { opener } from '$lib/shell';

const FORBID_TAGS = [
	'style',
	'iframe',
	'script',
	'form',
	'input',
	'img',
	'picture',
	'source',
	'video',
	'audio',
	'track',
	'image',
	'svg',
	'math'
];
const FORBID_ATTR = ['style', 'background', 'srcset', 'poster', 'ping'];

const SAFE_LINK = /^https?:\/\//i;

let marked: Marked | null = null;
let purifier: Purifier | null = null;

function setUp(): { marked: Marked; purifier: Purifier } {
	if (!marked) marked = new Marked({ gfm: true, breaks: true, async: false });
	if (!purifier) {
		purifier = DOMPurify(window);
		purifier.addHook('afterSanitizeAttributes', (node) => {
			if (node.nodeName !== 'A') return;
			const href = node.getAttribute('href');
			if (href === null) return;
			if (!SAFE_LINK.test(href.trim())) node.removeAttribute('href');
			node.removeAttribute('target');
			node.setAttribute('rel', 'noopener noreferrer');
		});
	}
	return { marked, purifier };
}

/** Sets the renderer up ahead of the first answer (a first render costs several times a later one). */
export function warmRenderer(): void {
	renderAnswer('*warm*');
}

/** Text made safe to put into HTML as it is. */
export function escapeHtml(text: string): string {
	return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** An answer's Markdown as sanitised HTML. */
export function renderAnswer(markdown: string): string {
	const { marked, purifier } = setUp();
	const html = marked.parse(markdown, { async: false }) as string;
	return purifier.sanitize(html, {
		USE_PROFILES: { html: true },
		FORBID_TAGS,
		FORBID_ATTR
	}) as string;
}

/** For a click inside rendered answers: a link is opened in the system browser, never in the window. */
export function openAnswerLink(event: MouseEvent): void {
	const target = event.target as Element | null;
	const link = target?.closest?.('a');
	if (!link) return;
	event.preventDefault();
	const href = link.getAttribute('href') ?? '';
	if (SAFE_LINK.test(href.trim())) {
		opener.openUrl(href.trim()).catch((err) => console.warn('[assistant] could not open link', err));
	}
}

/** A link's address when it may leave the app (http and https only), else null. */
export function outsideLink(href: string | null): string | null {
	if (!href || !SAFE_LINK.test(href.trim())) return null;
	try {
		return new URL(href.trim()).href;
	} catch {
		return null;
	}
}
