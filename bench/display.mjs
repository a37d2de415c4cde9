// The benchmarks' own X server: a free display number, Xvfb at 1920x1200, DISPLAY set for the app.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { waitFor } from '../tests/e2e/harness.mjs';

function freeDisplay(first) {
	for (let n = first; n < first + 250; n++)
		if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) return n;
	throw new Error('no free display');
}

/** Starts Xvfb and points DISPLAY at it; `ready()` waits for its socket. Stop it with stopPids([pid]). */
export function startXvfb(first = 150) {
	const display = freeDisplay(first);
	const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
	process.env.DISPLAY = `:${display}`;
	return {
		pid: xvfb.pid,
		display,
		ready: () => waitFor(() => existsSync(`/tmp/.X11-unix/X${display}`), { what: 'Xvfb' })
	};
}
