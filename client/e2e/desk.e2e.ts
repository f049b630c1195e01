// The multi-monitor desk after sign-on: windows dragged, resized and sent to
// other monitors, the WINDOWS menu with its duplicate viewers, the desk keys,
// SAVE DESK and RESET, and the layout kept in the local store across a reload.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { clientPerSuite, pollFor, startCustomShift } from './helpers';

const KEY = 'qk_cc_workstation_layout_v13';
const SCREENSHOT = process.env.KORVANE_SCREENSHOT_DIR;

interface Entry {
  id: string;
  kind: string;
  monitor: string;
  x: number;
  y: number;
  width: number;
  height: number;
  minimized: boolean;
}
interface Layout {
  activeMonitor: string;
  windows: Entry[];
  duplicates: Entry[];
}

/** The default desk as the page keeps it once applied: every value on the 12-pixel grid. */
const DEFAULT_ROWS: Array<[string, string, number, number, number, number, number]> = [
  ['queue', 'CALL_QUEUE', 1, 0, 0, 300, 624],
  ['call', 'CALL_HANDLER', 1, 312, 0, 648, 624],
  ['cad', 'CAD', 1, 972, 0, 432, 624],
  ['resources', 'RESOURCES', 2, 0, 0, 360, 624],
  ['map', 'MAP', 2, 372, 0, 1032, 624],
  ['radio', 'RADIO', 3, 0, 0, 432, 624],
  ['cover', 'COVER', 3, 444, 0, 300, 300],
  ['hospitals', 'HOSPITALS', 3, 756, 0, 336, 300],
  ['custody', 'CUSTODY', 3, 1092, 0, 312, 300],
  ['staff', 'STAFF', 3, 444, 312, 480, 312],
  ['network', 'NETWORK', 3, 936, 312, 468, 312],
];
const DEFAULT_LAYOUT: Layout = {
  activeMonitor: 'MONITOR-1',
  windows: DEFAULT_ROWS.map(([id, kind, m, x, y, width, height]) => ({ id, kind, monitor: `MONITOR-${m}`, x, y, width, height, minimized: false })),
  duplicates: [],
};

const stored = (page: Page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null') as Layout | null, KEY);
const inMemory = (page: Page) => page.evaluate(() => JSON.parse(JSON.stringify(window.QK_WORKSTATION!.layout)) as Layout);
const entryOf = (layout: Layout | null, id: string) => layout?.windows.find((w) => w.id === id) ?? layout?.duplicates.find((d) => d.id === id);
const panel = (page: Page, id: string) => page.locator(`[data-workspace-id="${id}"]`);

async function signOnToDesk(page: Page): Promise<void> {
  if (await page.isVisible('#recoveryPrompt')) await page.click('#discardRecoveryBtn');
  await startCustomShift(page);
  await pollFor(page, 'the desk to be applied', () => document.getElementById('gameScreen')!.classList.contains('desk-live'));
}

describe('the multi-monitor desk', () => {
  const suite = clientPerSuite();

  test('sign-on turns the panels into windows of the default desk on M1', async () => {
    const { page } = suite.client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await signOnToDesk(page);
    assert.deepEqual(await inMemory(page), DEFAULT_LAYOUT);
    const shown = await page.$$eval('[data-workspace-id]', (nodes) =>
      nodes.filter((n) => (n as HTMLElement).offsetParent !== null).map((n) => (n as HTMLElement).dataset.workspaceId),
    );
    assert.deepEqual(shown.sort(), ['cad', 'call', 'queue']);
    const call = await panel(page, 'call').boundingBox();
    const area = await page.locator('#deskArea').boundingBox();
    assert.ok(call && area);
    assert.deepEqual([Math.round(call.x - area.x), Math.round(call.y - area.y), Math.round(call.width), Math.round(call.height)], [312, 0, 648, 624]);
    assert.equal(await page.textContent('[data-workspace-id="queue"] .desk-monitor-btn'), 'M1');
    assert.equal(await page.getAttribute('.monitor-buttons [data-monitor="MONITOR-1"]', 'aria-pressed'), 'true');
  });

  test('dragging stores grid positions never below 0; a user resize is stored on the grid', async () => {
    const { page } = suite.client;
    const title = page.locator('[data-workspace-id="call"] > .panel-head .panel-title');
    const start = (await title.boundingBox())!;
    await page.mouse.move(start.x + 10, start.y + 8);
    await page.mouse.down();
    await page.mouse.move(start.x - 150, start.y + 40, { steps: 4 });
    await page.mouse.move(start.x - 400, start.y - 100, { steps: 4 });
    await page.mouse.up();
    const dragged = entryOf(await stored(page), 'call');
    assert.deepEqual([dragged?.x, dragged?.y], [0, 0]);
    // Pressing the title bar focused the window.
    assert.equal(await page.locator('[data-workspace-id="call"]').evaluate((el) => el.classList.contains('desk-focused')), true);

    // The resize grip at the window's bottom-right corner.
    const cad = panel(page, 'cad');
    const resize = async (width: number, height: number) => {
      const box = (await cad.boundingBox())!;
      await page.mouse.move(box.x + box.width - 3, box.y + box.height - 3);
      await page.mouse.down();
      await page.mouse.move(box.x + width - 3, box.y + height - 3, { steps: 5 });
      await page.mouse.up();
    };
    await resize(371, 245);
    const size = await cad.evaluate((el) => [(el as HTMLElement).offsetWidth, (el as HTMLElement).offsetHeight]);
    assert.deepEqual(size, [371, 245], 'the grip resized the window');
    await pollFor(page, 'the new size to be stored', (key) => JSON.parse(localStorage.getItem(key)!).windows.find((w: Entry) => w.id === 'cad').height === 240, KEY);
    assert.deepEqual([entryOf(await stored(page), 'cad')?.width, entryOf(await stored(page), 'cad')?.height], [372, 240]);
    // Three pixels off the stored size is the same size.
    await resize(375, 243);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.deepEqual([entryOf(await stored(page), 'cad')?.width, entryOf(await stored(page), 'cad')?.height], [372, 240]);
  });

  test('a window sent to M2 leaves M1 and shows on M2; minimise keeps the title strip', async () => {
    const { page } = suite.client;
    await page.click('[data-workspace-id="cad"] .desk-monitor-btn');
    assert.equal(await panel(page, 'cad').isVisible(), false);
    assert.equal(entryOf(await stored(page), 'cad')?.monitor, 'MONITOR-2');
    await page.click('.monitor-buttons [data-monitor="MONITOR-2"]');
    assert.equal(await panel(page, 'cad').isVisible(), true);
    assert.equal(await panel(page, 'call').isVisible(), false);
    assert.equal(await page.textContent('[data-workspace-id="cad"] .desk-monitor-btn'), 'M2');
    assert.equal((await stored(page))?.activeMonitor, 'MONITOR-2');

    await page.click('[data-workspace-id="resources"] .desk-min-btn');
    assert.equal(await page.locator('#resourceList').isVisible(), false);
    assert.equal(Math.round((await panel(page, 'resources').boundingBox())!.height), 34);
    assert.equal(entryOf(await stored(page), 'resources')?.minimized, true);
    // The focus button brings it back, un-minimised.
    await page.click('.monitor-buttons [data-monitor="MONITOR-1"]');
    await page.click('#windowManagerBtn');
    await page.click('#windowManagerMenu [data-focus-window="resources"]');
    assert.equal(await page.isVisible('#windowManagerMenu'), false);
    assert.equal((await inMemory(page)).activeMonitor, 'MONITOR-2');
    assert.equal(await page.locator('#resourceList').isVisible(), true);
    assert.equal(entryOf(await stored(page), 'resources')?.minimized, false);
  });

  test('duplicate viewers cascade, mirror the shift and close', async () => {
    const { page } = suite.client;
    const kinds = ['CALL_QUEUE', 'RESOURCES', 'INCIDENT_SUMMARY', 'STAFF'];
    for (const kind of kinds) {
      await page.click('#windowManagerBtn');
      await page.click(`#windowManagerMenu [data-duplicate-kind="${kind}"]`);
    }
    const layout = (await stored(page))!;
    assert.deepEqual(
      layout.duplicates.map((d) => [d.kind, d.monitor, d.x, d.y]),
      [
        ['CALL_QUEUE', 'MONITOR-2', 48, 48],
        ['RESOURCES', 'MONITOR-2', 72, 72],
        ['INCIDENT_SUMMARY', 'MONITOR-2', 96, 96],
        ['STAFF', 'MONITOR-2', 120, 120],
      ],
    );
    assert.match(layout.duplicates[0]!.id, /^mirror-call_queue-\d+$/);
    const viewer = (kind: string) => page.locator(`.desk-mirror[data-mirror-kind="${kind}"]`);
    assert.equal(await viewer('RESOURCES').locator('.panel-title').textContent(), 'RESOURCES • DUPLICATE');
    const units = await page.evaluate(() => (window.QK_ENGINE!.get('/units') as unknown[]).length);
    assert.equal(await viewer('RESOURCES').locator('.mirror-row').count(), Math.min(30, units));
    // A procedural call that arrives while nothing is selected selects itself; the summary follows the selection.
    // Both read in one go, so no step can come between them.
    const [summary, selected] = await page.evaluate(() => [
      document.querySelector('.desk-mirror[data-mirror-kind="INCIDENT_SUMMARY"] .mirror-body')?.textContent ?? '',
      window.QK_ENGINE!.get('/selectedIncidentId'),
    ]);
    if (typeof selected === 'string') assert.ok(summary.startsWith(`${selected} • `), summary);
    else assert.equal(summary, 'No active incident.');
    // The STAFF viewer lists the shift's colleagues, fatigue and workload as percentages.
    const colleagues = await page.evaluate(() => (window.QK_ENGINE!.get('/controlStaff') as unknown[]).length);
    assert.ok(colleagues > 0);
    assert.equal(await viewer('STAFF').locator('.mirror-row').count(), colleagues);
    const staffText = (await viewer('STAFF').locator('.mirror-body').textContent()) ?? '';
    assert.match(staffText, /fatigue \d{1,3}% • workload \d{1,3}%/);
    assert.doesNotMatch(staffText, /\d{4,}%/);

    // A call comes in; the calls viewer lists it, and selecting it fills the summary.
    await page.click('#speedControls button[data-speed="8"]');
    const id = await pollFor(page, 'an open call', () => (window.QK_ENGINE!.get('/incidents') as { id: string; closed: boolean }[]).find((i) => !i.closed)?.id);
    await page.click('#speedControls button[data-speed="0"]');
    await pollFor(page, 'the calls viewer to list it', (incident) => [...document.querySelectorAll('.desk-mirror[data-mirror-kind="CALL_QUEUE"] .mirror-head')].some((n) => n.textContent?.startsWith(`${incident} • `)), id);
    await page.evaluate((incident) => window.QK_ENGINE!.run('selectIncident', { id: incident }), id);
    await pollFor(page, 'the summary to show the incident', (incident) => document.querySelector('.desk-mirror[data-mirror-kind="INCIDENT_SUMMARY"] .mirror-head')?.textContent?.startsWith(`${incident} • `), id);
    assert.equal(await viewer('INCIDENT_SUMMARY').locator('.mirror-row').count(), 2);

    // Close the resources viewer: gone from the page and the layout.
    await viewer('RESOURCES').locator('.desk-close-btn').click();
    assert.equal(await viewer('RESOURCES').count(), 0);
    assert.deepEqual((await stored(page))!.duplicates.map((d) => d.kind), ['CALL_QUEUE', 'INCIDENT_SUMMARY', 'STAFF']);
    assert.deepEqual(suite.client.errors, []);
  });

  test('every window is reachable and movable from the keyboard', async () => {
    const { page } = suite.client;
    await page.locator('#deskArea').click({ position: { x: 1500, y: 800 } });
    await page.keyboard.press('w');
    await page.waitForSelector('#windowManagerMenu', { state: 'visible' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-focus-window')), 'queue');
    // Tab along the focus buttons to HOSPITALS (the eighth) and press Enter: its monitor is shown and it has the focus.
    for (let i = 0; i < 7; i++) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal((await inMemory(page)).activeMonitor, 'MONITOR-3');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-workspace-id')), 'hospitals');
    const before = entryOf(await inMemory(page), 'hospitals')!;
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Shift+ArrowDown');
    assert.deepEqual([entryOf(await stored(page), 'hospitals')?.x, entryOf(await stored(page), 'hospitals')?.y], [before.x + 12, before.y + 12]);
    await page.keyboard.press(']');
    assert.equal((await inMemory(page)).activeMonitor, 'MONITOR-1');
    await page.keyboard.press('[');
    assert.equal((await inMemory(page)).activeMonitor, 'MONITOR-3');
    await page.keyboard.press('Escape');
  });

  test('SAVE DESK and the layout survives a reload; a damaged stored layout is ignored', async () => {
    const { page } = suite.client;
    await page.click('#saveDeskLayoutBtn');
    await pollFor(page, 'the saved banner', () => document.getElementById('opsBanner')?.textContent === 'Workstation layout saved.');
    const saved = await stored(page);
    assert.ok(saved);
    if (SCREENSHOT) await page.screenshot({ path: `${SCREENSHOT}/korvane-desk-m3-1600x950.png` });

    await page.reload();
    await page.evaluate(() => window.QK_ENGINE?.ready);
    await signOnToDesk(page);
    assert.deepEqual(await inMemory(page), saved);
    assert.equal(await page.locator('.desk-mirror').count(), saved.duplicates.length);
    assert.equal(await panel(page, 'hospitals').isVisible(), true, 'the desk opens on the monitor it was left on');

    await page.reload();
    await page.evaluate((key) => localStorage.setItem(key, '{"windows": [broken'), KEY);
    await page.evaluate(() => window.QK_ENGINE?.ready);
    await signOnToDesk(page);
    assert.deepEqual(await inMemory(page), DEFAULT_LAYOUT);
    assert.deepEqual(suite.client.errors, []);
  });

  test('RESET restores the default desk and says so', async () => {
    const { page } = suite.client;
    await page.click('[data-workspace-id="cad"] .desk-monitor-btn');
    await page.click('#windowManagerBtn');
    await page.click('#windowManagerMenu [data-duplicate-kind="RADIO"]');
    await page.click('#resetDeskLayoutBtn');
    await pollFor(page, 'the reset banner', () => document.getElementById('opsBanner')?.textContent === 'Professional workstation layout restored.');
    assert.deepEqual(await stored(page), DEFAULT_LAYOUT);
    assert.deepEqual(await inMemory(page), DEFAULT_LAYOUT);
    assert.equal(await page.locator('.desk-mirror').count(), 0);
    assert.equal(await panel(page, 'cad').isVisible(), true);
    if (SCREENSHOT) {
      await page.screenshot({ path: `${SCREENSHOT}/korvane-desk-m1-1600x950.png` });
      await page.click('.monitor-buttons [data-monitor="MONITOR-2"]');
      await page.screenshot({ path: `${SCREENSHOT}/korvane-desk-m2-1600x950.png` });
      await page.click('.monitor-buttons [data-monitor="MONITOR-1"]');
    }
    assert.deepEqual(suite.client.errors, []);
  });

  test('SAVE DESK and RESET say so when the store refuses the layout', async () => {
    const { page } = suite.client;
    // A store at its quota: the browser throws on the write.
    await page.evaluate((key) => {
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (this: Storage, name: string, value: string) {
        if (name === key) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        setItem.call(this, name, value);
      };
    }, KEY);
    const before = await stored(page);
    // Moved in memory only: the store keeps the layout from before.
    await page.click('[data-workspace-id="cad"] .desk-monitor-btn');
    assert.notDeepEqual(await inMemory(page), before);
    const notSaved = 'The local store is full: the workstation layout could not be saved.';
    for (const button of ['#saveDeskLayoutBtn', '#resetDeskLayoutBtn']) {
      await page.evaluate(() => {
        document.getElementById('opsBanner')!.textContent = '';
      });
      await page.click(button);
      await pollFor(page, `the refusal after ${button}`, (text) => document.getElementById('opsBanner')?.textContent === text, notSaved);
      assert.deepEqual(await stored(page), before, button);
    }
    assert.deepEqual(suite.client.errors, []);
  });
});

describe('the desk on a small screen', () => {
  const suite = clientPerSuite();

  test('at 1100 × 700 the default desk fits across without overlapping windows', async () => {
    const { page } = suite.client;
    await page.setViewportSize({ width: 1100, height: 700 });
    await signOnToDesk(page);
    for (const monitor of ['MONITOR-1', 'MONITOR-2', 'MONITOR-3']) {
      await page.click(`.monitor-buttons [data-monitor="${monitor}"]`);
      const boxes = await page.$$eval('.desk-window', (nodes) =>
        nodes
          .filter((n) => (n as HTMLElement).offsetParent !== null)
          .map((n) => {
            const r = n.getBoundingClientRect();
            return { id: (n as HTMLElement).dataset.workspaceId ?? '', x: r.x, y: r.y, right: r.right, bottom: r.bottom };
          }),
      );
      assert.ok(boxes.length >= 2, `${monitor} shows its windows`);
      for (const box of boxes) {
        assert.ok(box.x >= 0 && box.right <= 1100, `${box.id} on ${monitor} leaves the window sideways: ${JSON.stringify(box)}`);
        for (const other of boxes) {
          if (other === box) continue;
          const overlap = box.x < other.right && other.x < box.right && box.y < other.bottom && other.y < box.bottom;
          assert.ok(!overlap, `${box.id} overlaps ${other.id} on ${monitor}`);
        }
      }
      if (SCREENSHOT) await page.screenshot({ path: `${SCREENSHOT}/korvane-desk-${monitor.toLowerCase()}-1100x700.png` });
    }
    assert.deepEqual(suite.client.errors, []);
  });
});
