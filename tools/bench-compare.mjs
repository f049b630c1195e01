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

// A busy multi-agency shift: `openIncidents` calls spawned at the start,
// every unit sent to one of its service's open incidents (in turn, as the
// native busy-shift benchmark does), then `count` main steps at 8x.
const setup = [
  { op: 'prepareCustom', args: { services: ['AMBULANCE', 'POLICE', 'FIRE'], demand: 'Extreme', shiftLength: 0 } },
  { op: 'startShift', args: {} },
  ...Array.from({ length: openIncidents }, () => ({ op: 'spawnIncident', args: {} })),
];

function toLines(ops) {
  return ops.map((line) => JSON.stringify(line)).join('\n') + '\n';
}

// The engine is deterministic, so the units and incidents read once from the
// native build are the ones both builds will hold after the set-up.
function dispatchesForEveryUnit() {
  const probe = spawnSync(path.join(root, 'build/native/korvane-sim'), [], {
    input: toLines([...setup, { op: 'get', args: { pointer: '/units' } }, { op: 'get', args: { pointer: '/incidents' } }]),
    encoding: 'utf8',
  });
  if (probe.status !== 0) throw new Error(`korvane-sim failed: ${probe.stderr}`);
  const answers = probe.stdout.trim().split('\n').map((line) => JSON.parse(line));
  const units = answers.at(-2).result;
  const incidents = answers.at(-1).result;
  const dispatches = [];
  let next = 0;
  for (const unit of units) {
    for (let tried = 0; tried < incidents.length; tried++) {
      const incident = incidents[next++ % incidents.length];
      if (incident.service !== unit.service) continue;
      dispatches.push({ op: 'dispatchUnit', args: { unitId: unit.id, incidentId: incident.id } });
      break;
    }
  }
  return dispatches;
}

const dispatches = dispatchesForEveryUnit();

function script(count) {
  return toLines([...setup, ...dispatches, { op: 'setSpeed', args: { speed: 8 } }, { op: 'tick', args: { count } }]);
}

const runners = {
  native: [path.join(root, 'build/native/korvane-sim')],
  wasm: [process.execPath, '--no-experimental-fetch', path.join(root, 'tools/wasm-sim.mjs')],
};

// Colleagues are at work from the start, so a unit the script sends may
// already be on its way elsewhere: the kernel refuses that dispatch, as it
// would a player's. Such refusals are counted; any other refusal is a fault.
function refusedDispatches(command, input, stdout) {
  const ops = input.trim().split('\n').map((line) => JSON.parse(line).op);
  const answers = stdout.trim().split('\n').map((line) => JSON.parse(line));
  let refused = 0;
  answers.forEach((answer, i) => {
    if (answer.ok !== false) return;
    if (ops[i] !== 'dispatchUnit') throw new Error(`${command.join(' ')}: ${ops[i]} refused: ${answer.error}`);
    refused++;
  });
  return refused;
}

const outputs = {};
function fastest(command, input) {
  let best = Infinity;
  for (let i = 0; i < runs; i++) {
    const started = process.hrtime.bigint();
    const result = spawnSync(command[0], command.slice(1), { input, encoding: 'utf8', maxBuffer: 1 << 28 });
    const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
    if (result.status !== 0) throw new Error(`${command.join(' ')} failed: ${result.stderr || result.stdout}`);
    refusedDispatches(command, input, result.stdout);
    outputs[command.at(-1)] = result.stdout;
    best = Math.min(best, elapsed);
  }
  return best;
}

const costs = {};
for (const [name, command] of Object.entries(runners)) {
  const startup = fastest(command, script(0));
  const full = fastest(command, script(ticks));
  costs[name] = ((full - startup) * 1000) / ticks;  // microseconds per step
  console.log(`${name.padEnd(6)} ${openIncidents} open incidents, ${dispatches.length} units dispatched, start-up ${startup.toFixed(1)} ms, main step ${costs[name].toFixed(3)} µs ` +
    `(${ticks} steps, best of ${runs})`);
}
console.log(`wasm/native main-step ratio: ${(costs.wasm / costs.native).toFixed(2)}`);
// Both builds answered the same script; their answers (refusals included) must agree.
const [nativeOut, wasmOut] = Object.values(runners).map((command) => outputs[command.at(-1)]);
if (nativeOut !== wasmOut) throw new Error('native and WebAssembly answered the scripted shift differently');
const refused = refusedDispatches(runners.native, script(ticks), nativeOut);
console.log(`${refused} of ${dispatches.length} scripted dispatches refused (the unit was already sent by a colleague)`);
