// What the program check reads as started, for the shapes our scripts use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shellPrograms, makePrograms, jsPrograms, cppPrograms, cmakePrograms } from './check-programs.mjs';

const names = (found) => found.map((f) => f.name);

test('shell: commands, not their words, quotes, comments or here-documents', () => {
	const cases = [
		['a b c; d && e || f | g & h', ['a', 'd', 'e', 'f', 'g', 'h']],
		['X=1 Y="a b" prog arg', ['prog']],
		['echo "use (import -window root) here" # xdotool', []],
		["printf '%s' 'a; rm -rf x'", []],
		['cat <<MSG\nXvfb :99 &\nMSG\nafter', ['cat', 'after']],
		["python3 - x <<'PY'\nimport json\nPY\nnext", ['python3', 'next']],
		['x=$(basename "$(dirname "$f")")', ['dirname', 'basename']],
		['echo "== $(uname -r)" `hostname`', ['uname', 'hostname']],
		['"$bin" --flag; exec "$real" "$@"', []],
		['exec node x.mjs', ['node']],
		['if command -v node >/dev/null 2>&1; then pkgs+=(nodejs npm); fi', []],
		['pkgs=(\n  build-essential cmake\n  git\n)', []],
		['for f in a b c; do gzip "$f"; done', ['gzip']],
		['case "$*" in "ppm:-" | "-strip") set -- x ;; *) tr a b ;; esac', ['tr']],
		['while [ ! -e f ] && [ $i -lt 9 ]; do sleep 0.1; i=$((i + 1)); done', ['sleep']],
		['trap \'kill "$p"; rm -f x\' EXIT', ['rm']],
		['env -i A=1 timeout 5 flock /tmp/l make test', ['env', 'timeout', 'flock', 'make']],
		['f() { true; }\nf', ['f']],
		['a 2>/dev/null >out < in; b', ['a', 'b']],
		['/usr/local/bin/convert x.png y.png', ['/usr/local/bin/convert']]
	];
	for (const [text, want] of cases) assert.deepEqual(names(shellPrograms(text)), want, text);
});

test('shell: a program is reported at its line', () => {
	assert.deepEqual(shellPrograms('a\n\ncat <<E\nx\nE\nb \\\n  c\nd'), [
		{ name: 'a', line: 1 },
		{ name: 'cat', line: 3 },
		{ name: 'b', line: 6 },
		{ name: 'd', line: 8 }
	]);
});

test('make: recipes and $(shell), with make references as variables', () => {
	const mk =
		'J ?= $(shell nproc)\n\nt: a\n\t@cd $(OUT) && ctest -j $(J)\n\t$(MAKE) x\n\tX=$$HOME npm run \\\n\t  build\n# not: xdotool\n';
	assert.deepEqual(makePrograms(mk), [
		{ name: 'nproc', line: 1 },
		{ name: 'ctest', line: 4 },
		{ name: 'npm', line: 6 }
	]);
});

test('js: literal programs of child_process calls only', () => {
	const src = [
		"import { spawn, execFileSync as run, type ChildProcess } from 'node:child_process';",
		"import * as cp from 'child_process';",
		"spawn('Xvfb', [':1']);",
		"run('tar', ['-c']);",
		"cp.execSync('git status | grep x');",
		'spawn(process.execPath, []);',
		'spawn(bin, []);',
		"exec('begin');",
		"other.spawn('nope');"
	].join('\n');
	assert.deepEqual(jsPrograms(src), [
		{ name: 'Xvfb', line: 3 },
		{ name: 'tar', line: 4 },
		{ name: 'git', line: 5 },
		{ name: 'grep', line: 5 }
	]);
	assert.deepEqual(jsPrograms("exec('xdotool');"), [], 'no child_process import');
});

test('c++: literal programs of exec, spawn, system and popen', () => {
	const src = [
		'execlp("xdg-open", "xdg-open", url, nullptr);',
		'posix_spawnp(&pid, "minisign", &fa, nullptr, argv, environ);',
		'posix_spawn(&pid, LUMORA_STDIO_PATH, &fa, nullptr, argv, env);',
		'std::system("gzip -d x.gz && tar -xf x");',
		'popen("curl -s https://example.org/x", "r"); /* execlp("nope") */',
		'// system("xdotool");',
		'my_system("nope");'
	].join('\n');
	assert.deepEqual(names(cppPrograms(src)), ['xdg-open', 'minisign', 'gzip', 'tar', 'curl']);
});

test('cmake: find_program names and COMMAND programs that are not targets', () => {
	const src = [
		'find_program(MINISIGN minisign REQUIRED)',
		'find_program(PY NAMES python3 python REQUIRED)',
		'add_test(NAME a COMMAND lumora_tests --x)',
		'add_test(NAME b COMMAND ${NODE} x.mjs)',
		'add_custom_command(OUTPUT y COMMAND gzip -k y)'
	].join('\n');
	assert.deepEqual(names(cmakePrograms(src, new Set(['lumora_tests']))), ['minisign', 'python3|python', 'gzip']);
});
