// End-to-end run: one Xvfb display for all specs, each spec file under
// node:test; every process started here is stopped by its id.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, artifactsDir, stopPids, processTree, waitFor } from './harness.mjs';

function freeDisplay() {
	for (let n = 90; n < 400; n++) {
		if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) return n;
	}
	throw new Error('no free X display number');
}

if (!process.env.LUMORA_BIN) {
	console.error('LUMORA_BIN must name the lumora executable (built with -DLUMORA_AUTOMATION=ON)');
	process.exit(2);
}
mkdirSync(artifactsDir, { recursive: true });

const display = freeDisplay();
const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], {
	stdio: 'ignore'
});
let status = 1;
try {
	await waitFor(() => existsSync(`/tmp/.X11-unix/X${display}`), { what: 'Xvfb' });
	const specDir = join(repoRoot, 'tests/e2e/specs');
	const filter = process.argv.slice(2);
	const specs = readdirSync(specDir)
		.filter((f) => f.endsWith('.mjs'))
		.filter((f) => filter.length === 0 || filter.some((s) => f.includes(s)))
		.sort()
		.map((f) => join(specDir, f));
	const child = spawn(process.execPath, ['--test', '--test-concurrency=1', ...specs], {
		stdio: 'inherit',
		env: { ...process.env, DISPLAY: `:${display}`, GSETTINGS_BACKEND: 'memory' }
	});
	status = await new Promise((res) => child.on('exit', (code, signal) => res(code ?? (signal ? 1 : 0))));
	await stopPids(processTree(child.pid).filter((p) => p !== child.pid));
} finally {
	await stopPids([xvfb.pid]);
}
process.exit(status);
