// The CREATOR page: a project built from scratch in the page, an oversized
// map image refused, saved, published, installed from the community library
// and played until its first creator call and its triggers arrive.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { clientPerSuite, pollFor, signOnFromBriefing } from './helpers';

const SCREENSHOT = process.env.KORVANE_SCREENSHOT_DIR;

async function waitForBanner(page: Page, text: string): Promise<void> {
  await pollFor(page, `the banner "${text}"`, (t) => {
    const banner = document.getElementById('opsBanner')!;
    return !banner.hidden && banner.textContent === t;
  }, text);
}

async function tab(page: Page, name: string): Promise<void> {
  await page.click(`[data-creator-tab="${name}"]`);
  await page.waitForSelector(`#creatorTab-${name}`, { state: 'visible' });
}

async function deleteAll(page: Page, list: string): Promise<void> {
  const rows = page.locator(`#${list} [data-delete-index]`);
  while ((await rows.count()) > 0) await rows.first().click();
  assert.equal(await page.textContent(`#${list} .creator-row-title`), 'Nothing created yet');
}

function rowTitles(page: Page, list: string): Promise<string[]> {
  return page.locator(`#${list} .creator-row-title`).allTextContents();
}

describe('operation creator', () => {
  const suite = clientPerSuite();

  test('a project is built in the page, saved, published, installed and played', async () => {
    const { page, errors } = suite.client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await page.click('[data-page="editorPage"]');
    await pollFor(page, 'the starter in the header', () =>
      (document.getElementById('creatorProjectName') as HTMLInputElement).value === 'Bristol Regional Control');

    await page.fill('#creatorProjectName', 'Harbour Night');
    await page.fill('#creatorAuthor', 'E2E Author');
    await page.fill('#creatorDescription', 'Boats and cliffs.');

    // Services and priorities from scratch; an add with an empty name is ignored.
    await tab(page, 'services');
    await deleteAll(page, 'creatorServiceList');
    await deleteAll(page, 'creatorPriorityList');
    await page.click('#creatorAddService');
    assert.equal(await page.locator('#creatorServiceList [data-delete-index]').count(), 0);
    await page.fill('#creatorServiceName', 'Coast Rescue');
    await page.selectOption('#creatorServiceBase', 'FIRE');
    await page.click('#creatorAddService');
    assert.equal(await page.inputValue('#creatorServiceName'), '');
    assert.deepEqual(await page.locator('#creatorServiceList .creator-row-subtitle').allTextContents(), [
      'COAST_RESCUE • operational model FIRE',
    ]);
    await page.fill('#creatorPriorityName', 'Urgent');
    await page.fill('#creatorPriorityWeight', '5');
    await page.click('#creatorAddPriority');
    assert.deepEqual(await rowTitles(page, 'creatorPriorityList'), ['Urgent']);

    await tab(page, 'places');
    assert.deepEqual(await page.locator('#creatorStationService option').allTextContents(), ['Coast Rescue (FIRE)']);
    await page.fill('#creatorStationName', 'Harbour Station');
    await page.fill('#creatorStationLat', '51.4862');
    await page.fill('#creatorStationLon', '-2.7681');
    await page.click('#creatorAddStation');
    assert.deepEqual(await page.locator('#creatorStationList .creator-row-subtitle').allTextContents(), [
      'COAST_RESCUE • 51.4862, -2.7681',
    ]);

    await tab(page, 'resources');
    await page.fill('#creatorResourceCallsign', 'CR 1');
    await page.fill('#creatorResourceType', 'BOAT');
    await page.selectOption('#creatorResourceHome', { label: 'Harbour Station' });
    await page.fill('#creatorResourceQuals', 'Helm, Swimmer');
    await page.click('#creatorAddResource');
    assert.deepEqual(await rowTitles(page, 'creatorResourceList'), ['CR 1 • BOAT']);

    await tab(page, 'incidents');
    assert.deepEqual(await page.locator('#creatorIncidentPriority option').allTextContents(), ['Urgent • weight 5']);
    await page.fill('#creatorIncidentType', 'Vessel aground');
    await page.fill('#creatorIncidentAddress', 'Portishead Marina');
    await page.fill('#creatorIncidentRisks', 'Rising tide');
    await page.click('#creatorAddIncident');
    assert.deepEqual(await page.locator('#creatorIncidentList .creator-row-subtitle').allTextContents(), [
      'COAST_RESCUE • Urgent • Portishead Marina',
    ]);

    await tab(page, 'triggers');
    await page.fill('#creatorTriggerName', 'Drill message');
    await page.fill('#creatorTriggerValue', '2');
    await page.selectOption('#creatorTriggerAction', 'CONTROL_MESSAGE');
    await page.fill('#creatorTriggerMessage', 'Creator drill running.');
    await page.click('#creatorAddTrigger');
    await page.fill('#creatorTriggerName', 'Second vessel');
    await page.fill('#creatorTriggerValue', '3');
    await page.selectOption('#creatorTriggerAction', 'SPAWN_INCIDENT');
    await page.selectOption('#creatorTriggerIncident', { label: 'Vessel aground' });
    await page.click('#creatorAddTrigger');
    // The action choice kept its value across the refresh of the first add.
    assert.deepEqual(await page.locator('#creatorTriggerList .creator-row-subtitle').allTextContents(), [
      'TIME_ELAPSED 2 → CONTROL_MESSAGE',
      'TIME_ELAPSED 3 → SPAWN_INCIDENT • Vessel aground',
    ]);

    // A background image over 2 MB is refused before it is read; the map stays real.
    await tab(page, 'map');
    await page.setInputFiles('#creatorMapImage', {
      name: 'huge.png',
      mimeType: 'image/png',
      buffer: Buffer.alloc(2_000_001),
    });
    await waitForBanner(page, 'Creator map image must be under 2 MB for local project storage.');
    assert.equal(await page.inputValue('#creatorMapMode'), 'REAL');
    assert.equal(await page.textContent('#creatorMapPreviewCaption'), 'REAL MAP REGION • 51.4545, -2.5879 • zoom 10');
    assert.equal(await page.isVisible('#creatorMapPreviewImage'), false);

    await tab(page, 'publish');
    assert.equal(await page.textContent('#creatorValidation .creator-validation-heading'), 'PROJECT VALID');
    await page.click('#creatorSave');
    await waitForBanner(page, 'Creator project saved.');
    assert.deepEqual(await page.locator('#creatorProjectList .creator-row-subtitle').allTextContents(), [
      '1 services • 1 resources • 1 incidents',
    ]);
    await page.click('#creatorPublish');
    await waitForBanner(page, 'Published to the local Community Library.');
    if (SCREENSHOT) await page.screenshot({ path: `${SCREENSHOT}/creator-publish.png` });

    await page.click('[data-page="communityPage"]');
    const card = page.locator('#communityProjectList .community-card').first();
    assert.equal(await card.locator('.community-name').textContent(), 'Harbour Night');
    assert.equal(await card.locator('.community-author').textContent(), 'by E2E Author');
    assert.deepEqual(await card.locator('.community-counts span').allTextContents(), [
      '1 services',
      '1 resources',
      '1 incidents',
      '2 triggers',
    ]);
    await card.locator('[data-community-action="install"]').click();
    await waitForBanner(page, 'Community project installed to My Creator Projects.');
    await page.click('[data-page="editorPage"]');
    assert.deepEqual(await rowTitles(page, 'creatorProjectList'), ['Harbour Night (Installed)', 'Harbour Night']);

    // Played from the library: a fire-only shift with the boat, its first call and both triggers.
    await page.click('[data-page="communityPage"]');
    await card.locator('[data-community-action="play"]').click();
    await page.waitForSelector('#preShiftScreen', { state: 'visible' });
    assert.equal(await page.textContent('#briefTitle'), 'Creator Project — Harbour Night');
    assert.equal(
      await page.textContent('#briefingText'),
      'Player-created operation by E2E Author. 1 custom resources, 1 incident templates and 2 triggers loaded.',
    );
    await signOnFromBriefing(page);
    const first = await pollFor(page, 'the first creator call', () => {
      const incidents = window.QK_ENGINE!.get('/incidents') as { templateKey: string; expectedType: string; id: string }[];
      return incidents.find((i) => i.templateKey.startsWith('creator:'))?.id ?? '';
    });
    assert.match(first, /^FIR-\d{5}$/);
    assert.deepEqual(await page.evaluate(() => window.QK_ENGINE!.get('/enabledServices')), ['FIRE']);
    const boat = (await page.evaluate(() =>
      (window.QK_ENGINE!.get('/units') as { id: string; crew: string }[]).find((u) => u.id === 'CR 1'))) as
      | { crew: string }
      | undefined;
    assert.equal(boat?.crew, 'Helm / Swimmer');
    await pollFor(page, 'both triggers to fire', () => {
      const alerts = window.QK_ENGINE!.get('/systemAlerts') as { source: string; message: string }[];
      const incidents = window.QK_ENGINE!.get('/incidents') as { templateKey: string }[];
      return (
        alerts.some((a) => a.source === 'CREATOR TRIGGER' && a.message === 'Creator drill running.') &&
        incidents.filter((i) => i.templateKey.startsWith('creator:')).length === 2
      );
    });
    assert.deepEqual(errors, []);
  });

  test('the page at the desktop sizes', { skip: !SCREENSHOT }, async () => {
    const { page } = suite.client;
    await page.click('#endShiftBtn').catch(() => undefined);
    await page.evaluate(() => {
      for (const s of document.querySelectorAll<HTMLElement>('.screen')) s.hidden = s.id !== 'mainMenu';
    });
    await page.click('[data-page="editorPage"]');
    for (const [width, height] of [
      [1600, 950],
      [1100, 700],
    ] as const) {
      await page.setViewportSize({ width, height });
      for (const name of ['map', 'services', 'places', 'resources', 'incidents', 'triggers', 'publish']) {
        await tab(page, name);
        await page.screenshot({ path: `${SCREENSHOT}/creator-${name}-${width}.png` });
      }
      await page.click('[data-page="communityPage"]');
      await page.screenshot({ path: `${SCREENSHOT}/community-${width}.png` });
      await page.click('[data-page="editorPage"]');
    }
  });
});

describe('creator input the map or the reader cannot take', () => {
  const suite = clientPerSuite();

  test('a latitude typed as 5145 is a validation error naming the field, and the project is not saved', async () => {
    const { page, errors } = suite.client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await page.click('[data-page="editorPage"]');
    await pollFor(page, 'the starter in the header', () =>
      (document.getElementById('creatorProjectName') as HTMLInputElement).value === 'Bristol Regional Control');
    await tab(page, 'incidents');
    await page.fill('#creatorIncidentType', 'Cliff fall');
    await page.fill('#creatorIncidentLat', '5145');
    await page.fill('#creatorIncidentLon', '-2.62');
    await page.click('#creatorAddIncident');
    await page.click('#creatorSave');
    // The refused save opens the publish tab, where the box names the field.
    await waitForBanner(page, 'Creator project has validation errors.');
    await page.waitForSelector('#creatorTab-publish', { state: 'visible' });
    assert.equal(await page.textContent('#creatorValidation .creator-validation-heading'), 'PROJECT NEEDS ATTENTION');
    const errorLines = await page.locator('#creatorValidation .creator-validation-line.error').allTextContents();
    assert.deepEqual(errorLines, ['ERROR: Incident Cliff fall has latitude 5145: it must be -90 to 90.']);
    assert.equal(await page.evaluate(() => localStorage.getItem('qk_cc_creator_projects_v17')), null);
    if (SCREENSHOT) await page.screenshot({ path: `${SCREENSHOT}/creator-coordinate-error.png` });
    assert.deepEqual(errors, []);
  });

  test('a stored project nested too deeply to read is listed as unreadable and can be deleted', async () => {
    const { page, errors } = suite.client;
    const good = { id: 'project-good', name: 'Readable Harbour', services: [], resources: [], incidents: [] };
    await page.evaluate((goodText) => {
      const deep = '['.repeat(60000) + ']'.repeat(60000);
      const stored = `[${goodText},{"id":"project-deep","name":"Deep Harbour","services":${deep}}]`;
      localStorage.setItem('qk_cc_creator_projects_v17', stored);
    }, JSON.stringify(good));
    // Opening the page draws the library afresh from the store.
    await page.click('[data-page="editorPage"]');
    await pollFor(page, 'both stored projects', () => document.querySelectorAll('#creatorProjectList .creator-row').length === 2);
    assert.deepEqual(await rowTitles(page, 'creatorProjectList'), ['Deep Harbour', 'Readable Harbour']);
    const deepRow = page.locator('#creatorProjectList .creator-row', { hasText: 'Deep Harbour' });
    assert.equal(
      await deepRow.locator('.creator-row-subtitle').textContent(),
      'Could not be read (damaged or nested too deeply): it can only be deleted.',
    );
    assert.deepEqual(await deepRow.locator('[data-project-action]').allTextContents(), ['DELETE']);
    if (SCREENSHOT) await page.screenshot({ path: `${SCREENSHOT}/creator-unreadable-project.png` });

    await deepRow.locator('[data-project-action="delete"]').click();
    await pollFor(page, 'the unreadable project gone', () => document.querySelectorAll('#creatorProjectList .creator-row').length === 1);
    assert.deepEqual(await rowTitles(page, 'creatorProjectList'), ['Readable Harbour']);
    const left = await page.evaluate(() => JSON.parse(localStorage.getItem('qk_cc_creator_projects_v17')!) as { id: string }[]);
    assert.deepEqual(left.map((p) => p.id), ['project-good']);
    assert.deepEqual(errors, []);
  });
});
