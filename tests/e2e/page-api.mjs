// The page API module (ui/shell/core.ts) as plain JavaScript, for tests in
// Node and for injecting into the real page.
import { readFileSync, writeFileSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import ts from 'typescript';
import { repoRoot } from './harness.mjs';

export function coreModuleSource() {
	const src = readFileSync(join(repoRoot, 'ui/shell/core.ts'), 'utf8');
	return ts.transpileModule(src, {
		compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 }
	}).outputText;
}

export async function importCore() {
	const file = join(mkdtempSync(join(tmpdir(), 'lumora-core-')), 'core.mjs');
	writeFileSync(file, coreModuleSource());
	return import(file);
}

/** Makes the module available in the page as window.__lumoraCore. */
export async function injectCore(browser) {
	const code = coreModuleSource();
	return browser.executeAsync((code, done) => {
		const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
		import(url).then(
			(m) => {
				window.__lumoraCore = m;
				done(true);
			},
			(e) => done(String(e))
		);
	}, code);
}
