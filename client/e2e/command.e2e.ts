// A multi-agency shift: a house fire declared a major incident from the CAD
// panel opens the command drawer with linked CADs for every enabled service,
// and ACTIVATE STRATEGIC establishes strategic command; the custody panel
// lists its suites.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { clientPerSuite, pollFor, startCustomShift } from './helpers';

describe('major incident command', () => {
  const suite = clientPerSuite();

  test('DECLARE MAJOR on a house fire, then ACTIVATE STRATEGIC', async () => {
    const { page } = suite.client;
    await startCustomShift(page, { services: ['AMBULANCE', 'POLICE', 'FIRE'], demand: 'Quiet' });
    await page.click('#speedControls button[data-speed="0"]');
    const incidentId = await page.evaluate(() => {
      const answer = window.QK_ENGINE!.run('spawnIncident', { forcedKey: 'house_fire' }) as { incidentId: string };
      window.QK_ENGINE!.run('selectIncident', { id: answer.incidentId });
      return answer.incidentId;
    });
    assert.equal(await page.isVisible('#commandDrawer'), false);

    await page.click('#majorIncidentBtn');
    await page.waitForSelector('#commandDrawer', { state: 'visible' });
    const card = page.locator('#commandList .command-card').first();
    assert.match((await card.locator('.command-title').textContent()) ?? '', /^EVT-\d{4} • MAJOR INCIDENT$/);
    const incidents = (await card.locator('.command-incidents').textContent()) ?? '';
    assert.ok(incidents.startsWith(`${incidentId} / FIRE`), incidents);
    assert.match(incidents, / \/ AMBULANCE/);
    assert.match(incidents, / \/ POLICE/);
    assert.deepEqual(await card.locator('.level-state').allTextContents(), ['ESTABLISHED', 'ESTABLISHED', 'REQUESTED']);
    assert.match((await page.textContent('#majorIncidentPanel .strip-text')) ?? '', /Strategic: REQUESTED$/);

    await card.locator('.command-btn').click();
    await pollFor(page, 'strategic command to be established', () =>
      Array.from(document.querySelectorAll('#commandList .level-state')).map((n) => n.textContent).join() ===
      'ESTABLISHED,ESTABLISHED,ESTABLISHED',
    );
    assert.equal(await card.locator('.command-btn').isHidden(), true);

    const suites = await page.locator('#custodyList .custody-card .custody-occupancy').allTextContents();
    assert.ok(suites.length > 0 && suites.every((line) => /^\d+ \/ \d+ occupied$/.test(line)), suites.join('; '));
    assert.deepEqual(suite.client.errors, []);
  });
});
