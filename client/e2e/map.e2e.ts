// The live operations map in Chromium, served by the real game server so
// that live routes and address search go through its own geo services, with
// every request beyond this machine aborted: the map falls back to the
// offline basemap, its markers follow the state and the filters, selecting
// an incident eases the map and draws the committed unit's route, a popup
// opens the full incident, and a place found by the search becomes the
// incident's location. Without the renderer the panel shows its notice and
// the shift runs on fallback routes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import {
  clientPerSuite,
  openClient,
  openDocument,
  pollFor,
  startCustomShift,
  startGameServer,
  startServer,
  type Client,
  type GameServer,
} from './helpers';

interface StateIncident {
  id: string;
  service: string;
  closed: boolean;
  lat: number;
  lon: number;
  address: string;
}
interface StateUnit {
  id: string;
  service: string;
  status: string;
  incidentId?: string | null;
  routeSource?: string;
}

/** Waits for at least `count` open incidents, the shift running at 8×. */
async function openIncidents(page: Page, count: number): Promise<StateIncident[]> {
  await page.click('#speedControls button[data-speed="8"]');
  const open = await pollFor(
    page,
    `${count} open incidents`,
    (n) => {
      const open = (window.QK_ENGINE!.get('/incidents') as StateIncident[]).filter((i) => !i.closed);
      return open.length >= n ? open : null;
    },
    count,
    60_000,
  );
  return open!;
}

/** The desk after sign-on shows one monitor at a time: the map is on M2, the call queue and CAD on M1. */
async function showMonitor(page: Page, monitor: 1 | 2): Promise<void> {
  await pollFor(page, 'the desk after sign-on', () => document.getElementById('gameScreen')!.classList.contains('desk-live'));
  await page.click(`.monitor-buttons [data-monitor="MONITOR-${monitor}"]`);
}

describe('live map on the offline basemap', () => {
  let server: GameServer;
  let client: Client;
  const outside: string[] = [];

  before(async () => {
    server = await startGameServer();
    client = await openClient(server);
    client.page.on('request', (req) => {
      if (!req.url().startsWith('http://127.0.0.1')) outside.push(req.url());
    });
    await client.page.setViewportSize({ width: 1600, height: 950 });
    await startCustomShift(client.page, { services: ['AMBULANCE', 'POLICE', 'FIRE'], demand: 'Busy', difficulty: 'Assisted' });
    await showMonitor(client.page, 2);
  });
  after(async () => {
    await client?.close();
    await server?.close();
  });

  test('the map comes up on the offline basemap and its markers match the state', async () => {
    const { page } = client;
    await pollFor(page, 'the map to be ready', () => window.QK_MAP?.ready === true && window.QK_MAP.style === 'offline');
    assert.equal(await page.textContent('#mapProviderStatus'), 'OFFLINE BASEMAP');
    assert.equal(await page.isVisible('#mapOffline'), false);
    // The online style was asked for and refused; nothing else left this machine.
    assert.ok(outside.some((url) => url.startsWith('https://tiles.openfreemap.org/')), outside.join('\n'));
    assert.deepEqual(outside.filter((url) => !url.startsWith('https://tiles.openfreemap.org/')), []);
    assert.ok((await page.locator('.map-place-label').count()) >= 10, 'town names of the basemap');

    await openIncidents(page, 3);
    // One redraw and the state it came from, with no step in between.
    const seen = await page.evaluate(() => {
      window.QK_MAP!.redraw();
      const engine = window.QK_ENGINE!;
      const count = (selector: string) => document.querySelectorAll(`#map ${selector}`).length;
      const units = (engine.get('/units') as StateUnit[]).filter((u) => u.status !== 'NOT STARTED');
      const labels: Record<string, string> = {};
      const fireUnits: string[] = [];
      for (const unit of units) {
        labels[unit.id] = document.querySelector(`[data-key="unit:${unit.id}"]`)?.textContent ?? '(none)';
        if (unit.service === 'FIRE') fireUnits.push(unit.id);
      }
      return {
        stations: count('.cad-map-marker.station'),
        catalogueStations: (window as unknown as { QK_DATA: { stations: unknown[] } }).QK_DATA.stations.length,
        hospitals: count('.cad-map-marker.hospital'),
        stateHospitals: (engine.get('/hospitals') as unknown[]).length,
        incidents: count('.cad-map-marker.incident, .cad-map-marker.police-incident, .cad-map-marker.fire-incident'),
        openIncidents: (engine.get('/incidents') as StateIncident[]).filter((i) => !i.closed).length,
        ambulances: count('.cad-map-marker.unit'),
        police: count('.cad-map-marker.police-unit'),
        fire: count('.cad-map-marker.fire-unit'),
        stateByService: {
          AMBULANCE: units.filter((u) => u.service === 'AMBULANCE').length,
          POLICE: units.filter((u) => u.service === 'POLICE').length,
          FIRE: units.filter((u) => u.service === 'FIRE').length,
        },
        labels,
        fireUnits,
        rings: count('.cover-map-ring'),
      };
    });
    assert.equal(seen.stations, seen.catalogueStations);
    assert.equal(seen.hospitals, seen.stateHospitals);
    assert.equal(seen.incidents, seen.openIncidents);
    assert.equal(seen.ambulances, seen.stateByService.AMBULANCE);
    assert.equal(seen.police, seen.stateByService.POLICE);
    assert.equal(seen.fire, seen.stateByService.FIRE);
    assert.equal(seen.rings, 4);
    for (const [id, label] of Object.entries(seen.labels)) {
      const expected = id.startsWith('AMB ') ? id.slice(4) : null;
      if (expected) assert.equal(label, expected, id);
    }
    const fireLabels = Object.entries(seen.labels).filter(([id]) => seen.fireUnits.includes(id));
    const policeLabels = Object.entries(seen.labels).filter(([id]) => /^P\d/.test(id));
    assert.ok(fireLabels.length > 0);
    assert.ok(policeLabels.length > 0 && policeLabels.every(([, label]) => label === 'P'), JSON.stringify(policeLabels));
    assert.ok(fireLabels.every(([, label]) => label === 'F'), JSON.stringify(fireLabels));
  });

  test('the layer filters hide and show markers', async () => {
    const { page } = client;
    const visible = (selector: string) =>
      page.evaluate((s) => [...document.querySelectorAll<HTMLElement>(`#map ${s}`)].filter((el) => el.style.display !== 'none').length, selector);
    assert.ok((await visible('.police-unit')) > 0);
    await page.click('.map-layers summary');
    await page.uncheck('#policeFilter');
    await pollFor(page, 'police markers hidden', () =>
      [...document.querySelectorAll<HTMLElement>('#map .police-unit, #map .police-incident')].every((el) => el.style.display === 'none'),
    );
    assert.ok((await visible('.station')) > 0, 'stations stay');
    assert.ok((await visible('.hospital')) > 0, 'hospitals stay');
    assert.equal(await page.evaluate(() => (window.QK_ENGINE!.get('/mapFilters') as { police: boolean }).police), false);
    await page.uncheck('[data-map-layer="station"]');
    await pollFor(page, 'stations hidden', () => [...document.querySelectorAll<HTMLElement>('#map .station')].every((el) => el.style.display === 'none'));
    await page.uncheck('#coverFilter');
    await pollFor(page, 'rings hidden', () => [...document.querySelectorAll<HTMLElement>('#map .cover-map-ring')].every((el) => el.style.display === 'none'));
    for (const box of ['#policeFilter', '[data-map-layer="station"]', '#coverFilter']) await page.check(box);
    await page.click('.map-layers summary');
    await pollFor(page, 'markers back', () => [...document.querySelectorAll<HTMLElement>('#map .police-unit, #map .station, #map .cover-map-ring')].every((el) => el.style.display !== 'none'));
  });

  test('selecting an incident eases the map to it and draws the committed unit route', async () => {
    const { page } = client;
    // An open ambulance incident with a free ambulance.
    const found = await pollFor(page, 'an ambulance incident and a free ambulance', () => {
      const engine = window.QK_ENGINE!;
      const units = engine.get('/units') as StateUnit[];
      if (!units.some((u) => u.service === 'AMBULANCE' && u.status === 'AVAILABLE')) return null;
      // One that no colleague has sent a unit to yet, so the route drawn is ours.
      const open = (engine.get('/incidents') as StateIncident[]).filter((i) => !i.closed && i.service === 'AMBULANCE');
      return open.find((i) => !units.some((u) => u.incidentId === i.id)) ?? null;
    }, undefined, 60_000);
    const incident = found!;
    await page.click('#speedControls button[data-speed="0"]');
    await showMonitor(page, 1);
    await page.click(`#callQueue [data-incident-id="${incident.id}"]`);
    await showMonitor(page, 2);
    await pollFor(page, 'the map to ease to the incident', (target: StateIncident) => {
      const camera = window.QK_MAP!.camera();
      return camera !== null && camera.zoom >= 10.99 && Math.abs(camera.lng - target.lon) < 1e-4 && Math.abs(camera.lat - target.lat) < 1e-4;
    }, incident);
    assert.match((await page.textContent('#routeInfo')) ?? '', /^NEAREST .+ • \d+ MIN(LIVE|EST)$/);

    const unitId = await page.evaluate(() => {
      const free = (window.QK_ENGINE!.get('/units') as StateUnit[]).find((u) => u.service === 'AMBULANCE' && u.status === 'AVAILABLE');
      return free!.id;
    });
    await page.evaluate(({ unitId, incidentId }) => window.QK_ENGINE!.run('dispatchUnit', { unitId, incidentId }), { unitId, incidentId: incident.id });
    // The route comes from the server's routing service, over the fallback one drawn first.
    const drawn = await pollFor(page, 'the live route line', () => {
      const route = window.QK_MAP!.drawnRoute;
      return route && route.provider === 'OSRM' ? route : null;
    });
    assert.ok(drawn!.points >= 2);
    assert.equal(await page.evaluate((id) => (window.QK_ENGINE!.get('/units') as StateUnit[]).find((u) => u.id === id)?.routeSource, unitId), 'OSRM');
  });

  test('a map on another monitor keeps its markers until it shows, then draws the shift as it is at once', async () => {
    const { page } = client;
    await page.click('#speedControls button[data-speed="0"]');
    await showMonitor(page, 1);
    // The browser has drawn the desk without the map (its size observed) before the calls come.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    // Out of sight: new calls come in with the shift paused (no step follows to hand the map over again).
    const spawned = await page.evaluate(() => {
      const engine = window.QK_ENGINE!;
      const before = new Set((engine.get('/incidents') as { id: string }[]).map((i) => i.id));
      for (let i = 0; i < 3; i++) engine.run('spawnIncident', {});
      return (engine.get('/incidents') as { id: string; closed: boolean }[]).filter((i) => !before.has(i.id) && !i.closed).map((i) => i.id);
    });
    assert.ok(spawned.length > 0);
    const markerOf = (id: string) => document.querySelector(`#map .cad-map-marker[data-key$=":${id}"]`) !== null;
    assert.equal(await page.evaluate(markerOf, spawned[0]!), false, 'a hidden map is not drawn');
    await showMonitor(page, 2);
    await pollFor(page, 'the new calls on the map', (ids) => ids.every((id) => document.querySelector(`#map .cad-map-marker[data-key$=":${id}"]`) !== null), spawned);
    const counts = await page.evaluate(() => ({
      shown: document.querySelectorAll('#map .cad-map-marker.incident, #map .cad-map-marker.police-incident, #map .cad-map-marker.fire-incident').length,
      open: (window.QK_ENGINE!.get('/incidents') as { closed: boolean }[]).filter((i) => !i.closed).length,
    }));
    assert.equal(counts.shown, counts.open);
  });

  test("an incident popup's OPEN FULL INCIDENT selects it", async () => {
    const { page } = client;
    const other = await page.evaluate(() => {
      const selected = window.QK_ENGINE!.get('/selectedIncidentId');
      return (window.QK_ENGINE!.get('/incidents') as StateIncident[]).find((i) => !i.closed && i.id !== selected)!.id;
    });
    await page.evaluate((id) => document.querySelector<HTMLElement>(`#map [data-key="incident:${id}"]`)!.click(), other);
    const popup = page.locator('.maplibregl-popup .incident-popup');
    await popup.waitFor();
    assert.match((await popup.locator('strong').textContent()) ?? '', new RegExp(`^${other} • (AMBULANCE|POLICE|FIRE)$`));
    // The popup may stand partly outside the panel; the press goes to its button all the same.
    await popup.locator('button', { hasText: 'OPEN FULL INCIDENT' }).dispatchEvent('click');
    await pollFor(page, 'the incident selected', (id) => window.QK_ENGINE!.get('/selectedIncidentId') === id, other);
    assert.equal(await page.textContent('#cadIncidentId'), other);
    assert.equal(await popup.count(), 0);
  });

  test('address search finds Temple Meads and moves the selected incident after the yes', async () => {
    const { page } = client;
    const selected = (await page.evaluate(() => window.QK_ENGINE!.get('/selectedIncidentId'))) as string;
    // OPEN FULL INCIDENT went to the CAD on M1.
    await showMonitor(page, 2);
    const before = await page.evaluate((id) => (window.QK_ENGINE!.get('/incidents') as StateIncident[]).find((i) => i.id === id)!, selected);

    // Declined: only the map and the search marker move.
    await page.fill('#addressSearchInput', 'Temple Meads');
    await page.press('#addressSearchInput', 'Enter');
    const row = page.locator('#addressResults .address-result').first();
    await row.waitFor();
    assert.equal(await row.locator('strong').textContent(), 'Temple Meads Approach');
    let question = '';
    page.once('dialog', (dialog) => {
      question = dialog.message();
      void dialog.dismiss();
    });
    await row.click();
    await pollFor(page, 'the search marker', () => document.querySelector('#map .cad-map-marker.search-marker')?.textContent === '?');
    assert.equal(question, `Use "Temple Meads Approach, Bristol" as the location for ${selected}?`);
    assert.equal(await page.isVisible('#addressResults'), false);
    const unchanged = await page.evaluate((id) => (window.QK_ENGINE!.get('/incidents') as StateIncident[]).find((i) => i.id === id)!, selected);
    assert.deepEqual([unchanged.lat, unchanged.lon, unchanged.address], [before.lat, before.lon, before.address]);

    // Accepted: the incident moves there.
    await page.click('#addressSearchBtn');
    await row.waitFor();
    page.once('dialog', (dialog) => void dialog.accept());
    await row.click();
    const moved = await pollFor(page, 'the incident at Temple Meads', (id) => {
      const incident = (window.QK_ENGINE!.get('/incidents') as StateIncident[]).find((i) => i.id === id)!;
      return incident.address === 'Temple Meads Approach, Bristol' ? incident : null;
    }, selected);
    assert.deepEqual([moved!.lat, moved!.lon], [51.4492, -2.58]);
    assert.equal(await page.inputValue('#cadAddress'), 'Temple Meads Approach, Bristol');
    const log = (await page.evaluate(() => window.QK_ENGINE!.get('/_log'))) as string[];
    assert.ok(log.some((line) => line.endsWith(`${selected} LOCATION UPDATED FROM MAP SEARCH`)), log.slice(0, 5).join('\n'));
    // Nothing searched for that is not there.
    await page.fill('#addressSearchInput', 'qqqq zzzz');
    await page.press('#addressSearchInput', 'Enter');
    await pollFor(page, 'no results', () => document.querySelector('#addressResults .address-message')?.textContent === 'No matching locations found.');
    assert.deepEqual(client.errors, []);
  });
});

describe('live map without the renderer', () => {
  test('the panel shows its offline notice and the shift runs on fallback routes', async () => {
    // The static server has no geo services either.
    const server = await startServer();
    // The renderer's script runs but cannot publish `maplibregl`.
    const client = await openDocument(server, '/app.html?offline=1&desktop=1', {
      script: () => Object.defineProperty(window, 'maplibregl', { get: () => undefined, set: () => {}, configurable: false }),
    });
    try {
      const { page } = client;
      await page.evaluate(() => window.QK_ENGINE?.ready);
      await startCustomShift(page, { demand: 'Busy' });
      await showMonitor(page, 2);
      await pollFor(page, 'the offline notice', () => document.getElementById('mapProviderStatus')?.textContent === 'FALLBACK ROUTING');
      assert.ok(await page.isVisible('#mapOffline'));
      assert.equal(await page.locator('#map .cad-map-marker').count(), 0);

      const [incident] = await openIncidents(page, 1);
      await showMonitor(page, 1);
      await page.click(`#callQueue [data-incident-id="${incident!.id}"]`);
      assert.match((await page.textContent('#routeInfo')) ?? '', /^NEAREST .+ • \d+ MINEST$/);
      const unitId = await page.evaluate(() => (window.QK_ENGINE!.get('/units') as StateUnit[]).find((u) => u.status === 'AVAILABLE' && u.service === 'AMBULANCE')!.id);
      await page.evaluate(({ unitId, incidentId }) => window.QK_ENGINE!.run('dispatchUnit', { unitId, incidentId }), { unitId, incidentId: incident!.id });
      await pollFor(page, 'the live route to fail', (id) => (window.QK_ENGINE!.get('/_log') as string[]).some((l) => l.endsWith(`${id} LIVE ROUTE UNAVAILABLE — USING FALLBACK ROUTING`)), unitId);
      const unit = await page.evaluate((id) => (window.QK_ENGINE!.get('/units') as StateUnit[]).find((u) => u.id === id)!, unitId);
      assert.equal(unit.routeSource, 'FALLBACK');
      // The shift goes on.
      const ticks = await page.evaluate(() => window.QK_ENGINE!.ticks);
      await pollFor(page, 'more steps', (t) => window.QK_ENGINE!.ticks > t + 4, ticks);
    } finally {
      await client.close();
      await server.close();
    }
  });
});

describe('live map rows it cannot place', () => {
  const suite = clientPerSuite();

  test('an incident at latitude 5145 is left off the map and everything else still draws', async () => {
    const { page, errors } = suite.client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await startCustomShift(page);
    await page.click('#speedControls button[data-speed="8"]');
    // An autosave with an open incident, whose latitude is then mistyped the
    // way a creator project used to carry it into a shift.
    const key = 'qk_cc_active_shift_v1';
    const badId = await pollFor(
      page,
      'an autosave with an open incident',
      (k) => {
        const record = JSON.parse(localStorage.getItem(k) ?? 'null') as { state: { incidents: StateIncident[] } } | null;
        const open = record?.state.incidents.find((i) => !i.closed);
        if (!record || !open) return '';
        open.lat = 5145;
        localStorage.setItem(k, JSON.stringify(record));
        return open.id;
      },
      key,
      60_000,
    );
    await page.reload();
    await page.evaluate(() => window.QK_ENGINE?.ready);
    await page.waitForSelector('#recoveryPrompt', { state: 'visible' });
    await page.click('#recoverShiftBtn');
    await pollFor(page, 'the recovered shift', () => window.QK_ENGINE?.get('/running') === true);
    await pollFor(page, 'the map to be ready', () => window.QK_MAP?.ready === true);
    const seen = await page.evaluate((id) => {
      window.QK_MAP!.redraw();
      const engine = window.QK_ENGINE!;
      const units = (engine.get('/units') as StateUnit[]).filter((u) => u.status !== 'NOT STARTED');
      return {
        bad: (engine.get('/incidents') as StateIncident[]).find((i) => i.id === id)?.lat,
        badMarker: document.querySelector(`#map [data-key="incident:${id}"]`) !== null,
        units: units.length,
        unitMarkers: units.filter((u) => document.querySelector(`#map [data-key="unit:${u.id}"]`) !== null).length,
        hospitals: document.querySelectorAll('#map .cad-map-marker.hospital').length,
        runtimeError: !document.getElementById('runtimeErrorBanner')!.hidden,
      };
    }, badId);
    assert.equal(seen.bad, 5145, 'the recovered shift carries the bad latitude');
    assert.equal(seen.badMarker, false);
    assert.ok(seen.units > 0);
    assert.equal(seen.unitMarkers, seen.units, 'every unit is drawn after the bad incident');
    assert.ok(seen.hospitals > 0);
    assert.equal(seen.runtimeError, false);
    assert.deepEqual(errors, []);
  });
});
