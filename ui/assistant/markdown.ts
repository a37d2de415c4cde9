// Answers are Markdown from outside: rendered, then sanitised, and only the sanitised HTML reaches the page.
import DOMPurify from 'dompurify';
import { marked } from 'marked';

const FORBID_TAGS = ['style', 'iframe', 'script', 'form', 'input', 'img', 'picture', 'source', 'video', 'audio', 'svg', 'math'];

export function renderAnswer(markdown: string): string {
	const html = marked.parse(markdown, { gfm: true, breaks: true, async: false }) as string;
	return DOMPurify.sanitize(html, {
		USE_PROFILES: { html: true },
		FORBID_TAGS,
		FORBID_ATTR: ['style', 'srcset', 'background', 'poster']
	});
}

/** Only http and https links leave the app, and only through the desktop's opener. */
export function outsideLink(href: string | null): string | null {
	if (!href) return null;
	try {
		const url = new URL(href);
		return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
	} catch {
		return null;
	}
}
