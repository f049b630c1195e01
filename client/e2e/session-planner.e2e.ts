// The SESSION CONTROL page: editing a station of the template, the refusals
// that leave it as it was, and saving the template.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { clientPerSuite, openDocument, pollFor, startCustomShift, startServer, type Client, type TestServer } from './helpers';

const SCREENSHOT = process.env.KORVANE_SCREENSHOT_DIR;

interface Template {
  readonly name: string;
  readonly stations: readonly { readonly id: string; readonly name: string; readonly services: readonly string[]; readonly roles: readonly string[] }[];
}

function template(page: Page): Promise<Template> {
  return page.evaluate(() => window.QK_ENGINE!.run('sessionTemplate') as Template);
}

async function waitForBanner(page: Page, text: string): Promise<void> {
  await pollFor(page, `the banner "${text}"`, (t) => {
    const banner = document.getElementById('opsBanner')!;
    return !banner.hidden && banner.textContent === t;
  }, text);
}

const editor = '#sessionStationEditor';

describe('session planner', () => {
  const suite = clientPerSuite();

  test('a station is created, edited, refused when incomplete, and saved with the template', async () => {
    const { page } = suite.client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await page.click('[data-page="sessionControlPage"]');
    await page.locator('#sessionStationList .station-card').first().waitFor();
    const before = await template(page);
    assert.equal(await page.locator('#sessionStationList .station-card').count(), before.stations.length);

    await page.click('#createStationBtn');
    const created = page.locator('#sessionStationList .station-card.selected');
    const number = String(before.stations.length + 1).padStart(2, '0');
    await pollFor(page, 'the new station selected', (id) => document.querySelector('.station-card.selected')?.getAttribute('data-station-id') === id, `STATION-${number}`);
    assert.equal(await page.inputValue(`${editor} [data-field="id"]`), `STATION-${number}`);

    // Edit it: a messy id is normalised, police joins ambulance, dispatch joins the roles.
    await page.fill(`${editor} [data-field="id"]`, ' night desk!! ');
    await page.fill(`${editor} [data-field="name"]`, 'Night Desk');
    await page.check(`${editor} [data-group="services"] input[data-value="POLICE"]`);
    await page.check(`${editor} [data-group="roles"] input[data-value="DISPATCH"]`);
    await page.fill(`${editor} [data-field="talkgroups"]`, 'AMB-OPS, , POL-OPS');
    await page.click('#applyStationBtn');
    await waitForBanner(page, 'Station updated.');
    assert.equal(await created.locator('.station-name').textContent(), 'Night Desk');
    assert.equal(await created.locator('.station-detail').textContent(), 'NIGHT-DESK • VACANT');
    assert.equal(await created.locator('.station-scope').textContent(), 'AMBULANCE + POLICE • CALL_HANDLING + DISPATCH');
    assert.equal(await page.inputValue(`${editor} [data-field="talkgroups"]`), 'AMB-OPS, POL-OPS');

    // Refusals leave the station as it was.
    for (const [change, refusal] of [
      [async () => {
        for (const s of ['AMBULANCE', 'POLICE', 'FIRE']) await page.uncheck(`${editor} [data-group="services"] input[data-value="${s}"]`);
      }, 'A station needs at least one service.'],
      [async () => page.fill(`${editor} [data-field="id"]`, before.stations[0]!.id.toLowerCase()), 'Station ID already exists.'],
    ] as const) {
      await page.click(`#sessionStationList .station-card[data-station-id="NIGHT-DESK"]`);
      await change();
      await page.click('#applyStationBtn');
      await waitForBanner(page, refusal);
      const station = (await template(page)).stations.find((s) => s.id === 'NIGHT-DESK');
      assert.deepEqual(station?.services, ['AMBULANCE', 'POLICE'], refusal);
    }

    await page.fill('#sessionNameInput', 'Night Shift Room');
    await page.click('#saveSessionTemplateBtn');
    await waitForBanner(page, 'Session template saved.');
    assert.equal(await page.textContent('#sessionTemplateStatus'), 'v2.0 session template saved locally.');
    const saved = await template(page);
    assert.equal(saved.name, 'Night Shift Room');
    assert.ok(saved.stations.some((s) => s.id === 'NIGHT-DESK' && s.name === 'Night Desk'));
    if (SCREENSHOT) await page.screenshot({ path: `${SCREENSHOT}/session-planner.png` });

    // The saved template is what a reloaded page's planner shows.
    await page.reload();
    await page.evaluate(() => window.QK_ENGINE?.ready);
    await page.click('[data-page="sessionControlPage"]');
    await page.locator('#sessionStationList .station-card[data-station-id="NIGHT-DESK"]').waitFor();
    assert.equal(await page.inputValue('#sessionNameInput'), 'Night Shift Room');

    // The recommended room replaces the stations and keeps the name.
    await page.click('#loadRecommendedSessionBtn');
    await waitForBanner(page, 'Recommended v2.0 multi-station control room loaded.');
    const names = await page.locator('#sessionStationList .station-name').allTextContents();
    assert.equal(names[0], '999 Gateway');
    assert.equal(names.length, 7);
    assert.equal(await page.inputValue('#sessionNameInput'), 'Night Shift Room');
    assert.deepEqual(suite.client.errors, []);
  });
});

/**
 * Runs before the page's scripts: puts a SESSION button in the top bar when
 * the page has none of its own by the time the END SHIFT button is parsed.
 */
function ensureSessionButton(): void {
  const observer = new MutationObserver(() => {
    const end = document.getElementById('endShiftBtn');
    if (!end) return;
    observer.disconnect();
    if (document.getElementById('sessionLiveBtn')) return;
    const button = document.createElement('button');
    button.id = 'sessionLiveBtn';
    button.type = 'button';
    button.textContent = 'SESSION';
    end.before(button);
  });
  observer.observe(document, { childList: true, subtree: true });
}

describe('live session window', () => {
  let server: TestServer;
  let client: Client;

  before(async () => {
    server = await startServer();
    client = await openDocument(server, '/app.html?offline=1&desktop=1', { script: ensureSessionButton });
    await client.page.evaluate(() => window.QK_ENGINE?.ready);
  });

  after(async () => {
    await client?.close();
    await server?.close();
  });

  test('taking a permission away live makes the next command of that kind refused', async () => {
    const { page } = client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await startCustomShift(page, { demand: 'Quiet' });
    await page.click('#sessionLiveBtn');
    await page.waitForSelector('#sessionLiveModal', { state: 'visible' });
    const labels = await page.locator('#sessionLiveTiles .live-tile-label').allTextContents();
    const values = await page.locator('#sessionLiveTiles .live-tile strong').allTextContents();
    assert.deepEqual(labels, ['TRANSPORT', 'SERVER REV', 'PLAYERS', 'ROLE']);
    assert.deepEqual([values[0], values[2], values[3]], ['LOCAL', '1', 'SESSION HOLDER']);
    assert.equal(await page.inputValue('#liveStationSelect'), 'LOCAL-001');
    if (SCREENSHOT) await page.screenshot({ path: `${SCREENSHOT}/session-live.png` });

    const live = '#liveStationEditor';
    await page.uncheck(`${live} [data-group="permissions"] input[data-value="ANSWER_CALLS"]`);
    await page.click('#liveApplyBtn');
    await waitForBanner(page, 'Combined Control updated live.');
    await page.click('#sessionLiveCloseBtn');
    assert.equal(await page.isHidden('#sessionLiveModal'), true);

    const id = await page.evaluate(() => (window.QK_ENGINE!.run('spawnIncident') as { incidentId: string }).incidentId);
    await page.locator(`#callQueue .queue-card[data-incident-id="${id}"]`).click();
    await pollFor(page, 'the session to refuse the answer', () => {
      const banner = document.getElementById('opsBanner')!;
      return !banner.hidden && banner.textContent!.startsWith('SESSION SERVER: ');
    });
    assert.equal(await page.evaluate((i) => (window.QK_ENGINE!.get('/incidents') as { id: string; answered: boolean }[]).find((x) => x.id === i)?.answered, id), false);
  });
});
