// What the benchmarks share: their own X server, the median, the executable they time.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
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

export const median = (xs) => {
	const s = [...xs].sort((a, b) => a - b);
	const m = s.length >> 1;
	return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/** The lumora executable named by LUMORA_BIN; exits with 2 when there is none. */
export function lumoraBin() {
	const bin = resolve(process.env.LUMORA_BIN || '');
	if (!process.env.LUMORA_BIN || !existsSync(bin)) {
		console.error(`no lumora executable at "${process.env.LUMORA_BIN || ''}" (built with -DLUMORA_AUTOMATION=ON)`);
		process.exit(2);
	}
	return bin;
}

/** Proportional set size of the given processes, in MiB; a process gone meanwhile counts 0. */
export function pssMiB(pids) {
	let kb = 0;
	for (const pid of pids) {
		try {
			kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
		} catch {
			// gone
		}
	}
	return kb / 1024;
}
