// The live map's share of a busy shift in Chromium: the map on the offline
// basemap, a multi-agency shift with `--incidents` open calls and every unit
// sent to one (all moving), then `--steps` main steps at 8x, each followed by
// the redraw of every other panel and a forced layout. Prints, per step, the
// map's upkeep (the view model fetch and the marker, ring and route updates
// it runs on the step's repaint), the main step with it, the redraw of every
// other panel, and their total; then the offline basemap's download size.
//
//   node tools/bench-map.mjs [--incidents 150] [--steps 200] [--runs 3]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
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

// Runs in the page once the map is ready: sets the busy shift up, then times the steps.
async function measure({ incidents, steps }) {
  const engine = window.QK_ENGINE;
  const map = window.QK_MAP;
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
        // A unit the supervisor keeps back stays where it is.
      }
      break;
    }
  }
  engine.run('selectIncident', { id: open[0].id });
  engine.run('setSpeed', { speed: 8 });
  // Every marker exists before the clock starts.
  engine.run('gameTick');
  map.redraw();
  const before = map.upkeep;
  let step = 0;
  let redraw = 0;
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
  const after = map.upkeep;
  const units = engine.get('/units');
  return {
    stepMs: step / steps,
    redrawMs: redraw / steps,
    mapRedraws: (after.redraws - before.redraws) / steps,
    mapViewMs: (after.viewMs - before.viewMs) / steps,
    mapDrawMs: (after.drawMs - before.drawMs) / steps,
    open: engine.get('/incidents').filter((incident) => !incident.closed).length,
    moving: units.filter((unit) => unit.route).length,
    units: units.length,
    markers: document.querySelectorAll('#map .cad-map-marker').length,
  };
}

const server = await startServer({ root: paths.distDir, port: 0 });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-bench-map-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  viewport: { width: 1600, height: 950 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
try {
  // The online style is refused, as on a machine without internet: the offline basemap draws.
  await context.route(/^(?!http:\/\/127\.0\.0\.1[:/])[a-z]+:\/\//, (route) => route.abort());
  const page = context.pages()[0] ?? (await context.newPage());
  let best = null;
  for (let run = 0; run < runs; run++) {
    await page.goto(`${server.url}/app.html?offline=1&desktop=1`);
    await page.evaluate(async () => {
      const engine = window.QK_ENGINE;
      await engine.ready;
      engine.run('prepareCustom', { services: ['AMBULANCE', 'POLICE', 'FIRE'], demand: 'Extreme', shiftLength: 0 });
      engine.run('signOnAndStartShift', { operatorName: 'Bench Operator', callsign: 'CONTROL 1', stationId: 'LOCAL-001', deskName: 'Combined Control' });
      engine.run('setSpeed', { speed: 0 });
    });
    await page.waitForFunction(() => window.QK_MAP?.ready === true, undefined, { timeout: 30_000 });
    const result = await page.evaluate(measure, { incidents, steps });
    const total = (r) => r.stepMs + r.redrawMs;
    if (!best || total(result) < total(best)) best = result;
  }
  const us = (ms) => `${(ms * 1000).toFixed(0)} µs`;
  console.log(
    `chromium ${best.open} open incidents, ${best.moving}/${best.units} units moving, ${best.markers} markers: ` +
      `map upkeep ${us(best.mapViewMs + best.mapDrawMs)} per step (view ${us(best.mapViewMs)}, draw ${us(best.mapDrawMs)}, ` +
      `${best.mapRedraws.toFixed(1)} redraws), main step with it ${us(best.stepMs)}, other panels ${us(best.redrawMs)}, ` +
      `every panel together ${us(best.stepMs + best.redrawMs)} (${steps} steps, best of ${runs})`,
  );
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
  await server.close();
}

const style = path.join(paths.distDir, 'basemap', 'style.json');
const bytes = fs.readFileSync(style);
console.log(
  `offline basemap ${path.relative(paths.root, style)}: ${bytes.length} bytes raw, ` +
    `${zlib.brotliCompressSync(bytes).length} brotli, ${zlib.gzipSync(bytes, { level: 9 }).length} gzip`,
);
