#!/usr/bin/env node
// Development server for the built client (client/dist) on 127.0.0.1.
//
//   node tools/serve.mjs [--port] [N]  # else KORVANE_PORT or PORT; default 8080; 0 = any free port
//
//   import { startServer } from './tools/serve.mjs';
//   const server = await startServer({ root: distDir, port: 0 });
//   ... server.url ...; await server.close();
//
// Only files inside the root are served; anything that resolves elsewhere
// (.., encoded separators, symlinks out of the root) answers 404.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const CONTENT_TYPES = Object.freeze({
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.wasm': 'application/wasm',
  '.map': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
});

/**
 * Maps a request path to a file inside `root` (a real path), or null when it
 * names nothing servable there.
 * @param {string} root
 * @param {string} requestUrl
 * @returns {Promise<string | null>}
 */
export async function resolveRequestPath(root, requestUrl) {
  let pathname;
  try {
    pathname = decodeURIComponent(new URL(requestUrl, 'http://127.0.0.1').pathname);
  } catch {
    return null;
  }
  if (pathname.includes('\0') || pathname.includes('\\')) return null;
  let candidate = path.resolve(root, '.' + path.posix.normalize('/' + pathname));
  if (!isInside(root, candidate)) return null;
  try {
    if ((await fs.promises.stat(candidate)).isDirectory()) candidate = path.join(candidate, 'index.html');
    const real = await fs.promises.realpath(candidate);
    if (!isInside(root, real) || !(await fs.promises.stat(real)).isFile()) return null;
    return real;
  } catch {
    return null;
  }
}

/** @param {string} root @param {string} candidate */
function isInside(root, candidate) {
  return candidate === root || candidate.startsWith(root + path.sep);
}

/**
 * @param {{ root: string, port?: number, host?: string }} options
 * @returns {Promise<{ url: string, port: number, close: () => Promise<void> }>}
 */
export async function startServer({ root, port = 8080, host = '127.0.0.1' }) {
  const realRoot = await fs.promises.realpath(root);
  const server = http.createServer(async (req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain; charset=utf-8' }).end('method not allowed\n');
      return;
    }
    const file = await resolveRequestPath(realRoot, req.url ?? '/');
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found\n');
      return;
    }
    const type = CONTENT_TYPES[/** @type {keyof typeof CONTENT_TYPES} */ (path.extname(file).toLowerCase())];
    const body = await fs.promises.readFile(file).catch(() => null);
    if (!body) {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found\n');
      return;
    }
    res.writeHead(200, {
      'Content-Type': type ?? 'application/octet-stream',
      'Content-Length': body.length,
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(undefined));
  });
  const address = server.address();
  const actualPort = typeof address === 'object' && address ? address.port : port;
  return {
    url: `http://${host}:${actualPort}`,
    port: actualPort,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** The port from `N`, `--port N` or `--port=N`; undefined when not given. @param {string[]} args */
function portArgument(args) {
  if (args.length === 0) return undefined;
  if (args.length === 2 && args[0] === '--port') return args[1];
  if (args.length === 1) return args[0]?.startsWith('--port=') ? args[0].slice('--port='.length) : args[0];
  return args.join(' ');
}

async function main() {
  const { paths } = await import('../client/paths.mjs');
  const raw = portArgument(process.argv.slice(2)) ?? process.env.KORVANE_PORT ?? process.env.PORT ?? '8080';
  const port = Number(raw);
  if (!/^\d+$/.test(raw) || port > 65535) {
    console.error(`serve: not a port number: ${raw}`);
    process.exit(2);
  }
  if (!fs.existsSync(path.join(paths.distDir, 'app.html'))) {
    console.error(`serve: ${paths.distDir}/app.html is missing; run \`npm run build\` first`);
    process.exit(1);
  }
  const server = await startServer({ root: paths.distDir, port });
  console.log(`Korvane client: ${server.url}/app.html?offline=1&desktop=1`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((err) => {
    console.error(`serve: ${err.message}`);
    process.exit(1);
  });
}
