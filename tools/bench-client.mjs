// The page's share of a busy shift in Chromium: a multi-agency shift with
// `--incidents` open calls and every unit sent to one, on the workstation
// desk the sign-on opens, then `--steps` main steps at 8x (each with a forced
// layout, as the page lays out after each 250 ms step), each followed by a
// redraw of every panel of the game screen and a forced layout. Prints the cost per step of the engine step (with the
// panels it changed drawn) and of the full redraw, best of `--runs`; then
// how many calls the page made into the engine per main step, per full
// redraw and per click (a call in the queue, a question, a speed button).
// Calls are counted on the engine module itself (its exported Engine's
// methods), so any build of the page can be measured the same way:
// `--dist DIR` serves another document set (an earlier commit's build).
//
//   node tools/bench-client.mjs [--incidents 150] [--steps 200] [--runs 3] [--dist client/dist]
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

const CHROMIUM = process.env.KORVANE_CHROMIUM || '/usr/bin/chromium';

// Runs in the page: sets the shift up, then times the steps.
async function measure({ incidents, steps }) {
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
  let step = 0;
  let redraw = 0;
  let stepCrossings = 0;
  let redrawCrossings = 0;
  const crossings = () => globalThis.__korvaneCrossings;
  // One synchronous loop: the page's own 250 ms timer cannot run in between.
  for (let i = 0; i < steps; i++) {
    const c0 = crossings();
    const t0 = performance.now();
    engine.run('gameTick');
    void document.body.offsetHeight;
    const t1 = performance.now();
    const c1 = crossings();
    engine.redrawAll();
    void document.body.offsetHeight;
    const t2 = performance.now();
    step += t1 - t0;
    redraw += t2 - t1;
    stepCrossings += c1 - c0;
    redrawCrossings += crossings() - c1;
  }
  // Clicks as the player makes them; each is counted on its own (synchronous).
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
  const busy = engine.get('/units').filter((unit) => unit.status !== 'AVAILABLE').length;
  return {
    stepMs: step / steps,
    redrawMs: redraw / steps,
    stepCrossings: stepCrossings / steps,
    redrawCrossings: redrawCrossings / steps,
    clicks,
    open: engine.get('/incidents').filter((incident) => !incident.closed).length,
    busy,
    units: engine.get('/units').length,
    domNodes: document.getElementsByTagName('*').length,
  };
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
  const page = context.pages()[0] ?? (await context.newPage());
  let best = null;
  for (let run = 0; run < runs; run++) {
    await page.goto(`${server.url}/app.html?offline=1&desktop=1`);
    const result = await page.evaluate(measure, { incidents, steps });
    if (!best || result.stepMs + result.redrawMs < best.stepMs + best.redrawMs) best = result;
  }
  console.log(
    `chromium ${best.open} open incidents, ${best.busy}/${best.units} units busy, ${best.domNodes} elements: ` +
      `main step ${(best.stepMs * 1000).toFixed(0)} µs, redraw of every panel ${(best.redrawMs * 1000).toFixed(0)} µs ` +
      `(${steps} steps, best of ${runs})`,
  );
  const perClick = Object.entries(best.clicks)
    .map(([what, n]) => `${what} ${n === null ? 'n/a' : n}`)
    .join(', ');
  console.log(
    `chromium calls into the engine: ${best.stepCrossings.toFixed(2)} per main step, ` +
      `${best.redrawCrossings.toFixed(2)} per redraw of every panel; per click: ${perClick}`,
  );
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
  await server.close();
}
