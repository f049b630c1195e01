// The main step of a busy multi-agency shift with all twelve colleagues at
// work: 150 calls spawned at the start, nobody else answering or
// dispatching, then main steps at 8x, natively (korvane-sim) and in
// WebAssembly under node (wasm-sim.mjs). Start-up (the same script without
// the ticks) is taken off. Also prints what the colleagues did in the timed
// steps, so the figure is known to include their work.
//
//   node tools/bench-staff.mjs [--ticks N] [--runs K]
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && /^\d+$/.test(args[i + 1] ?? '') ? Number(args[i + 1]) : fallback;
};
const ticks = option('--ticks', 400);
const runs = option('--runs', 5);
const OPEN_INCIDENTS = 150;

const setup = [
  { op: 'prepareCustom', args: { services: ['AMBULANCE', 'POLICE', 'FIRE'], demand: 'Extreme', shiftLength: 0 } },
  { op: 'startShift', args: {} },
  ...Array.from({ length: OPEN_INCIDENTS }, () => ({ op: 'spawnIncident', args: {} })),
  { op: 'setSpeed', args: { speed: 8 } },
];

const toLines = (ops) => ops.map((line) => JSON.stringify(line)).join('\n') + '\n';
const script = (count, read = []) => toLines([...setup, { op: 'tick', args: { count } }, ...read]);

const runners = {
  native: [path.join(root, 'build/native/korvane-sim')],
  wasm: [process.execPath, '--no-experimental-fetch', path.join(root, 'tools/wasm-sim.mjs')],
};

function run(command, input) {
  const started = process.hrtime.bigint();
  const result = spawnSync(command[0], command.slice(1), { input, encoding: 'utf8', maxBuffer: 1 << 28 });
  const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
  if (result.status !== 0 || result.stdout.includes('"ok":false')) {
    throw new Error(`${command.join(' ')} failed: ${result.stderr || result.stdout.slice(0, 400)}`);
  }
  return { elapsed, answers: result.stdout.trim().split('\n').map((line) => JSON.parse(line)) };
}

function fastest(command, input) {
  let best = Infinity;
  for (let i = 0; i < runs; i++) best = Math.min(best, run(command, input).elapsed);
  return best;
}

const probe = run(runners.native, script(ticks, [
  { op: 'get', args: { pointer: '/stats' } },
  { op: 'get', args: { pointer: '/controlStaff' } },
]));
const stats = probe.answers.at(-2).result;
const staff = probe.answers.at(-1).result;
const working = staff.filter((m) => m.decisions > 0).length;
console.log(`colleagues in ${ticks} steps: ${staff.length} on duty, ${working} acted; ${stats.aiCallsHandled} calls answered, ` +
  `${stats.aiDispatches} units dispatched, ${stats.aiStaffMistakes} mistakes`);
const costs = {};
for (const [name, command] of Object.entries(runners)) {
  const startup = fastest(command, script(0));
  const full = fastest(command, script(ticks));
  costs[name] = ((full - startup) * 1000) / ticks;
  console.log(`${name.padEnd(6)} ${OPEN_INCIDENTS} open incidents, 12 colleagues: main step ${costs[name].toFixed(3)} µs ` +
    `(${ticks} steps, best of ${runs}, start-up ${startup.toFixed(1)} ms taken off)`);
}
console.log(`wasm/native main-step ratio with colleagues: ${(costs.wasm / costs.native).toFixed(2)}`);
