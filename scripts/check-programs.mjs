#!/usr/bin/env node
// Fails when a test or script starts a program that scripts/install-deps.sh
// does not provide, so `make test` keeps working on a machine that has only
// what that script installs.
//
// Provided: the files in bin directories of the script's Debian packages and
// of everything they depend on, of the packages every Debian system has
// (essential and required ones), node/npm, the npm packages' commands from
// package-lock.json, and the executables the build makes.
// Started: literal program names in child_process calls (JS/TS), in commands
// of shell scripts, Makefile recipes and package.json scripts, in CMake's
// find_program/COMMAND, and in exec*/posix_spawn*/system/popen calls in C++.
// A program named through a variable is not followed.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, realpathSync, statSync } from 'node:fs';
import { basename, dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SCANNED = ['tests', 'scripts', 'bench', '.ci', 'Makefile', 'package.json'];
const SKIP_DIRS = new Set(['node_modules', '.artifacts', 'out', 'build', '.git', '.svelte-kit']);
const BIN_DIRS = ['/usr/bin', '/bin', '/usr/sbin', '/sbin'];

// ---- what the install script provides ----------------------------------

function installScriptPackages() {
	const text = readFileSync(join(root, 'scripts/install-deps.sh'), 'utf8');
	const always = [];
	const optional = [];
	for (const m of text.matchAll(/^\s*(?:if\b.*\bthen\s+)?pkgs(\+?)=\(([^)]*)\)/gm)) {
		const names = m[2]
			.split('\n')
			.map((l) => l.replace(/#.*/, ''))
			.join(' ')
			.split(/\s+/)
			.filter(Boolean);
		(m[1] ? optional : always).push(...names);
	}
	return { always, optional };
}

function dpkgStatus() {
	const fmt =
		'${binary:Package}\\t${Package}\\t${db:Status-Abbrev}\\t${Essential}\\t${Priority}\\t${Provides}\\t${Depends}, ${Pre-Depends}\\n';
	const out = execFileSync('dpkg-query', ['-W', `-f=${fmt}`], { encoding: 'utf8', maxBuffer: 64 << 20 });
	const pkgs = new Map(); // name -> record (installed only)
	const provides = new Map(); // virtual name -> [package names]
	for (const line of out.split('\n')) {
		const [id, name, status, essential, priority, prov, deps] = line.split('\t');
		if (!name || !status?.startsWith('ii')) continue;
		pkgs.set(name, { id, name, essential: essential === 'yes', priority, deps: deps || '' });
		for (const p of (prov || '').split(',')) {
			const v = p.trim().split(/[\s(]/)[0];
			if (v) provides.set(v, [...(provides.get(v) || []), name]);
		}
	}
	return { pkgs, provides };
}

// The installed packages `roots` pull in through Depends and Pre-Depends;
// of alternatives, the first one that is installed.
function closure(roots, { pkgs, provides }) {
	const seen = new Set();
	const stack = [...roots];
	const resolveName = (n) => {
		n = n.replace(/:\w+$/, '');
		if (pkgs.has(n)) return [n];
		return (provides.get(n) || []).filter((p) => pkgs.has(p));
	};
	while (stack.length) {
		const n = stack.pop();
		if (seen.has(n)) continue;
		seen.add(n);
		for (const group of pkgs.get(n).deps.split(',')) {
			for (const alt of group.split('|')) {
				const found = resolveName(alt.trim().split(/[\s(]/)[0]);
				if (found.length) {
					stack.push(...found);
					break;
				}
			}
		}
	}
	return seen;
}

function realpathOrNull(p) {
	try {
		return realpathSync(p);
	} catch {
		return null;
	}
}

function providedPrograms(errors) {
	const status = dpkgStatus();
	const { always, optional } = installScriptPackages();
	if (always.length === 0) errors.push('scripts/install-deps.sh: found no package list (pkgs=(...))');
	const roots = [];
	for (const p of always) {
		if (status.pkgs.has(p)) roots.push(p);
		else errors.push(`package ${p} from scripts/install-deps.sh is not installed (run: make deps)`);
	}
	for (const p of optional) if (status.pkgs.has(p)) roots.push(p);
	for (const r of status.pkgs.values()) if (r.essential || r.priority === 'required') roots.push(r.name);
	const all = closure(roots, status);

	const ids = [...all].map((n) => status.pkgs.get(n).id);
	const files = execFileSync('dpkg-query', ['-L', ...ids], { encoding: 'utf8', maxBuffer: 256 << 20 });
	const real = new Set();
	const names = new Set(['node', 'npm', 'npx']); // the script installs them when node is missing
	for (const f of files.split('\n')) {
		if (!/^\/(usr\/)?s?bin\/[^/]+$/.test(f)) continue;
		names.add(basename(f));
		const r = realpathOrNull(f);
		if (r) real.add(r);
	}
	// Names that lead to a provided file through a link (alternatives).
	for (const dir of BIN_DIRS) {
		let entries = [];
		try {
			entries = readdirSync(dir);
		} catch {
			continue;
		}
		for (const e of entries) if (!names.has(e) && real.has(realpathOrNull(join(dir, e)))) names.add(e);
	}
	return { names, real };
}

function npmCommands() {
	const names = new Set();
	try {
		const lock = JSON.parse(readFileSync(join(root, 'package-lock.json'), 'utf8'));
		for (const [path, info] of Object.entries(lock.packages || {})) {
			if (/^node_modules\/(@[^/]+\/)?[^/]+$/.test(path) && info.bin) {
				for (const b of typeof info.bin === 'string' ? [basename(path)] : Object.keys(info.bin)) names.add(b);
			}
		}
	} catch {
		// no lock file: no npm commands
	}
	return names;
}

// ---- what the tests and scripts start ----------------------------------

const BUILTINS = new Set(
	(
		'. : [ [[ alias bg break cd continue declare echo eval exit export false fc fg getopts hash jobs kill let ' +
		'local printf pushd popd pwd read readonly return set shift shopt source test times trap true type typeset ' +
		'ulimit umask unalias unset wait'
	).split(' ')
);
const KEYWORDS = new Set([
	'if',
	'then',
	'else',
	'elif',
	'fi',
	'do',
	'done',
	'while',
	'until',
	'!',
	'{',
	'}',
	'time',
	'esac',
	'in'
]);
// Programs that run the program named after their own options (and this
// many further arguments).
const WRAPPERS = {
	env: 0,
	nice: 0,
	nohup: 0,
	setsid: 0,
	stdbuf: 0,
	sudo: 0,
	xargs: 0,
	'xvfb-run': 0,
	timeout: 1,
	flock: 1
};

/**
 * Splits shell text into words and operators. A word is {w, raw, literal}:
 * w its value with quotes removed, literal false when it holds an expansion.
 * Command substitutions inside it are scanned as shell text of their own
 * (their programs land in `found`).
 */
function shellTokens(text, found, line0) {
	const toks = [];
	let i = 0;
	let line = line0;
	const heredocs = [];
	const nested = (start, close) => {
		// text from start to the matching close paren (depth counting, quotes skipped)
		let depth = 1;
		let j = start;
		while (j < text.length && depth > 0) {
			const c = text[j];
			if (c === "'") j = text.indexOf("'", j + 1);
			else if (c === '\\') j++;
			else if (c === '(') depth++;
			else if (c === ')') depth--;
			if (j < 0) return text.length;
			j++;
		}
		shellPrograms(text.slice(start, j - 1), found, line + countLines(text.slice(i, start)));
		return j;
	};
	const dollar = (j) => {
		// at text[j] === '$'; returns the index after the expansion
		if (text.startsWith('$((', j)) {
			let depth = 2;
			j += 3;
			while (j < text.length && depth > 0) {
				if (text[j] === '(') depth++;
				else if (text[j] === ')') depth--;
				j++;
			}
			return j;
		}
		if (text[j + 1] === '(') return nested(j + 2);
		if (text[j + 1] === '{') {
			const e = text.indexOf('}', j);
			return e < 0 ? text.length : e + 1;
		}
		const m = /^\$([A-Za-z_][A-Za-z0-9_]*|[0-9@*#?$!-])?/.exec(text.slice(j));
		return j + m[0].length;
	};
	while (i < text.length) {
		const c = text[i];
		if (c === '\\' && text[i + 1] === '\n') {
			i += 2;
			line++;
			continue;
		}
		if (c === ' ' || c === '\t') {
			i++;
			continue;
		}
		if (c === '\n') {
			toks.push({ op: ';', line });
			i++;
			line++;
			for (const h of heredocs.splice(0)) {
				// skip the body up to the delimiter line
				for (;;) {
					const e = text.indexOf('\n', i);
					const l = text.slice(i, e < 0 ? text.length : e);
					i = e < 0 ? text.length : e + 1;
					line++;
					if ((h.strip ? l.replace(/^\t+/, '') : l) === h.delim || e < 0) break;
				}
			}
			continue;
		}
		if (c === '#') {
			const e = text.indexOf('\n', i);
			i = e < 0 ? text.length : e;
			continue;
		}
		const op = /^(&&|\|\||;;|[;&|()])/.exec(text.slice(i));
		if (op) {
			toks.push({ op: op[0], line });
			i += op[0].length;
			continue;
		}
		const redir = /^(<<-?|<<<|[<>]&|>>|>\||<>|[<>])/.exec(text.slice(i));
		if (redir) {
			if ((c === '<' || c === '>') && text[i + 1] === '(') {
				i = nested(i + 2);
				continue;
			}
			i += redir[0].length;
			while (text[i] === ' ' || text[i] === '\t') i++;
			const start = i;
			const word = readWord();
			if (redir[0].startsWith('<<') && redir[0] !== '<<<') {
				heredocs.push({ delim: word.w, strip: redir[0] === '<<-' });
			}
			if (i === start) i++;
			continue;
		}
		const word = readWord();
		// "2>file": the digits were a descriptor
		if (/^[0-9]+$/.test(word.raw) && (text[i] === '>' || text[i] === '<')) continue;
		toks.push({ ...word, line });
	}
	return toks;

	function readWord() {
		let w = '';
		let literal = true;
		const start = i;
		while (i < text.length) {
			const c = text[i];
			if (/[\s;&|()<>]/.test(c)) break;
			if (c === '\\') {
				w += text[i + 1] ?? '';
				i += 2;
			} else if (c === "'") {
				const e = text.indexOf("'", i + 1);
				const end = e < 0 ? text.length : e;
				w += text.slice(i + 1, end);
				i = end + 1;
			} else if (c === '"') {
				i++;
				while (i < text.length && text[i] !== '"') {
					if (text[i] === '\\') {
						w += text[i + 1] ?? '';
						i += 2;
					} else if (text[i] === '$' && text[i + 1] && /[A-Za-z_({0-9@*#?$!-]/.test(text[i + 1])) {
						i = dollar(i);
						literal = false;
					} else if (text[i] === '`') {
						const e = text.indexOf('`', i + 1);
						shellPrograms(text.slice(i + 1, e < 0 ? text.length : e), found, line);
						i = e < 0 ? text.length : e + 1;
						literal = false;
					} else {
						if (text[i] === '\n') line++;
						w += text[i++];
					}
				}
				i++;
			} else if (c === '$' && text[i + 1] && /[A-Za-z_({0-9@*#?$!-]/.test(text[i + 1])) {
				i = dollar(i);
				literal = false;
			} else if (c === '`') {
				const e = text.indexOf('`', i + 1);
				shellPrograms(text.slice(i + 1, e < 0 ? text.length : e), found, line);
				i = e < 0 ? text.length : e + 1;
				literal = false;
			} else {
				w += c;
				i++;
			}
		}
		return { w, raw: text.slice(start, i), literal };
	}
}

const countLines = (s) => s.split('\n').length - 1;

/** Adds {name, line} for each program the shell text starts. */
function shellPrograms(text, found = [], line0 = 1) {
	const toks = shellTokens(text, found, line0);
	let expect = true; // the next word names a command
	let skipTo = null; // skip words up to this one ('do' after for, 'in' after case)
	let casePattern = false;
	for (let k = 0; k < toks.length; k++) {
		const t = toks[k];
		if (t.op) {
			if (t.op === ';;') casePattern = true;
			if (casePattern && t.op === ')') {
				casePattern = false;
				expect = true;
				continue;
			}
			// name=(...): an array, not a subshell
			if (t.op === '(' && k > 0 && toks[k - 1].raw?.endsWith('=')) {
				while (k < toks.length && toks[k].op !== ')') k++;
				continue;
			}
			if (skipTo !== 'do') expect = true;
			continue;
		}
		if (skipTo) {
			if (t.w === skipTo) {
				if (skipTo === 'in') casePattern = true;
				skipTo = null;
				expect = true;
			}
			continue;
		}
		if (casePattern) {
			if (t.w === 'esac') casePattern = false;
			continue;
		}
		if (!expect) continue;
		if (/^[A-Za-z_][A-Za-z0-9_]*\+?=/.test(t.raw)) continue; // assignment before the command
		if (t.w === 'for' || t.w === 'select') {
			skipTo = 'do';
			continue;
		}
		if (t.w === 'case') {
			skipTo = 'in';
			continue;
		}
		if (KEYWORDS.has(t.w)) continue;
		// name() { ... }: a function definition
		if (toks[k + 1]?.op === '(' && toks[k + 2]?.op === ')') {
			k += 2;
			continue;
		}
		if (t.w === 'exec' || t.w === 'command' || t.w === 'builtin') {
			if (t.w === 'command' && /^-[vV]/.test(toks[k + 1]?.w || '')) expect = false;
			continue;
		}
		if (t.w === 'trap' || t.w === 'eval') {
			const arg = toks[k + 1];
			if (arg && !arg.op && arg.literal) shellPrograms(arg.w, found, arg.line);
			expect = false;
			continue;
		}
		expect = false;
		if (!t.literal || BUILTINS.has(t.w)) continue;
		found.push({ name: t.w, line: t.line });
		if (t.w in WRAPPERS) {
			let skip = WRAPPERS[t.w];
			while (toks[k + 1] && !toks[k + 1].op) {
				const a = toks[k + 1];
				if (a.w.startsWith('-') || (t.w === 'env' && a.w.includes('='))) k++;
				else if (skip > 0) {
					skip--;
					k++;
				} else break;
			}
			expect = true;
		}
	}
	return found;
}

// Make: recipes are shell once make's own references are replaced;
// $(shell ...) anywhere is shell too.
function makePrograms(text) {
	const found = [];
	const lines = text.split('\n');
	const expand = (s, line) => {
		let out = '';
		for (let i = 0; i < s.length; i++) {
			if (s[i] !== '$') {
				out += s[i];
				continue;
			}
			const n = s[i + 1];
			if (n === '$') {
				out += '$';
				i++;
			} else if (n === '(' || n === '{') {
				const close = n === '(' ? ')' : '}';
				let depth = 1;
				let j = i + 2;
				for (; j < s.length && depth > 0; j++) {
					if (s[j] === n) depth++;
					else if (s[j] === close) depth--;
				}
				const inner = s.slice(i + 2, j - 1);
				if (inner.startsWith('shell ')) shellPrograms(expand(inner.slice(6), line), found, line);
				out += '$MAKEVAR';
				i = j - 1;
			} else {
				out += '$MAKEVAR';
				i++;
			}
		}
		return out;
	};
	for (let n = 0; n < lines.length; n++) {
		const first = n + 1;
		let l = lines[n];
		while (l.endsWith('\\') && n + 1 < lines.length) l = l.slice(0, -1) + ' ' + lines[++n].replace(/^\t/, '');
		if (l.startsWith('\t')) shellPrograms(expand(l.slice(1).replace(/^[@+-]+/, ''), first), found, first);
		else expand(l.replace(/#.*/, ''), first);
	}
	return found;
}

const JS_STARTERS = {
	spawn: 'program',
	spawnSync: 'program',
	execFile: 'program',
	execFileSync: 'program',
	exec: 'shell',
	execSync: 'shell'
};

// The first argument when it is a string literal, else null.
function literalArg(src, at) {
	const m = /^\s*(?:'([^'\\\n]*)'|"([^"\\\n]*)"|`([^`\\$]*)`)\s*[,)]/.exec(src.slice(at));
	return m ? (m[1] ?? m[2] ?? m[3]) : null;
}

function jsPrograms(src) {
	const found = [];
	const callees = new Map(); // local name -> kind
	const spaces = [];
	for (const m of src.matchAll(/import\s*\{([^}]*)\}\s*from\s*['"](?:node:)?child_process['"]/g)) {
		for (const part of m[1].split(',')) {
			const [orig, local] = part
				.replace(/^\s*type\s+/, '')
				.trim()
				.split(/\s+as\s+/);
			if (JS_STARTERS[orig]) callees.set(local || orig, JS_STARTERS[orig]);
		}
	}
	for (const m of src.matchAll(
		/(?:const|let|var)\s*\{([^}]*)\}\s*=\s*require\(\s*['"](?:node:)?child_process['"]\s*\)/g
	)) {
		for (const part of m[1].split(',')) {
			const [orig, local] = part.trim().split(/\s*:\s*/);
			if (JS_STARTERS[orig]) callees.set(local || orig, JS_STARTERS[orig]);
		}
	}
	for (const m of src.matchAll(/import\s+(?:\*\s+as\s+)?(\w+)\s+from\s*['"](?:node:)?child_process['"]/g))
		spaces.push(m[1]);
	for (const m of src.matchAll(/(?:const|let|var)\s+(\w+)\s*=\s*require\(\s*['"](?:node:)?child_process['"]\s*\)/g))
		spaces.push(m[1]);
	for (const s of spaces) for (const [k, v] of Object.entries(JS_STARTERS)) callees.set(`${s}.${k}`, v);
	if (callees.size === 0) return found;
	const names = [...callees.keys()].map((k) => k.replace('.', '\\s*\\.\\s*')).join('|');
	for (const m of src.matchAll(new RegExp(`(?<![\\w.$])(${names})\\s*\\(`, 'g'))) {
		const arg = literalArg(src, m.index + m[0].length);
		if (arg === null) continue;
		const line = countLines(src.slice(0, m.index)) + 1;
		if (callees.get(m[1].replace(/\s/g, '')) === 'shell') shellPrograms(arg, found, line);
		else found.push({ name: arg, line });
	}
	return found;
}

function cppPrograms(src) {
	const found = [];
	// comments out, line breaks kept
	const code = src.replace(/"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, (c) =>
		c[0] === '"' || c[0] === "'" ? c : c.replace(/[^\n]/g, ' ')
	);
	const re =
		/(?<![\w.>])(?:std::)?(execlp|execvp|execvpe|execl|execle|execv|posix_spawnp|posix_spawn|system|popen)\s*\(/g;
	for (const m of code.matchAll(re)) {
		let at = m.index + m[0].length;
		if (m[1].startsWith('posix_spawn')) {
			const comma = code.indexOf(',', at);
			if (comma < 0) continue;
			at = comma + 1;
		}
		const lit = /^\s*"((?:[^"\\\n]|\\.)*)"\s*[,)]/.exec(code.slice(at));
		if (!lit) continue;
		const line = countLines(code.slice(0, m.index)) + 1;
		if (m[1] === 'system' || m[1] === 'popen') shellPrograms(lit[1], found, line);
		else found.push({ name: lit[1], line });
	}
	return found;
}

function cmakePrograms(src, targets) {
	const found = [];
	const code = src.replace(/#[^\n]*/g, '');
	for (const m of code.matchAll(/\bfind_program\s*\(([^)]*)\)/gi)) {
		const args = m[1].trim().split(/\s+/).slice(1);
		const ni = args.indexOf('NAMES');
		const names = [];
		for (const a of ni >= 0 ? args.slice(ni + 1) : args.slice(0, 1)) {
			if (/^[A-Z_]+$/.test(a) && ni >= 0) break; // next keyword
			names.push(a.replace(/"/g, ''));
		}
		if (names.length) found.push({ name: names.join('|'), line: countLines(code.slice(0, m.index)) + 1 });
	}
	for (const m of code.matchAll(/\bCOMMAND\s+("?)([^\s")]+)\1/g)) {
		const name = m[2];
		if (name.includes('$') || targets.has(name)) continue;
		found.push({ name, line: countLines(code.slice(0, m.index)) + 1 });
	}
	return found;
}

function isShellScript(path) {
	if (path.endsWith('.sh')) return true;
	try {
		const head = readFileSync(path, 'utf8').slice(0, 100);
		return /^#!\s*\S*\/(env\s+)?(ba|da)?sh\b/.test(head);
	} catch {
		return false;
	}
}

function* walk(path) {
	const st = statSync(path, { throwIfNoEntry: false });
	if (!st) return;
	if (st.isFile()) {
		yield path;
		return;
	}
	for (const e of readdirSync(path)) if (!SKIP_DIRS.has(e)) yield* walk(join(path, e));
}

function buildTargets() {
	const targets = new Set();
	for (const f of walk(root)) {
		if (!/(^|\/)CMakeLists\.txt$|\.cmake$/.test(f)) continue;
		for (const m of readFileSync(f, 'utf8').matchAll(/\badd_executable\s*\(\s*([\w.+-]+)/g)) targets.add(m[1]);
	}
	return targets;
}

function startedPrograms(targets) {
	const uses = [];
	for (const top of SCANNED) {
		for (const f of walk(join(root, top))) {
			const rel = relative(root, f);
			const src = () => readFileSync(f, 'utf8');
			let found = [];
			if (/\.(mjs|cjs|js|ts)$/.test(f)) found = jsPrograms(src());
			else if (/\.(cpp|cc|hpp|h)$/.test(f)) found = cppPrograms(src());
			else if (/(^|\/)CMakeLists\.txt$|\.cmake$/.test(f)) found = cmakePrograms(src(), targets);
			else if (basename(f) === 'Makefile' || f.endsWith('.mk')) found = makePrograms(src());
			else if (rel === 'package.json') {
				const text = src();
				for (const [key, cmd] of Object.entries(JSON.parse(text).scripts || {})) {
					const at = text.indexOf(`${JSON.stringify(key)}:`);
					found.push(...shellPrograms(cmd, [], at < 0 ? 1 : countLines(text.slice(0, at)) + 1));
				}
			} else if (isShellScript(f)) found = shellPrograms(src());
			for (const u of found) uses.push({ ...u, file: rel });
		}
	}
	return uses;
}

// ---- the verdict --------------------------------------------------------

const origins = new Map();
function whereFrom(name) {
	if (!origins.has(name)) origins.set(name, findOrigin(name));
	return origins.get(name);
}

function findOrigin(name) {
	for (const dir of (process.env.PATH || '').split(':')) {
		const p = join(dir, name);
		if (!existsSync(p)) continue;
		for (const q of [p, realpathOrNull(p)]) {
			try {
				const owner = execFileSync('dpkg-query', ['-S', q], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
				return `on this machine ${p} from Debian package ${owner.split(':')[0]}`;
			} catch {
				// not a packaged path
			}
		}
		return `on this machine ${p}, from no Debian package`;
	}
	return 'not found on this machine';
}

export { shellPrograms, makePrograms, jsPrograms, cppPrograms, cmakePrograms };

if (import.meta.url === pathToFileURL(process.argv[1] || '').href) main();

function main() {
	const errors = [];
	const provided = providedPrograms(errors);
	const npm = npmCommands();
	const targets = buildTargets();
	const ok = (name) => {
		if (name.includes('/')) {
			// a path inside the tree or the build is ours; a system path must be provided
			if (!name.startsWith('/')) return true;
			return provided.real.has(realpathOrNull(name));
		}
		return provided.names.has(name) || npm.has(name) || targets.has(name);
	};
	const bad = startedPrograms(targets).filter((u) => !u.name.split('|').some(ok));
	for (const u of bad) {
		const name = u.name.split('|')[0];
		errors.push(
			`${u.file}:${u.line}: starts "${name}", which scripts/install-deps.sh does not provide (${whereFrom(name)})`
		);
	}
	if (errors.length) {
		console.error(`check-programs: ${errors.length} problem(s):\n  ${errors.join('\n  ')}`);
		console.error('Add the Debian package that ships each program to scripts/install-deps.sh, or stop starting it.');
		process.exit(1);
	}
	console.log(`check-programs: every program started by tests and scripts comes from scripts/install-deps.sh`);
}
