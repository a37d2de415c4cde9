// The local HTTPS fake update server, serving a directory on the test build's update address.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { repoRoot } from './harness.mjs';

export const UPDATE_PORT = 47801; // the test build's update server address

/** Starts the server on `root` and resolves its process once it listens; stop it with stopPids. */
export async function startUpdateServer(root) {
	const server = spawn(
		process.execPath,
		[join(repoRoot, 'tests/fakes/update-server/server.mjs'), '--root', root, '--port', String(UPDATE_PORT)],
		{
			stdio: ['ignore', 'pipe', 'inherit']
		}
	);
	await new Promise((resolve, reject) => {
		server.stdout.on('data', (d) => String(d).includes('listening') && resolve());
		server.once('exit', (code) => reject(new Error(`update server exited with ${code}`)));
	});
	return server;
}
