// Runs the real host headless (lumora-stdio: one JSON request per line on stdin, one answer per line on
// stdout) against a fresh data directory, so interface data code is tested against the real SQL bridge.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

/** The host binary: LUMORA_STDIO, else the one of the test build when it exists. Suites skip without one. */
export function stdioHostPath(): string | null {
	if (process.env.LUMORA_STDIO) return process.env.LUMORA_STDIO;
	const built = join(repo, 'out', 'test', 'src', 'stdio', 'lumora-stdio');
	return existsSync(built) ? built : null;
}

export interface StdioHost {
	invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
	/** The data directory of this run ($XDG_DATA_HOME/app.lumora.desktop). */
	dataDir: string;
	close(): Promise<void>;
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

export async function startHost(): Promise<StdioHost> {
	const bin = stdioHostPath();
	if (!bin) throw new Error('lumora-stdio not found: set LUMORA_STDIO or build it');
	const home = mkdtempSync(join(tmpdir(), 'lumora-ui-'));
	const child: ChildProcessWithoutNullStreams = spawn(bin, [], {
		env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), HOME: home, XDG_RUNTIME_DIR: home },
		stdio: ['pipe', 'pipe', 'pipe']
	});
	let stderr = '';
	child.stderr.on('data', (d) => (stderr += d));

	const pending = new Map<number, Pending>();
	let exited: string | null = null;
	const failAll = (why: string) => {
		exited = why;
		for (const p of pending.values()) p.reject(new Error(why));
		pending.clear();
	};
	child.on('exit', (code, signal) => failAll(`lumora-stdio exited (${code ?? signal}): ${stderr.trim()}`));
	child.on('error', (err) => failAll(`lumora-stdio: ${err.message}`));

	createInterface({ input: child.stdout }).on('line', (line) => {
		if (!line.trim()) return;
		const msg = JSON.parse(line) as { id: number; ok?: unknown; err?: string };
		const p = pending.get(msg.id);
		if (!p) return;
		pending.delete(msg.id);
		if ('err' in msg) p.reject(msg.err);
		else p.resolve(msg.ok);
	});

	let nextId = 1;
	const invoke = <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
		new Promise<T>((res, rej) => {
			if (exited) return rej(new Error(exited));
			const id = nextId++;
			pending.set(id, { resolve: res as (v: unknown) => void, reject: rej });
			// Same encoding as the page's bridge: standard JSON (a non-finite number becomes null).
			child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
		});

	// The host answers nothing before its database is open; a first round trip proves it is up.
	await invoke('db_query', { sql: 'select 1', params: [] });

	return {
		invoke,
		dataDir: join(home, 'data', 'app.lumora.desktop'),
		async close() {
			if (!exited) {
				const done = new Promise<void>((r) => child.once('exit', () => r()));
				child.stdin.end();
				const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
				await done;
				clearTimeout(timer);
			}
			rmSync(home, { recursive: true, force: true });
		}
	};
}
