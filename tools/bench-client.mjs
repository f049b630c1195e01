// The page's share of a busy shift in Chromium: a multi-agency shift with
// `--incidents` open calls and every unit sent to one, on the workstation
// desk the sign-on opens (its first monitor), at 8x. Two readings, in the
// same run:
//  (a) `--steps` main steps as the page runs them: its own 250 ms timer steps
//      the shift (autosaves included) and each run of it is timed: the step
//      (one call into the engine), the panels it changed drawn and the
//      layout that follows (forced at the end of the step, as the browser
//      lays out before it paints; painting and compositing come in the
//      frame after it). Also, from a trace, the same steps in CPU time (the
//      thread time of the task that ran each: what other work on the machine
//      does not inflate), the main thread's CPU time per step with
//      everything it ran in between (frames, the live map, other timers),
//      and the page's writes to its local store;
//  (b) `--redraws` redraws of every panel of the game screen with their
//      layout, each after a step and a frame (the page redraws everything
//      only when asked; this is the cost of drawing it all).
// Prints the mean (and median, p95) of each, best of `--runs` by (a)+(b);
// then how many calls the page made into the engine per main step, per full
// redraw and per click (a call in the queue, a question, a speed button).
// Calls are counted on the engine module itself (its exported Engine's
// methods), so any build of the page can be measured the same way:
// `--dist DIR` serves another document set (an earlier commit's build).
// `--profile FILE` records a CPU profile while the main steps run
// (FILE.N.cpuprofile, for the browser's performance tools) and prints the
// functions with the most self time per step.
//
//   node tools/bench-client.mjs [--incidents 150] [--steps 200] [--redraws 50] [--runs 3] [--dist client/dist] [--profile /tmp/steps]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { paths } from '../client/paths.mjs';
import { startServer } from './serve.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && /^\d+$/.test(args[i + 1] ?? '') ? Number(args[i + 1]) : fallback;
};
const incidents = option('--incidents', 150);
const steps = option('--steps', 200);
const runs = option('--runs', 3);
const redrawSteps = option('--redraws', 50);
const profileAt = args.indexOf('--profile');
const profileTo = profileAt >= 0 && args[profileAt + 1] ? path.resolve(args[profileAt + 1]) : null;
const distAt = args.indexOf('--dist');
const distDir = distAt >= 0 && args[distAt + 1] ? path.resolve(args[distAt + 1]) : paths.distDir;

// Appended to korvane-engine.js: counts every call into an engine instance.
const COUNT_CROSSINGS = `
;(function () {
  var make = createEngine;
  globalThis.__korvaneCrossings = 0;
  createEngine = function (options) {
    return make(options).then(function (module) {
      var proto = module.Engine.prototype;
      ['load', 'run', 'frame', 'watch'].forEach(function (name) {
        var call = proto[name];
        if (typeof call !== 'function') return;
        proto[name] = function () {
          globalThis.__korvaneCrossings += 1;
          return call.apply(this, arguments);
        };
      });
      return module;
    });
  };
})();
`;

// Runs before the page's own scripts: times each run of the page's 250 ms
// step timer (the step, the panels it changed drawn, and the layout the
// browser does next, forced at the end so that it is counted with the step),
// and counts the page's writes to its local store and the calls into the
// engine made inside each step. Nothing is recorded until the bench asks.
const TIME_STEPS = `
(function () {
  var every = window.setInterval;
  window.__korvaneSteps = null;
  window.setInterval = function (callback, ms) {
    if (ms !== 250 || typeof callback !== 'function') return every.apply(window, arguments);
    return every.call(window, function () {
      var steps = window.__korvaneSteps;
      if (!steps) return callback();
      var c0 = globalThis.__korvaneCrossings;
      performance.mark('korvane-step');
      var t0 = performance.now();
      try {
        return callback();
      } finally {
        void document.body.offsetHeight;
        steps.times.push(performance.now() - t0);
        steps.crossings += globalThis.__korvaneCrossings - c0;
      }
    }, ms);
  };
  var write = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    var steps = window.__korvaneSteps;
    if (!steps) return write.apply(this, arguments);
    var t0 = performance.now();
    try {
      return write.apply(this, arguments);
    } finally {
      steps.writes.push({ key: String(key), chars: String(value).length, ms: performance.now() - t0 });
    }
  };
})();
`;

const CHROMIUM = process.env.KORVANE_CHROMIUM || '/usr/bin/chromium';

// Runs in the page: sets the shift up.
async function setUp({ incidents }) {
  const engine = window.QK_ENGINE;
  await engine.ready;
  engine.run('prepareCustom', { services: ['AMBULANCE', 'POLICE', 'FIRE'], demand: 'Extreme', shiftLength: 0 });
  engine.run('signOnAndStartShift', { operatorName: 'Bench Operator', callsign: 'CONTROL 1', stationId: 'LOCAL-001', deskName: 'Combined Control' });
  // The sign-on button's own next step: the workstation desk takes over the
  // panels (windows placed on the desk, not the signed-off grid).
  window.QK_WORKSTATION.load();
  window.QK_WORKSTATION.applyAll();
  for (let i = 0; i < incidents; i++) engine.run('spawnIncident', {});
  const open = engine.get('/incidents');
  let next = 0;
  for (const unit of engine.get('/units')) {
    for (let tried = 0; tried < open.length; tried++) {
      const incident = open[next++ % open.length];
      if (incident.service !== unit.service) continue;
      try {
        engine.run('dispatchUnit', { unitId: unit.id, incidentId: incident.id });
      } catch {
        // A unit off duty or kept back by the supervisor stays where it is.
      }
      break;
    }
  }
  engine.run('selectIncident', { id: open[0].id });
  engine.run('setSpeed', { speed: 8 });
  // The panels as the page shows them before its first step.
  engine.redrawAll();
  void document.body.offsetHeight;
}

// Waits for the browser to draw a frame (style, layout, paint, the
// observers and animation callbacks that come with it), then for a task of
// its own: as the page's 250 ms timer finds it, each step starts after the
// last one has been drawn.
const FRAME = `() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))`;

// Runs in the page: lets the page's own 250 ms timer run `steps` main steps
// at 8x (the shift as the page runs it, autosaves and all) and hands back
// what each one cost.
async function ticks({ steps }) {
  const record = { times: [], crossings: 0, writes: [] };
  window.__korvaneSteps = record;
  while (record.times.length < steps) await new Promise((resolve) => setTimeout(resolve, 250));
  window.__korvaneSteps = null;
  const n = record.times.length;
  return { times: record.times, crossings: record.crossings / n, writes: record.writes };
}

// Runs in the page: `steps` rounds of an untimed main step followed by a
// redraw of every panel and the layout that follows (timed), each after the
// browser has drawn the last one.
async function redraws({ steps, frame }) {
  const nextFrame = eval(frame);
  const engine = window.QK_ENGINE;
  const crossings = () => globalThis.__korvaneCrossings;
  const times = [];
  let counted = 0;
  for (let i = 0; i < steps; i++) {
    await nextFrame();
    engine.run('gameTick');
    void document.body.offsetHeight;
    await nextFrame();
    const c0 = crossings();
    const t0 = performance.now();
    engine.redrawAll();
    void document.body.offsetHeight;
    times.push(performance.now() - t0);
    counted += crossings() - c0;
  }
  return { times, crossings: counted / steps };
}

// Runs in the page: clicks as the player makes them, each counted on its own
// (synchronous), and what the shift looks like at the end.
function finish() {
  const engine = window.QK_ENGINE;
  const crossings = () => globalThis.__korvaneCrossings;
  const click = (selector) => {
    const target = document.querySelector(selector);
    if (!target) return null;
    const before = crossings();
    target.click();
    return crossings() - before;
  };
  const QUESTION = '#questionButtons button[data-question-key]:not([disabled])';
  const call = click('#callQueue [data-incident-id]:nth-child(2)');
  // A question is asked of the call on the line: pick a call with one left to ask.
  if (!document.querySelector(QUESTION)) {
    for (const card of document.querySelectorAll('#callQueue [data-incident-id]')) {
      card.click();
      if (document.querySelector(QUESTION)) break;
    }
  }
  const clicks = { call, question: click(QUESTION), speed: click('#speedControls button[data-speed="2"]') };
  const units = engine.get('/units');
  return {
    clicks,
    open: engine.get('/incidents').filter((incident) => !incident.closed).length,
    busy: units.filter((unit) => unit.status !== 'AVAILABLE').length,
    units: units.length,
    domNodes: document.getElementsByTagName('*').length,
  };
}

// The CPU time of the page's main thread over a trace: every task it ran
// (the steps, and the frames drawn after them), by their thread time.
function mainThreadMs(events) {
  const mains = events.filter((event) => event.ph === 'M' && event.name === 'thread_name' && event.args?.name === 'CrRendererMain');
  let most = 0;
  for (const main of mains) {
    let total = 0;
    for (const event of events) {
      if (event.ph === 'X' && event.pid === main.pid && event.tid === main.tid && event.name.endsWith('RunTask') && typeof event.tdur === 'number') {
        total += event.tdur / 1000;
      }
    }
    most = Math.max(most, total);
  }
  return most;
}

// The thread time of each task of the page's main thread that ran a step
// (the one around each 'korvane-step' mark): the step's CPU time, which
// does not grow while other work on the machine takes the core away.
function stepThreadMs(events) {
  const marks = events.filter((event) => event.name === 'korvane-step');
  const tasks = events.filter((event) => event.ph === 'X' && event.name.endsWith('RunTask') && typeof event.tdur === 'number');
  const times = [];
  for (const mark of marks) {
    const task = tasks.find((t) => t.pid === mark.pid && t.tid === mark.tid && t.ts <= mark.ts && mark.ts <= t.ts + t.dur);
    if (task) times.push(task.tdur / 1000);
  }
  return times;
}

const mean = (times) => times.reduce((a, b) => a + b, 0) / times.length;
const quantile = (times, q) => {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

// Self time per function of a CPU profile (CDP Profiler), largest first.
function selfTimes(profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map();
  const deltas = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const node = byId.get(profile.samples[i]);
    const { functionName, url, lineNumber } = node.callFrame;
    const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (deltas[i] ?? 0) / 1000);
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  return { total, rows: [...self.entries()].sort((a, b) => b[1] - a[1]) };
}

const server = await startServer({ root: distDir, port: 0 });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  viewport: { width: 1600, height: 950 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  await context.route(/^(?!http:\/\/127\.0\.0\.1[:/])[a-z]+:\/\//, (route) => route.abort());
  await context.route(/\/korvane-engine\.js(\?|$)/, async (route) => {
    const response = await route.fetch();
    await route.fulfill({ response, body: (await response.text()) + COUNT_CROSSINGS });
  });
  await context.addInitScript(TIME_STEPS);
  const page = context.pages()[0] ?? (await context.newPage());
  let best = null;
  for (let run = 0; run < runs; run++) {
    await page.goto(`${server.url}/app.html?offline=1&desktop=1`);
    await page.evaluate(setUp, { incidents });
    // The live map comes up once, shortly after the shift starts (on the
    // offline basemap here): the steps are measured after that.
    await page.waitForFunction(() => window.QK_MAP?.ready === true, undefined, { timeout: 30_000 }).catch(() => {});
    await page.waitForTimeout(1000);
    let cdp = null;
    if (profileTo) {
      cdp = await page.context().newCDPSession(page);
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
      await cdp.send('Profiler.start');
    }
    // The page's main-thread CPU time over the steps, from a trace: the steps
    // and the frames drawn after them (paint, the live map's animation
    // frames, observers). Unlike clock time it does not grow while other work
    // on the machine takes the core away.
    const tracer = await page.context().newCDPSession(page);
    const events = [];
    tracer.on('Tracing.dataCollected', (data) => events.push(...data.value));
    const traced = new Promise((resolve) => tracer.once('Tracing.tracingComplete', resolve));
    await tracer.send('Tracing.start', {
      traceConfig: { includedCategories: ['toplevel', 'blink.user_timing'] },
      transferMode: 'ReportEvents',
    });
    const tick = await page.evaluate(ticks, { steps });
    await tracer.send('Tracing.end');
    await traced;
    await tracer.detach();
    tick.threadMs = mainThreadMs(events) / tick.times.length;
    tick.stepThreadMs = stepThreadMs(events);
    if (cdp) {
      const { profile } = await cdp.send('Profiler.stop');
      fs.writeFileSync(`${profileTo}.${run}.cpuprofile`, JSON.stringify(profile));
      const { total, rows } = selfTimes(profile);
      console.log(`profile of the main steps (run ${run + 1}, ${profileTo}.${run}.cpuprofile): ${(total / steps).toFixed(2)} ms sampled per step`);
      for (const [name, ms] of rows.slice(0, 25)) console.log(`  ${(ms / steps).toFixed(3).padStart(7)} ms  ${name}`);
      await cdp.detach();
    }
    const redraw = await page.evaluate(redraws, { steps: redrawSteps, frame: FRAME });
    const end = await page.evaluate(finish);
    const result = { tick, redraw, ...end, tickMs: mean(tick.times), redrawMs: mean(redraw.times) };
    if (!best || result.tickMs + result.redrawMs < best.tickMs + best.redrawMs) best = result;
  }
  const us = (ms) => `${(ms * 1000).toFixed(0)} µs`;
  console.log(
    `chromium ${best.open} open incidents, ${best.busy}/${best.units} units busy, ${best.domNodes} elements (best of ${runs} runs):`,
  );
  console.log(
    `  (a) main step as the page's 250 ms timer runs it (step, changed panels drawn, layout): ${us(best.tickMs)} mean, ` +
      `${us(quantile(best.tick.times, 0.5))} median, ${us(quantile(best.tick.times, 0.95))} p95, ${us(Math.max(...best.tick.times))} max (${best.tick.times.length} steps)`,
  );
  const cpu = best.tick.stepThreadMs;
  if (cpu.length > 0) {
    console.log(
      `      the same steps in CPU time (thread time of the task that ran each): ${us(mean(cpu))} mean, ` +
        `${us(quantile(cpu, 0.5))} median, ${us(quantile(cpu, 0.95))} p95 (${cpu.length} steps)`,
    );
  }
  console.log(`      main thread's CPU time per step, everything it ran in between included (frames, timers): ${us(best.tick.threadMs)}`);
  const writes = best.tick.writes;
  const written = writes.reduce((a, w) => a + w.chars, 0);
  console.log(
    `      local store writes: ${writes.length} in ${best.tick.times.length} steps` +
      (writes.length ? ` (${(written / writes.length / 1024).toFixed(0)} K characters and ${us(writes.reduce((a, w) => a + w.ms, 0) / writes.length)} each; ${[...new Set(writes.map((w) => w.key))].join(', ')})` : ''),
  );
  console.log(
    `  (b) redraw of every panel with its layout: ${us(best.redrawMs)} mean, ` +
      `${us(quantile(best.redraw.times, 0.5))} median (${redrawSteps} redraws, each after a step)`,
  );
  console.log(`  (a)+(b): ${us(best.tickMs + best.redrawMs)}`);
  const perClick = Object.entries(best.clicks)
    .map(([what, n]) => `${what} ${n === null ? 'n/a' : n}`)
    .join(', ');
  console.log(
    `chromium calls into the engine: ${best.tick.crossings.toFixed(2)} per main step, ` +
      `${best.redraw.crossings.toFixed(2)} per redraw of every panel; per click: ${perClick}`,
  );
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
  await server.close();
}
