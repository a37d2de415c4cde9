import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: false }),
		files: {
			routes: 'ui/app/routes',
			lib: 'ui',
			appTemplate: 'ui/app/app.html',
			errorTemplate: 'ui/app/error.html',
			hooks: { client: 'ui/app/hooks.client', server: 'ui/app/hooks.server', universal: 'ui/app/hooks' },
			assets: 'ui/static',
			params: 'ui/app/params',
			serviceWorker: 'ui/app/service-worker'
		}
	}
};

export default config;
