// The page's share of a busy shift in Chromium: a multi-agency shift with
// `--incidents` open calls and every unit sent to one, then `--steps` main
// steps at 8x, each followed by a redraw of every panel of the game screen
// and a forced layout. Prints the cost per step of the engine step (with the
// repaints its own effects ask for) and of the full redraw, best of `--runs`.
//
//   node tools/bench-client.mjs [--incidents 150] [--steps 200] [--runs 3]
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

const CHROMIUM = process.env.KORVANE_CHROMIUM || '/usr/bin/chromium';

// Runs in the page: sets the shift up, then times the steps.
async function measure({ incidents, steps }) {
  const engine = window.QK_ENGINE;
  await engine.ready;
  engine.run('prepareCustom', { services: ['AMBULANCE', 'POLICE', 'FIRE'], demand: 'Extreme', shiftLength: 0 });
  engine.run('signOnAndStartShift', { operatorName: 'Bench Operator', callsign: 'CONTROL 1', stationId: 'LOCAL-001', deskName: 'Combined Control' });
  for (let i = 0; i < incidents; i++) engine.run('spawnIncident', {});
  const open = engine.get('/incidents');
  let next = 0;
  for (const unit of engine.get('/units')) {
    for (let tried = 0; tried < open.length; tried++) {
      const incident = open[next++ % open.length];
      if (incident.service !== unit.service) continue;
      engine.run('dispatchUnit', { unitId: unit.id, incidentId: incident.id });
      break;
    }
  }
  engine.run('selectIncident', { id: open[0].id });
  engine.run('setSpeed', { speed: 8 });
  let step = 0;
  let redraw = 0;
  // One synchronous loop: the page's own 250 ms timer cannot run in between.
  for (let i = 0; i < steps; i++) {
    const t0 = performance.now();
    engine.run('gameTick');
    void document.body.offsetHeight;
    const t1 = performance.now();
    engine.redrawAll();
    void document.body.offsetHeight;
    const t2 = performance.now();
    step += t1 - t0;
    redraw += t2 - t1;
  }
  const busy = engine.get('/units').filter((unit) => unit.status !== 'AVAILABLE').length;
  return {
    stepMs: step / steps,
    redrawMs: redraw / steps,
    open: engine.get('/incidents').filter((incident) => !incident.closed).length,
    busy,
    units: engine.get('/units').length,
    domNodes: document.getElementsByTagName('*').length,
  };
}

const server = await startServer({ root: paths.distDir, port: 0 });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  viewport: { width: 1600, height: 950 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  await context.route(/^(?!http:\/\/127\.0\.0\.1[:/])[a-z]+:\/\//, (route) => route.abort());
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
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
  await server.close();
}
