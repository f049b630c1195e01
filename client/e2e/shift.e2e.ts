// A custom ambulance shift in the offline client: the clocks follow the
// engine, 8× speeds it up, END SHIFT stops it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { clientPerSuite, pollFor, startCustomShift } from './helpers';

describe('offline client shift', () => {
  const suite = clientPerSuite();

  test('custom shift runs at 8× and END SHIFT stops the clock', async () => {
    const { page } = suite.client;
    assert.equal(await page.evaluate(() => window.QK_ENGINE?.version), '2.6.0');
    await page.waitForSelector('#mainMenu #homePage', { state: 'visible' });

    await startCustomShift(page);
    assert.equal(await page.textContent('#gameModeLabel'), 'CUSTOM • AMBULANCE • LOCAL-001');
    assert.match((await page.textContent('#simClock')) ?? '', /^19:00:\d\d$/);
    assert.equal(await page.textContent('#speedControls button.active'), '1×');

    await page.click('#speedControls button[data-speed="8"]');
    await pollFor(page, '8× marked active', () => document.querySelector('#speedControls button.active')?.textContent === '8×');
    assert.equal(await page.locator('#speedControls button.active').count(), 1);
    await pollFor(page, 'simClock past 19:00:30', (after) => (document.getElementById('simClock')?.textContent ?? '') > after, '19:00:30');

    await page.click('#endShiftBtn');
    await pollFor(
      page,
      'the shift and its timer to stop',
      () => window.QK_ENGINE?.timerActive === false && window.QK_ENGINE.get('/running') === false,
    );
    const ended = await page.evaluate(() => ({
      clock: document.getElementById('simClock')?.textContent,
      simTime: window.QK_ENGINE?.get('/simTime'),
      ticks: window.QK_ENGINE?.ticks,
    }));
    assert.ok(typeof ended.simTime === 'number' && ended.simTime > 68430);
    await page.waitForSelector('#reportScreen', { state: 'visible' });

    // A stray step after the end must not move simulated time, and the page's
    // timer must not be stepping any more.
    await page.evaluate(() => window.QK_ENGINE?.run('gameTick'));
    const later = await page.evaluate(() => ({
      clock: document.getElementById('simClock')?.textContent,
      simTime: window.QK_ENGINE?.get('/simTime'),
      topbarClock: (window.QK_ENGINE?.panel('topbar') as { simClock: string }).simClock,
      ticks: window.QK_ENGINE?.ticks,
      timerActive: window.QK_ENGINE?.timerActive,
    }));
    assert.deepEqual(later, { ...ended, topbarClock: ended.clock, timerActive: false });

    assert.equal(await page.isVisible('#runtimeErrorBanner'), false);
    assert.deepEqual(suite.client.errors, []);
  });
});

describe('offline client errors', () => {
  const suite = clientPerSuite();

  test('refusals and uncaught errors reach the error banner; the shift keeps running', async () => {
    const { page } = suite.client;
    await startCustomShift(page);
    const bannerText = () => page.textContent('#runtimeErrorText');

    // A control that asks for something the engine refuses shows the engine's own
    // text. (The next repaint rebuilds the doctored button, so click it at once.)
    await page.evaluate(() => {
      const button = document.querySelector<HTMLButtonElement>('#speedControls button[data-speed="2"]')!;
      button.dataset.speed = '3';
      button.click();
    });
    await page.waitForSelector('#runtimeErrorBanner', { state: 'visible' });
    assert.equal(await page.textContent('#runtimeErrorBanner .runtime-error-heading'), 'SIMULATION ERROR');
    assert.equal(await bannerText(), 'Speed must be 0, 1, 2, 4 or 8.');
    await page.click('#dismissRuntimeError');
    await page.waitForSelector('#runtimeErrorBanner', { state: 'hidden' });

    await page.evaluate(() => setTimeout(() => { throw new Error('boom'); }));
    await pollFor(page, 'the uncaught error in the banner', () => document.getElementById('runtimeErrorText')?.textContent?.endsWith('boom'));
    assert.equal(await bannerText(), 'An unexpected interface error occurred: boom');

    await page.evaluate(() => { void Promise.reject(new Error('lost')); });
    await pollFor(page, 'the background failure in the banner', () => document.getElementById('runtimeErrorText')?.textContent?.startsWith('A background'));
    assert.equal(await bannerText(), 'A background operation failed. The simulation can usually continue.');

    const ticks = await page.evaluate(() => window.QK_ENGINE!.ticks);
    await pollFor(page, 'the timer to keep stepping', (after) => window.QK_ENGINE!.ticks > after + 2, ticks);
    assert.equal(await page.evaluate(() => window.QK_ENGINE!.get('/running')), true);
    assert.equal(await page.textContent('#speedControls button.active'), '1×');
    assert.deepEqual(
      suite.client.errors.filter((e) => !/boom|lost/.test(e)),
      [],
    );
  });
});
