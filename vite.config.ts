import { sveltekit } from '@sveltejs/kit/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { readFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = dirname(fileURLToPath(import.meta.url));

function settingsFlavour(): string {
	return process.env.LUMORA_SETTINGS || 'release';
}

// Build-time settings: config/settings.<LUMORA_SETTINGS>.json, release unless told otherwise.
function loadSettings(): Record<string, string> {
	const flavour = settingsFlavour();
	if (!/^[a-z0-9-]+$/.test(flavour)) throw new Error(`Bad LUMORA_SETTINGS value: ${flavour}`);
	const file = join(root, 'config', `settings.${flavour}.json`);
	return JSON.parse(readFileSync(file, 'utf8'));
}

const PDFJS_DIRS = ['cmaps', 'standard_fonts', 'wasm', 'iccs'];
const PDFJS_SKIP = /^quickjs-eval\./;

function listPdfjsAssets(): { rel: string; abs: string }[] {
	const base = resolve(root, 'node_modules/pdfjs-dist');
	const out: { rel: string; abs: string }[] = [];
	for (const dir of PDFJS_DIRS) {
		const abs = join(base, dir);
		if (!existsSync(abs)) continue;
		for (const name of readdirSync(abs)) {
			if (PDFJS_SKIP.test(name)) continue;
			const file = join(abs, name);
			if (statSync(file).isFile()) out.push({ rel: `${dir}/${name}`, abs: file });
		}
	}
	return out;
}

const MIME: Record<string, string> = {
	'.wasm': 'application/wasm',
	'.mjs': 'text/javascript',
	'.js': 'text/javascript',
	'.icc': 'application/vnd.iccprofile',
	'.pfb': 'application/octet-stream',
	'.ttf': 'font/ttf',
	'.bcmap': 'application/octet-stream'
};

// pdf.js loads character maps, standard fonts, decoders and colour profiles at run time from /pdfjs-assets/.
function pdfjsAssets(): Plugin {
	return {
		name: 'lumora-pdfjs-assets',
		configureServer(server) {
			const files = new Map(listPdfjsAssets().map((f) => [`/pdfjs-assets/${f.rel}`, f.abs]));
			server.middlewares.use((req, res, next) => {
				const path = (req.url ?? '').split('?')[0];
				const abs = files.get(path);
				if (!abs) return next();
				const ext = path.slice(path.lastIndexOf('.'));
				res.setHeader('Content-Type', MIME[ext] ?? 'application/octet-stream');
				res.end(readFileSync(abs));
			});
		},
		generateBundle(options) {
			// Only the client bundle ships to the web view.
			if (this.environment && this.environment.name !== 'client') return;
			for (const f of listPdfjsAssets()) {
				this.emitFile({ type: 'asset', fileName: `pdfjs-assets/${f.rel}`, source: readFileSync(f.abs) });
			}
			void options;
		}
	};
}

export default defineConfig({
	plugins: [sveltekit(), pdfjsAssets()],
	define: {
		__LUMORA_SETTINGS__: JSON.stringify(loadSettings()),
		// Hooks for the end-to-end tests exist in test builds only.
		__LUMORA_TEST_HOOKS__: JSON.stringify(settingsFlavour() === 'test')
	},
	build: {
		chunkSizeWarningLimit: 2048
	},
	// Svelte components mount only with the browser build of svelte.
	resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
	test: {
		include: ['tests/ui/**/*.test.ts'],
		// Data tests talk to the stdio host from node; component tests opt into jsdom per file.
		environment: 'node',
		testTimeout: 20000
	}
});
