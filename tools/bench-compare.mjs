// Runs the same scripted shift natively (korvane-sim) and in WebAssembly
// under node (wasm-sim.mjs) and prints the cost of one main step in each and
// their ratio. Start-up is measured separately (the same script without the
// ticks) and taken off, so the figure is the step itself.
//
//   node tools/bench-compare.mjs [--ticks N] [--runs K] [--incidents N]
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

const openIncidents = option('--incidents', 150);

// A busy multi-agency shift: `openIncidents` calls spawned at the start, then
// `count` main steps at 8x.
function script(count) {
  return [
    { op: 'prepareCustom', args: { services: ['AMBULANCE', 'POLICE', 'FIRE'], demand: 'Extreme', shiftLength: 0 } },
    { op: 'startShift', args: {} },
    ...Array.from({ length: openIncidents }, () => ({ op: 'spawnIncident', args: {} })),
    { op: 'setSpeed', args: { speed: 8 } },
    { op: 'tick', args: { count } },
  ].map((line) => JSON.stringify(line)).join('\n') + '\n';
}

const runners = {
  native: [path.join(root, 'build/native/korvane-sim')],
  wasm: [process.execPath, '--no-experimental-fetch', path.join(root, 'tools/wasm-sim.mjs')],
};

function fastest(command, input) {
  let best = Infinity;
  for (let i = 0; i < runs; i++) {
    const started = process.hrtime.bigint();
    const result = spawnSync(command[0], command.slice(1), { input, encoding: 'utf8' });
    const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
    if (result.status !== 0 || result.stdout.includes('"ok":false')) {
      throw new Error(`${command.join(' ')} failed: ${result.stderr || result.stdout}`);
    }
    best = Math.min(best, elapsed);
  }
  return best;
}

const costs = {};
for (const [name, command] of Object.entries(runners)) {
  const startup = fastest(command, script(0));
  const full = fastest(command, script(ticks));
  costs[name] = ((full - startup) * 1000) / ticks;  // microseconds per step
  console.log(`${name.padEnd(6)} ${openIncidents} open incidents, start-up ${startup.toFixed(1)} ms, main step ${costs[name].toFixed(3)} µs ` +
    `(${ticks} steps, best of ${runs})`);
}
console.log(`wasm/native main-step ratio: ${(costs.wasm / costs.native).toFixed(2)}`);
