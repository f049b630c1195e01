// Headless Extreme multi-agency shifts in korvane-sim with only the AI
// colleagues answering and dispatching:
// 60 and 120 simulated minutes at 8x (2 simulated seconds a step), timed
// against the wall clock and given as multiples of real time. Each shift runs
// without the autosave (the headless default) and with --autosave, which
// writes the record every 40 steps as the 250 ms real clock of `tick` allows.
// Start-up (the same script without the ticks) is measured and taken off.
//
//   node tools/bench-headless.mjs [--runs K]
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const sim = path.join(root, 'build/native/korvane-sim');
const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const runs = runsAt >= 0 && /^\d+$/.test(args[runsAt + 1] ?? '') ? Number(args[runsAt + 1]) : 3;

const SPEED = 8;
const STEP_SECONDS = 0.25 * SPEED;

// The shift's script; `count` adds a final read of the incident count (a
// whole-state read, so only the untimed run asks for it).
function script(minutes, count = false) {
  const steps = Math.round((minutes * 60) / STEP_SECONDS);
  const lines = [
    { op: 'prepareCustom', args: { services: ['AMBULANCE', 'POLICE', 'FIRE'], demand: 'Extreme', shiftLength: 0 } },
    { op: 'startShift', args: {} },
    { op: 'setSpeed', args: { speed: SPEED } },
  ];
  if (steps > 0) lines.push({ op: 'tick', args: { count: steps } });
  if (count) lines.push({ op: 'get', args: { pointer: '/stats' } }, { op: 'get', args: { pointer: '/nextIncidentNumber' } });
  return lines.map((line) => JSON.stringify(line)).join('\n') + '\n';
}

function run(input, flags) {
  const started = process.hrtime.bigint();
  const done = spawnSync(sim, flags, { input, encoding: 'utf8', maxBuffer: 1 << 30 });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (done.status !== 0) throw new Error(`korvane-sim failed: ${done.stderr}`);
  const answers = done.stdout.trim().split('\n').map((line) => JSON.parse(line));
  if (answers.some((a) => !a.ok)) throw new Error(`korvane-sim refused a line: ${done.stdout.slice(0, 400)}`);
  return { seconds, answers };
}

// The fastest of `runs` runs, in seconds.
function timed(input, flags) {
  let best = Infinity;
  for (let i = 0; i < runs; i++) best = Math.min(best, run(input, flags).seconds);
  return best;
}

for (const flags of [[], ['--autosave']]) {
  const startup = timed(script(0), flags);
  for (const minutes of [60, 120]) {
    const probe = run(script(minutes, true), flags).answers;
    const incidents = probe.at(-1).result - 1001;
    const stats = probe.at(-2).result;
    const shift = Math.max(timed(script(minutes), flags) - startup, 1e-6);
    const multiple = (minutes * 60) / shift;
    const label = flags.length ? 'with autosave' : 'no autosave  ';
    console.log(
      `${minutes}-minute Extreme shift, ${label}: ${(shift * 1000).toFixed(0)} ms for ${incidents} incidents` +
        ` = ${Math.round(multiple).toLocaleString('en-GB')}x real time (start-up ${(startup * 1000).toFixed(0)} ms taken off;` +
        ` colleagues answered ${stats.aiCallsHandled} calls and dispatched ${stats.aiDispatches} units)`,
    );
  }
}
