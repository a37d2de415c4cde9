// The interface's folder rules, checked over source text so the test can run them on the real tree and on
// small made-up trees alike. Paths are repository-relative with forward slashes ("ui/frame/Frame.svelte").
import { posix } from 'node:path';

export const FEATURES = [
	'frame',
	'library',
	'reader',
	'study',
	'assistant',
	'discover',
	'account',
	'telemetry',
	'update'
];
/** The shared folders and which of them each may import; none of them imports a feature. */
export const SHARED: Record<string, string[]> = { shell: [], data: ['shell'], components: ['shell', 'data'] };
/** Files that are not modules of any folder's interface: free to import, never importing. */
export const ASSETS = ['styles', 'static'];
export const KIT = 'app';

const KIT_FILE =
	/^ui\/app\/(app\.html|error\.html|hooks(\.client|\.server)?\.(ts|js)|service-worker(\.(ts|js)|\/.+)|params\/[^/]+\.(ts|js)|routes\/(.+\/)?\+(page|layout|error|server)(@[^./]*)?(\.server)?\.(ts|js|svelte))$/;
const INDEX = new Set(['', '/index', '/index.ts', '/index.js']);
const KNOWN_ALIASES = ['$lib/', '$app/', '$env/', '$service-worker'];

export interface Violation {
	file: string;
	rule:
		| 'folder'
		| 'kit-only'
		| 'index'
		| 'through-index'
		| 'direction'
		| 'app-import'
		| 'alias'
		| 'storage'
		| 'key-literal';
	detail: string;
}

/** Every module a source text imports: static, side-effect, re-export and dynamic forms. */
export function importsOf(source: string): string[] {
	const out: string[] = [];
	const statics = /(?:^|[\s;}>])(?:import|export)\s+(?:type\s+)?(?:[\w$*{][^'"`;]*?\s+from\s+)?['"]([^'"]+)['"]/g;
	const dynamics = /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g;
	for (const m of source.matchAll(statics)) out.push(m[1]);
	for (const m of source.matchAll(dynamics)) out.push(m[1]);
	return out;
}

/** The repository path an import points at, or null for a package or a kit module. */
export function resolveImport(file: string, spec: string): string | null {
	if (spec.startsWith('$lib/')) return posix.normalize('ui/' + spec.slice(5));
	if (spec.startsWith('./') || spec.startsWith('../')) return posix.normalize(posix.join(posix.dirname(file), spec));
	return null;
}

const folderOf = (path: string) => (path.startsWith('ui/') ? path.split('/')[1] : null);
const isLoose = (path: string) => path.split('/').length === 2;

export function checkTree(files: Record<string, string>, storageKeys: string[]): Violation[] {
	const found: Violation[] = [];
	const add = (file: string, rule: Violation['rule'], detail: string) => found.push({ file, rule, detail });
	const known = new Set([KIT, ...FEATURES, ...Object.keys(SHARED), ...ASSETS]);

	for (const folder of [...FEATURES, ...Object.keys(SHARED)]) {
		if (!(`ui/${folder}/index.ts` in files)) add(`ui/${folder}`, 'index', 'no index.ts');
	}

	for (const [file, source] of Object.entries(files)) {
		const from = folderOf(file)!;
		if (isLoose(file) || !known.has(from)) {
			add(file, 'folder', `ui/${isLoose(file) ? '' : from} is not a folder of the interface`);
			continue;
		}
		if (from === KIT && !KIT_FILE.test(file)) add(file, 'kit-only', 'ui/app holds only the kit files');
		if (ASSETS.includes(from) || !/\.(ts|js|svelte)$/.test(file)) continue;

		for (const spec of importsOf(source)) {
			if (spec.startsWith('$') && !KNOWN_ALIASES.some((a) => spec.startsWith(a))) {
				add(file, 'alias', `${spec}: import through $lib`);
				continue;
			}
			const target = resolveImport(file, spec);
			const to = target && folderOf(target);
			if (!target || !to || to === from || ASSETS.includes(to)) continue;
			if (to === KIT) {
				add(file, 'app-import', `${spec}: nothing outside ui/app imports the kit files`);
				continue;
			}
			if (!INDEX.has(target.slice(`ui/${to}`.length)))
				add(file, 'through-index', `${spec}: import ui/${to} through its index.ts`);
			if (from in SHARED && !SHARED[from].includes(to))
				add(file, 'direction', `${spec}: ui/${from} does not import ui/${to}`);
		}

		if (file !== 'ui/shell/storage.ts' && /\b(localStorage|sessionStorage)\b/.test(source))
			add(file, 'storage', 'use the storage helper of ui/shell');
		if (file !== 'ui/shell/keys.ts') {
			for (const key of storageKeys) {
				if ([`'${key}'`, `"${key}"`, `\`${key}\``].some((q) => source.includes(q)))
					add(file, 'key-literal', `${key}: use its constant in ui/shell/keys.ts`);
			}
		}
	}
	return found;
}
