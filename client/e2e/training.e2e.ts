// The guided training shift in the offline client: the tutorial card follows
// the player through the core loop, one step per action, and ends with the
// banner.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { clientPerSuite, pollFor } from './helpers';

const SCREENSHOT = process.env.KORVANE_SCREENSHOT_DIR;

async function waitForStep(page: Page, label: string): Promise<void> {
  await pollFor(
    page,
    `the tutorial card at ${label}`,
    (l) => !document.getElementById('tutorialOverlay')!.hidden && document.getElementById('tutorialStepLabel')?.textContent === l,
    label,
  );
}

describe('guided training', () => {
  const suite = clientPerSuite();

  test('the card moves from step to step as the player works the training call', async () => {
    const { page } = suite.client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await page.click('[data-page="trainingPage"]');
    assert.equal(await page.textContent('#trainingPage h1'), 'Learn the desk before the pressure arrives.');
    if (SCREENSHOT) await page.screenshot({ path: `${SCREENSHOT}/training-page.png` });
    await page.click('#startTrainingBtn');
    await pollFor(page, 'the training shift to run', () => window.QK_ENGINE?.get('/running') === true);
    assert.equal(await page.textContent('#gameModeLabel'), 'SCENARIO • TRAINING');

    // The call rings half a second after the start, with the first card.
    await waitForStep(page, 'TRAINING 1/6');
    assert.equal(await page.textContent('#tutorialTitle'), 'Welcome to Control');
    assert.equal(await page.textContent('#tutorialNextBtn'), 'NEXT');
    if (SCREENSHOT) await page.screenshot({ path: `${SCREENSHOT}/training-step1.png` });

    const card = page.locator('#callQueue .queue-card').first();
    const incidentId = await card.getAttribute('data-incident-id');
    assert.ok(incidentId);
    await card.click();
    await waitForStep(page, 'TRAINING 2/6');
    assert.equal(await page.textContent('#tutorialTitle'), 'Question the Caller');

    // A typed question does not move the card; a context question does.
    await page.fill('#freeQuestionInput', 'Is she conscious?');
    await page.press('#freeQuestionInput', 'Enter');
    await pollFor(page, 'the typed question answered', () => document.querySelectorAll('#conversation .turn').length === 3);
    assert.equal(await page.textContent('#tutorialStepLabel'), 'TRAINING 2/6');
    await page.locator('#questionButtons button').first().click();
    await waitForStep(page, 'TRAINING 3/6');

    await page.fill('#cadText', 'Elderly female fallen at home, unable to get up, no injury.');
    await page.click('#saveCadBtn');
    await waitForStep(page, 'TRAINING 4/6');
    assert.equal(await page.textContent('#tutorialTitle'), 'Dispatch');

    // Dispatch from the roster: the first ambulance the panel offers for the call.
    await page.locator('#resourceList .unit-row .dispatch-btn:not([disabled])').first().click();
    await waitForStep(page, 'TRAINING 5/6');

    // The crew report over the radio (on scene at the latest); acknowledging completes the loop.
    await page.click('#speedControls button[data-speed="8"]');
    const ack = page.locator('#radioQueue .radio-card button', { hasText: 'ACK' }).first();
    await ack.waitFor({ timeout: 120_000 });
    await page.click('#speedControls button[data-speed="1"]');
    await ack.click();
    await waitForStep(page, 'TRAINING 6/6');
    assert.equal(await page.textContent('#tutorialTitle'), 'Training Complete');
    assert.equal(await page.textContent('#tutorialNextBtn'), 'FINISH');

    await page.click('#tutorialNextBtn');
    await pollFor(page, 'the card to close', () => document.getElementById('tutorialOverlay')!.hidden);
    assert.equal(await page.textContent('#opsBanner'), 'Guided training ended. You can continue the shift normally.');
    assert.equal(await page.evaluate(() => window.QK_ENGINE!.get('/running')), true);
    assert.deepEqual(suite.client.errors, []);
  });
});
