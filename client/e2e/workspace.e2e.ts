// One ambulance shift played by clicking through the whole workspace: answer
// a call, question the caller, grade a CAD, dispatch the nearest ambulance,
// acknowledge its radio message, close the incident, post a crew to standby and
// end the shift.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { clientPerSuite, pollFor, startCustomShift } from './helpers';

const SCREENSHOT = process.env.KORVANE_SCREENSHOT_DIR;

const PANEL_IDS = ['queue', 'call', 'cad', 'resources', 'cover', 'radio', 'custody', 'map', 'staff', 'network', 'hospitals'];

interface UnitState {
  id: string;
  service: string;
  status: string;
  lat: number;
  lon: number;
}
interface IncidentState {
  id: string;
  lat: number;
  lon: number;
  closed?: boolean;
}
interface RadioState {
  id: number;
  unitId: string;
  ack: boolean;
}

interface Nearest {
  id: string;
  minutes: number;
}

/** Brings a window of the desk into view: WINDOWS, then its focus button (the window's monitor is shown). */
async function showWindow(page: Page, id: string): Promise<void> {
  await page.click('#windowManagerBtn');
  await page.click(`#windowManagerMenu [data-focus-window="${id}"]`);
}

/** The panels shown on each monitor of the desk in turn, with their boxes; ends on M1. */
async function panelsPerMonitor(page: Page, ids: readonly string[]) {
  const seen: Array<{ id: string; monitor: string; box: { x: number; y: number; right: number; bottom: number; w: number; h: number } }> = [];
  for (const monitor of ['MONITOR-1', 'MONITOR-2', 'MONITOR-3']) {
    await page.click(`.monitor-buttons [data-monitor="${monitor}"]`);
    const shown = await page.evaluate((list) => {
      return list.flatMap((id) => {
        const panel = document.querySelector<HTMLElement>(`[data-workspace-id="${id}"]`);
        if (!panel || panel.offsetParent === null) return [];
        const r = panel.getBoundingClientRect();
        return [{ id, box: { x: r.x, y: r.y, right: r.right, bottom: r.bottom, w: r.width, h: r.height } }];
      });
    }, ids);
    seen.push(...shown.map((p) => ({ ...p, monitor })));
  }
  await page.click('.monitor-buttons [data-monitor="MONITOR-1"]');
  return seen;
}

/** The available ambulance with the fewest response-mode route minutes to the incident, first on ties. */
async function nearestAmbulance(page: Page, incidentId: string): Promise<Nearest | null> {
  return page.evaluate((id) => {
    const engine = window.QK_ENGINE!;
    const state = engine.get('') as { units: UnitState[]; incidents: IncidentState[] };
    const incident = state.incidents.find((i) => i.id === id)!;
    let best: Nearest | null = null;
    for (const unit of state.units) {
      if (unit.service !== 'AMBULANCE' || unit.status !== 'AVAILABLE') continue;
      const route = engine.run('route', { fromLat: unit.lat, fromLon: unit.lon, toLat: incident.lat, toLon: incident.lon, mode: 'response' }) as {
        minutes: number;
      };
      if (!best || route.minutes < best.minutes) best = { id: unit.id, minutes: route.minutes };
    }
    return best;
  }, incidentId);
}

describe('control-room workspace', () => {
  const suite = clientPerSuite();

  test('an ambulance shift from the first call to END SHIFT and its report', async () => {
    const { page } = suite.client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await startCustomShift(page, { difficulty: 'Assisted', demand: 'Busy' });
    await pollFor(page, 'the desk after sign-on', () => document.getElementById('gameScreen')!.classList.contains('desk-live'));

    // Every panel is on one monitor of the desk, whole and inside the window.
    const boxes = await panelsPerMonitor(page, PANEL_IDS);
    assert.deepEqual(boxes.map((b) => b.id).sort(), [...PANEL_IDS].sort(), 'each panel shows on exactly one monitor');
    for (const { id, monitor, box } of boxes) {
      assert.ok(box.w > 150 && box.h > 100, `panel ${id} is too small on ${monitor}: ${JSON.stringify(box)}`);
      assert.ok(box.x >= 0 && box.y >= 0 && box.right <= 1600 && box.bottom <= 950, `panel ${id} leaves the window on ${monitor}: ${JSON.stringify(box)}`);
    }
    // The map panel either draws the map (the renderer is bundled) or says it cannot.
    await pollFor(page, 'the map or its offline notice', () => window.QK_MAP?.ready === true || !document.getElementById('mapOffline')!.hidden);
    assert.equal(await page.locator('#resourceList .unit-row').count(), await page.evaluate(() => (window.QK_ENGINE!.get('/units') as unknown[]).length));
    assert.ok((await page.locator('#hospitalList .hospital-card').count()) > 0);
    assert.ok((await page.locator('#coverList .cover-row').count()) > 0);

    // Answer a call. An ambulance-only desk hears from a crew when it is sent to a job
    // that wants a specialist it lacks, so wait for a waiting call whose type asks for
    // one and take, of those, the one an ambulance reaches soonest.
    await page.click('#speedControls button[data-speed="8"]');
    const waiting = await pollFor(
      page,
      'a waiting call that needs a specialist',
      () => {
        const rules = (window as unknown as { QK_DATA: { serviceResourcesV16: { incidentCapabilityRules: { service: string; match: string[] }[] } } })
          .QK_DATA.serviceResourcesV16.incidentCapabilityRules;
        // Colleagues dispatch too: wait while every ambulance is out.
        const units = window.QK_ENGINE!.get('/units') as { service: string; status: string }[];
        if (!units.some((u) => u.service === 'AMBULANCE' && u.status === 'AVAILABLE')) return null;
        const incidents = window.QK_ENGINE!.get('/incidents') as { id: string; service: string; expectedType: string }[];
        const shown = [...document.querySelectorAll<HTMLElement>('#callQueue .queue-card:not(.remote):not(.gateway)')].map((c) => c.dataset.incidentId);
        const types = [...document.querySelectorAll<HTMLOptionElement>('#cadType option')].map((o) => o.value).filter(Boolean);
        const ids = incidents
          // A type the CAD form lists: most of the living world's callers report others.
          .filter((i) => shown.includes(i.id) && types.includes(i.expectedType))
          .filter((i) => rules.some((r) => r.service === i.service && r.match.some((m) => i.expectedType.toLowerCase().includes(m.toLowerCase()))))
          .map((i) => i.id);
        return ids.length > 0 ? ids : null;
      },
      undefined,
      90_000,
    );
    await page.click('#speedControls button[data-speed="0"]');
    let incidentId = '';
    let nearest: Nearest | null = null;
    for (const id of waiting ?? []) {
      const unit = await nearestAmbulance(page, id);
      if (unit && (!nearest || unit.minutes < nearest.minutes)) [incidentId, nearest] = [id, unit];
    }
    assert.ok(nearest, 'no ambulance is available');
    await page.click('#speedControls button[data-speed="1"]');
    const card = page.locator(`#callQueue .queue-card[data-incident-id="${incidentId}"]`);
    await card.click();
    await pollFor(page, 'the call to be answered', (id) => document.getElementById('activeCallId')?.textContent === id, incidentId);

    // A scripted question and a typed one.
    await page.locator('#questionButtons button').first().click();
    await pollFor(page, 'the answer to the question', () => document.querySelectorAll('#conversation .turn').length === 3);
    await page.fill('#freeQuestionInput', 'Is anyone trapped?');
    await page.click('#askFreeBtn');
    await pollFor(page, 'the answer to the free question', () => document.querySelectorAll('#conversation .turn').length === 5);

    // The CAD, as the supervisor suggests, and its grading line.
    const advice = (await page.textContent('#supervisorPanel')) ?? '';
    const suggestion = /Suggested category (.+?); suggested priority (\w+)\./.exec(advice);
    assert.ok(suggestion, `supervisor advice: ${advice}`);
    await page.selectOption('#cadType', suggestion[1]!);
    await page.selectOption('#cadPriority', suggestion[2]!);
    await page.fill('#cadText', 'Caller reports collision, one person responsive and breathing');
    await page.click('#saveCadBtn');
    const feedback = await pollFor(page, 'the grading line', () => {
      const text = document.getElementById('cadFeedback')?.textContent ?? '';
      return text.startsWith('CAD key-detail coverage ') ? text : '';
    });
    assert.match(feedback, /incident type matches • priority matches$/);
    assert.equal(await page.isVisible('#capabilityPanel'), true);
    assert.match((await page.textContent('#destinationPanel')) ?? '', /^DESTINATION OPTIONS: /);

    // Dispatch the nearest ambulance from its roster row, then, while no crew has asked
    // for a specialist, the next nearest: each poorly matched crew may or may not ask.
    const radioCard = page.locator('#radioQueue .radio-card.urgent', { has: page.locator('.radio-head', { hasText: `• ${incidentId}` }) }).first();
    await showWindow(page, 'resources');
    // Each crew asks with a chance of its own, so keep sending (up to ten) until
    // one has, or no ambulance is left.
    for (let sent = 0; sent < 10 && (await radioCard.count()) === 0; sent++) {
      // (The nearest was first worked out a few steps ago; ask again.)
      nearest = await nearestAmbulance(page, incidentId);
      if (sent > 0 && !nearest) break;
      assert.ok(nearest, 'no ambulance is left to send');
      if (sent === 0) {
        const quoted = /Nearest available resource (.+?), route ETA/.exec((await page.textContent('#supervisorPanel')) ?? '');
        if (quoted) assert.equal(quoted[1], nearest.id, 'the supervisor names another unit as nearest');
      }
      const row = page.locator(`#resourceList .unit-row[data-unit-id="${nearest.id}"]`);
      await row.locator('.dispatch-btn').click();
      await pollFor(
        page,
        'the unit to leave AVAILABLE',
        (id) => document.querySelector<HTMLElement>(`#resourceList .unit-row[data-unit-id="${id}"]`)?.dataset.status !== 'available',
        nearest.id,
      );
      assert.notEqual(await page.evaluate((id) => (window.QK_ENGINE!.get('/units') as UnitState[]).find((u) => u.id === id)?.status, nearest.id), 'AVAILABLE');
      assert.equal(await row.locator('.dispatch-btn').isDisabled(), true);
      // The crew speaks, if at all, within a step or two of being sent.
      const ticks = (await page.evaluate(() => window.QK_ENGINE?.ticks)) ?? 0;
      await pollFor(page, 'a few steps after dispatch', (from) => (window.QK_ENGINE?.ticks ?? 0) > from + 4, ticks);
    }
    await showWindow(page, 'radio');
    await radioCard.waitFor();
    if (SCREENSHOT) {
      await page.screenshot({ path: `${SCREENSHOT}/korvane-workspace-1600x950.png` });
      await page.setViewportSize({ width: 1100, height: 700 });
      await page.screenshot({ path: `${SCREENSHOT}/korvane-workspace-1100x700.png` });
      await page.setViewportSize({ width: 1600, height: 950 });
    }
    // The talkgroup filter hides the card without acknowledging it.
    await page.selectOption('#radioChannelFilter', 'POL-OPS');
    await radioCard.waitFor({ state: 'detached' });
    await page.selectOption('#radioChannelFilter', 'ALL');
    await radioCard.waitFor();
    const open = (await page.evaluate(() => window.QK_ENGINE!.get('/radioMessages') as RadioState[])).filter((m) => !m.ack).length;
    assert.equal(await page.textContent('#radioCount'), String(open));
    const radioKey = (await radioCard.getAttribute('data-key')) ?? '';
    await radioCard.locator('button', { hasText: 'ACK' }).first().click();
    await pollFor(
      page,
      'the message to be acknowledged',
      (key) => (window.QK_ENGINE!.get('/radioMessages') as RadioState[]).find((m) => String(m.id) === key)?.ack === true,
      radioKey,
    );
    await pollFor(page, 'the card to leave the queue', (key) => !document.querySelector(`#radioQueue .radio-card[data-key="${key}"]`), radioKey);

    // Close the incident, then end the shift.
    await showWindow(page, 'cad');
    await page.click('#closeCadBtn');
    await pollFor(
      page,
      'the incident to close',
      (id) => (window.QK_ENGINE!.get('/incidents') as IncidentState[]).find((i) => i.id === id)?.closed === true,
      incidentId,
    );
    // Post an available crew to a standby point from the keyboard: the dialog takes the
    // focus, Enter chooses the point, and the crew sets off (paused, so it is still on its way).
    await page.click('#speedControls button[data-speed="0"]');
    await showWindow(page, 'resources');
    const poster = page.locator('#resourceList .unit-row', { has: page.locator('button', { hasText: 'POST' }) }).first();
    const posted = (await poster.getAttribute('data-unit-id')) ?? '';
    await poster.locator('button', { hasText: 'POST' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('#standbyModal', { state: 'visible' });
    assert.equal(await page.textContent('#standbyTitle'), 'RELOCATE / STANDBY');
    assert.match((await page.textContent('#standbyUnitLine')) ?? '', new RegExp(`^${posted} • `));
    const point = (await page.evaluate(() => document.activeElement?.querySelector('.point-name')?.textContent)) ?? '';
    assert.ok(point, 'the first standby point has the focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#standbyModal', { state: 'hidden' });
    await pollFor(
      page,
      'the posted crew to relocate',
      (id) => document.querySelector<HTMLElement>(`#resourceList .unit-row[data-unit-id="${id}"]`)?.dataset.status === 'relocating',
      posted,
    );

    await page.click('#endShiftBtn');
    await page.waitForSelector('#gameScreen', { state: 'hidden' });
    assert.equal(await page.evaluate(() => window.QK_ENGINE!.get('/running')), false);

    // The report's main cards carry this shift's figures: one radio message
    // acknowledged, and at least the one call answered.
    await page.waitForSelector('#reportScreen', { state: 'visible' });
    assert.equal(await page.textContent('#reportTitle'), 'Session Performance Report');
    const cards = new Map(
      await page.$$eval('#reportStats .stat-card', (nodes) =>
        nodes.map((n) => [n.querySelector('.stat-label')?.textContent ?? '', n.querySelector('.stat-value')?.textContent ?? ''] as const),
      ),
    );
    assert.deepEqual(
      [...cards.keys()].slice(0, 8),
      ['CALLS', 'ANSWERED', 'PRIORITY', 'RADIO ACK', 'MISSED RADIO', 'ARRESTS', 'LINKED CADS', 'OVERALL'],
    );
    assert.equal(cards.get('RADIO ACK'), String(await page.evaluate(() => window.QK_ENGINE!.get('/stats/radioAcked'))));
    assert.ok(Number(cards.get('RADIO ACK')) >= 1, `radio ack ${cards.get('RADIO ACK')}`);
    assert.ok(Number(cards.get('CALLS')) >= 1, `calls ${cards.get('CALLS')}`);
    assert.match(cards.get('OVERALL') ?? '', /^\d+%$/);
    assert.ok(((await page.textContent('#reportOutcome')) ?? '').length > 0, 'the outcome text is shown');
    assert.deepEqual(suite.client.errors, []);
  });
});

describe('the desk at a larger interface scale', () => {
  const suite = clientPerSuite();

  test('at 125 % every panel stays inside the window, wide or small', async () => {
    const { page } = suite.client;
    await page.click('[data-page="settingsPage"]');
    await page.selectOption('#uiScale', '125%');
    await page.click('#saveSettingsBtn');
    await startCustomShift(page, { services: ['AMBULANCE', 'POLICE', 'FIRE'] });
    assert.ok(await page.evaluate(() => document.body.classList.contains('ui-125')));

    await pollFor(page, 'the desk after sign-on', () => document.getElementById('gameScreen')!.classList.contains('desk-live'));
    for (const viewport of [
      { width: 1600, height: 950 },
      { width: 1100, height: 700 },
    ]) {
      await page.setViewportSize(viewport);
      const shown = await panelsPerMonitor(page, PANEL_IDS);
      assert.equal(shown.length, PANEL_IDS.length, 'each panel shows on one monitor');
      const boxes = shown.map(({ id, box }) => ({ id, x: box.x, right: box.right, w: box.w }));
      for (const box of boxes) {
        const where = `${box.id} at ${viewport.width}x${viewport.height}: ${JSON.stringify(box)}`;
        assert.ok(box.x >= 0 && box.right <= viewport.width, `panel leaves the window sideways: ${where}`);
        assert.ok(box.w > 150, `panel is squeezed: ${where}`);
      }
    }
    assert.deepEqual(suite.client.errors, []);
  });
});
