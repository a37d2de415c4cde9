import { describe, expect, it } from 'vitest';
import { isRedirect } from '@sveltejs/kit';
import * as root from '../../../ui/app/routes/+page';
import * as app from '../../../ui/app/routes/app/+page';
import * as rootLayout from '../../../ui/app/routes/+layout';

function redirectOf(load: () => unknown) {
	try {
		load();
	} catch (e) {
		if (isRedirect(e)) return { status: e.status, location: e.location };
		throw e;
	}
	return null;
}

describe('start path', () => {
	it.each([
		{ route: '/', load: root.load, status: 303, location: '/app' },
		{ route: '/app', load: app.load, status: 307, location: '/app/home' }
	])('$route redirects with $status to $location', ({ load, status, location }) => {
		expect(redirectOf(load as () => unknown)).toEqual({ status, location });
	});

	it('renders on the client only', () => {
		expect(rootLayout.ssr).toBe(false);
		expect(rootLayout.prerender).toBe(false);
	});
});
