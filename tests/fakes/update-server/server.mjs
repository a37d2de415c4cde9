// Local HTTPS stand-in for the update server.
//
//   node server.mjs --root DIR [--port N] [--cert FILE] [--key FILE]
//
// Serves the files under DIR by request path. A file "<path>.status" next to
// (or instead of) "<path>" sets the answer's status code, so a test can make
// the manifest answer 204, 500 and so on. Prints "listening <port>" once
// ready; --port 0 (the default) picks a free port.
import { createServer } from 'node:https';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const keys = join(here, '..', '..', 'keys', 'ca');
const args = { port: '0', cert: join(keys, 'server.pem'), key: join(keys, 'server.key'), root: '' };
for (let i = 2; i < process.argv.length; i += 2) {
	const name = process.argv[i].replace(/^--/, '');
	if (!(name in args) || i + 1 >= process.argv.length) {
		console.error(`unknown or incomplete option ${process.argv[i]}`);
		process.exit(2);
	}
	args[name] = process.argv[i + 1];
}
if (!args.root) {
	console.error('--root is required');
	process.exit(2);
}

const server = createServer({ cert: readFileSync(args.cert), key: readFileSync(args.key) }, (req, res) => {
	const path = decodeURIComponent(new URL(req.url, 'https://127.0.0.1').pathname);
	const file = normalize(join(args.root, path));
	if (!file.startsWith(normalize(args.root + '/')) || req.method !== 'GET') {
		res.writeHead(400).end();
		return;
	}
	const statusFile = `${file}.status`;
	let status = 200;
	if (existsSync(statusFile)) status = Number(readFileSync(statusFile, 'utf8').trim());
	else if (!existsSync(file) || !statSync(file).isFile()) status = 404;
	const body = existsSync(file) && statSync(file).isFile() ? readFileSync(file) : Buffer.alloc(0);
	if (status === 204) {
		res.writeHead(204).end();
		return;
	}
	res.writeHead(status, {
		'content-type': file.endsWith('.json') ? 'application/json' : 'application/octet-stream',
		'content-length': body.length
	});
	res.end(body);
});
server.listen(Number(args.port), '127.0.0.1', () => {
	console.log(`listening ${server.address().port}`);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
