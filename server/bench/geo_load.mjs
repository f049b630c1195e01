// GET /ready latency while the geo services carry their heaviest load: eight
// clients each send the most expensive requests allowed (a 100 x 100
// duration table, a 25-point route) back to back for `--seconds`, while one
// more client asks /ready every 20 ms. Prints /ready's p50, p99 and worst
// latency, the same without load, and how many geo answers came back.
// The goal is /ready's p99 within 50 ms under that load: the geo services
// run on their own pool, so sign-in, /ready and the game never queue
// behind them.
//
//   node server/bench/geo_load.mjs [--seconds 10] [--clients 8] [--server PATH]
//
// Starts build/native/korvane-server (or the binary given) on a free port with a throwaway state
// directory and the per-address geo share lifted (every client is 127.0.0.1).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && /^\d+$/.test(args[i + 1] ?? '') ? Number(args[i + 1]) : fallback;
};
const seconds = option('--seconds', 10);
const clients = option('--clients', 8);
const READY_EVERY_MS = 20;
const serverAt = args.indexOf('--server');
const binary = serverAt >= 0 && args[serverAt + 1] ? path.resolve(args[serverAt + 1]) : path.join(root, 'build/native/korvane-server');

function startServer() {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-geo-bench-'));
  const child = spawn(binary, [], {
    env: {
      ...process.env,
      PORT: '0',
      KORVANE_STATE_DIR: stateDir,
      KORVANE_ACCESS_LOG: '0',
      KORVANE_GEO_RATE: '1000000',
      KORVANE_GEO_BURST: '1000000',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let printed = '';
  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    }
    fs.rmSync(stateDir, { recursive: true, force: true });
  };
  const url = new Promise((resolve, reject) => {
    const read = (chunk) => {
      printed += chunk.toString();
      const found = /korvane-server listening on (http:\/\/\S+)/.exec(printed);
      if (found) resolve(found[1]);
    };
    child.stdout.on('data', read);
    child.stderr.on('data', read);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the server exited (${code}):\n${printed}`)));
    setTimeout(() => reject(new Error(`the server did not start:\n${printed}`)), 30000);
  });
  return { url, close };
}

/** One GET on a keep-alive agent: resolves with the status and the milliseconds it took. */
function get(agent, base, pathAndQuery) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const req = http.get(base + pathAndQuery, { agent }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, ms: Number(process.hrtime.bigint() - started) / 1e6 }));
    });
    req.on('error', () => resolve({ status: 0, ms: Number(process.hrtime.bigint() - started) / 1e6 }));
  });
}

// Points spread over the catalogue's region (Bristol, Bath, Weston, the Mendips), from a fixed seed.
function points(count, seed) {
  let state = seed;
  const next = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  const out = [];
  for (let i = 0; i < count; i++) out.push(`${(-2.95 + next() * 0.65).toFixed(5)},${(51.25 + next() * 0.3).toFixed(5)}`);
  return out.join(';');
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

async function readyLatencies(base, untilMs) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const times = [];
  let failed = 0;
  while (Date.now() < untilMs) {
    const started = Date.now();
    const { status, ms } = await get(agent, base, '/ready');
    if (status === 200) times.push(ms);
    else failed++;
    const rest = READY_EVERY_MS - (Date.now() - started);
    if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
  }
  agent.destroy();
  times.sort((a, b) => a - b);
  return { times, failed };
}

function describe(label, { times, failed }) {
  if (times.length === 0) return `${label}: no answers (${failed} failed)`;
  const f = (ms) => `${ms.toFixed(1)} ms`;
  return `${label}: p50 ${f(quantile(times, 0.5))}, p99 ${f(quantile(times, 0.99))}, worst ${f(times[times.length - 1])} (${times.length} requests${failed ? `, ${failed} failed` : ''})`;
}

const server = startServer();
try {
  const base = await server.url;
  const table = `/geo/osrm/table/v1/driving/${points(100, 7)}?annotations=duration,distance`;
  const route = `/geo/osrm/route/v1/driving/${points(25, 11)}?overview=full&geometries=geojson`;
  const probe = await get(new http.Agent(), base, table);
  if (probe.status !== 200) throw new Error(`the 100 x 100 table answered ${probe.status}`);

  const idle = await readyLatencies(base, Date.now() + 2000);
  console.log(describe('GET /ready, no load            ', idle));

  const until = Date.now() + seconds * 1000;
  const counts = { table: 0, route: 0, other: 0 };
  const load = Array.from({ length: clients }, async (_, i) => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    for (let n = i; Date.now() < until; n++) {
      const kind = n % 2 === 0 ? 'table' : 'route';
      const { status } = await get(agent, base, kind === 'table' ? table : route);
      counts[status === 200 ? kind : 'other']++;
    }
    agent.destroy();
  });
  const loaded = await readyLatencies(base, until);
  await Promise.all(load);
  console.log(describe(`GET /ready, ${clients} geo clients     `, loaded));
  console.log(
    `geo answers in ${seconds} s: ${counts.table} tables of 100 x 100, ${counts.route} routes of 25 points` +
      (counts.other ? `, ${counts.other} not 200` : ''),
  );
  const p99 = loaded.times.length ? quantile(loaded.times, 0.99) : Infinity;
  console.log(`goal: /ready p99 <= 50 ms under geo load: ${p99 <= 50 ? 'met' : 'NOT met'}`);
} finally {
  await server.close();
}
