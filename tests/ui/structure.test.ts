// The folder rules of ui/: kit files only in ui/app, folders meet only through their index.ts, the shared
// folders import no feature, and local storage is reached only through the shell's helper and key constants.
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import * as keys from '$lib/shell/keys';
import { checkTree, FEATURES, importsOf, SHARED, type Violation } from './support/structure';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const TEXT = /\.(ts|js|svelte|html|css)$/;

function readTree(): Record<string, string> {
	const files: Record<string, string> = {};
	for (const entry of readdirSync(repo + 'ui', { recursive: true, withFileTypes: true })) {
		if (!entry.isFile()) continue;
		const path = `${entry.parentPath.slice(repo.length)}/${entry.name}`;
		files[path] = TEXT.test(entry.name) ? readFileSync(repo + path, 'utf8') : '';
	}
	return files;
}

describe('the interface tree', () => {
	it('keeps every folder rule', () => {
		expect(checkTree(readTree(), Object.values(keys))).toEqual([]);
	});
});

describe('the check', () => {
	const KEY = 'lumora:paper-tabs';
	// A sound tree: every folder with its index.ts, a route, a feature using another feature and the shared folders.
	const sound = (): Record<string, string> => ({
		...Object.fromEntries([...FEATURES, ...Object.keys(SHARED)].map((f) => [`ui/${f}/index.ts`, 'export {};'])),
		'ui/app/routes/+layout.svelte': `<script lang="ts">\n\timport '$lib/styles/global.css';\n\timport { Frame } from '$lib/frame';\n</script>`,
		'ui/app/routes/app/+page.ts': `import type { PageLoad } from './$types';\nimport { redirect } from '@sveltejs/kit';`,
		'ui/frame/Frame.svelte': `<script lang="ts">\n\timport { Icon } from '$lib/components';\n\timport { SidebarFooter } from '../account';\n\timport { paperTabs } from './tabs.svelte';\n</script>`,
		'ui/frame/tabs.svelte.ts': `import { PAPER_TABS_KEY, storageGet } from '$lib/shell';\nconst m = () => import('$lib/shell/index');`,
		'ui/data/db.ts': `import { invoke } from '$lib/shell';`,
		'ui/shell/keys.ts': `export const PAPER_TABS_KEY = '${KEY}';`,
		'ui/shell/storage.ts': `export const get = (k: string) => localStorage.getItem(k);`,
		'ui/styles/global.css': 'body {}'
	});

	it('passes a sound tree', () => {
		expect(checkTree(sound(), [KEY])).toEqual([]);
	});

	it.each<{ name: string; file: string; source: string; rule: Violation['rule'] }>([
		{
			name: 'an inner file of another feature',
			file: 'ui/frame/a.ts',
			source: `import { seedSamplePaper } from '$lib/library/sample';`,
			rule: 'through-index'
		},
		{
			name: 'a relative path into another feature',
			file: 'ui/frame/a.ts',
			source: `import { x } from '../library/sample';`,
			rule: 'through-index'
		},
		{
			name: 'a dynamic import of an inner shell file',
			file: 'ui/update/a.ts',
			source: `const u = await import('$lib/shell/updater');`,
			rule: 'through-index'
		},
		{
			name: 'a re-export of an inner data file',
			file: 'ui/study/index.ts',
			source: `export * from '$lib/data/db';`,
			rule: 'through-index'
		},
		{
			name: 'a type import of an inner file',
			file: 'ui/reader/a.ts',
			source: `import type {\n\tPaperSummary\n} from '$lib/data/records';`,
			rule: 'through-index'
		},
		{
			name: 'a route importing an inner feature file',
			file: 'ui/app/routes/+page.svelte',
			source: `<script>import Frame from '$lib/frame/Frame.svelte';</script>`,
			rule: 'through-index'
		},
		{
			name: 'the shell importing a feature',
			file: 'ui/shell/a.ts',
			source: `import { track } from '$lib/telemetry';`,
			rule: 'direction'
		},
		{
			name: 'data importing a feature',
			file: 'ui/data/a.ts',
			source: `import { paperTabs } from '$lib/frame';`,
			rule: 'direction'
		},
		{
			name: 'data importing components',
			file: 'ui/data/a.ts',
			source: `import { Icon } from '$lib/components';`,
			rule: 'direction'
		},
		{
			name: 'a widget importing a feature',
			file: 'ui/components/A.svelte',
			source: `<script>import { readerPath } from '$lib/reader';</script>`,
			rule: 'direction'
		},
		{
			name: 'a feature importing a route',
			file: 'ui/frame/a.ts',
			source: `import { load } from '$lib/app/routes/+page';`,
			rule: 'app-import'
		},
		{
			name: 'a module that is not a kit file in ui/app',
			file: 'ui/app/loads.ts',
			source: 'export {};',
			rule: 'kit-only'
		},
		{ name: 'a folder that is not part of the layout', file: 'ui/nav/tabs.ts', source: 'export {};', rule: 'folder' },
		{ name: 'a loose module in ui/', file: 'ui/util.ts', source: 'export {};', rule: 'folder' },
		{
			name: 'an alias that bypasses $lib',
			file: 'ui/frame/a.ts',
			source: `import { settings } from '$settings';`,
			rule: 'alias'
		},
		{
			name: 'local storage outside the helper',
			file: 'ui/frame/a.ts',
			source: `const v = localStorage.getItem(k);`,
			rule: 'storage'
		},
		{
			name: 'session storage outside the helper',
			file: 'ui/components/A.svelte',
			source: `<script>sessionStorage.clear();</script>`,
			rule: 'storage'
		},
		{
			name: 'a storage key written out again',
			file: 'ui/frame/a.ts',
			source: `storageGet("${KEY}");`,
			rule: 'key-literal'
		}
	])('finds $name', ({ file, source, rule }) => {
		const found = checkTree({ ...sound(), [file]: source }, [KEY]);
		expect(found.map((v) => [v.file, v.rule])).toEqual([[file, rule]]);
	});

	it('finds a folder without its index.ts', () => {
		const tree = sound();
		delete tree['ui/study/index.ts'];
		expect(checkTree(tree, [KEY]).map((v) => [v.file, v.rule])).toEqual([['ui/study', 'index']]);
	});

	it('reads every import form and nothing that only looks like one', () => {
		const source = [
			`import a from 'a';`,
			`import 'b';`,
			`import type { C } from "c";`,
			`export * as d from './d';`,
			`export {\n\te,\n\tf\n} from '../e';`,
			`const g = await import('g');`,
			`let h: typeof import('$lib/h') | null = null;`,
			`export const KEY = 'not-an-import';`,
			`export function from() { return 'x'; }`
		].join('\n');
		expect(importsOf(source).sort()).toEqual(['$lib/h', '../e', './d', 'a', 'b', 'c', 'g']);
	});
});
