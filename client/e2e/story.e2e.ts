// A story career in the offline client: a new career's first shift, its
// report, NEXT CHAPTER into chapter 2 with its rostered desk, and the slot list.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { clientPerSuite, pollFor, signOnFromBriefing } from './helpers';

const REPORT_LABELS = [
  'CALLS', 'ANSWERED', 'PRIORITY', 'RADIO ACK', 'MISSED RADIO', 'ARRESTS', 'LINKED CADS', 'OVERALL',
  'AI CALLS', 'AI DISPATCH', 'STAFF ERRORS', 'AVG FATIGUE', 'ABSENT',
];

function pointsFor(score: number): number {
  return score >= 85 ? 3 : score >= 70 ? 2 : score >= 55 ? 1 : 0;
}

describe('story career', () => {
  const suite = clientPerSuite();

  test('first shift, report, next chapter and the slot list', async () => {
    const { page } = suite.client;
    await page.waitForSelector('#mainMenu #homePage', { state: 'visible' });
    assert.equal(await page.isDisabled('#continueBtn'), true);

    await page.click('.menu-nav [data-page="storyPage"]');
    await page.selectOption('#storySlot', '2');
    await page.fill('#dispatcherName', 'Sam Reed');
    await page.click('#createStoryBtn');
    await page.waitForSelector('#preShiftScreen', { state: 'visible' });
    assert.equal(await page.textContent('#briefTitle'), 'Chapter 1 — First Watch');
    assert.deepEqual(await page.$$eval('#dispatcherCard .card-line', (nodes) => nodes.map((n) => n.textContent)), [
      'Sam Reed',
      'Trainee Emergency Control Operator',
      'CONTROL 1',
    ]);

    await page.click('#beginShiftBtn');
    await page.waitForSelector('#workstationLoginScreen', { state: 'visible' });
    assert.equal(await page.textContent('#storyDeskNoticeHeading'), 'ROSTERED WORKSTATION');
    assert.equal(await page.inputValue('#loginDeskName'), 'Call Handling');
    assert.equal(await page.inputValue('#loginStationId'), 'STORY-AMB-CALL-01');
    await page.click('#loginStartBtn');
    await pollFor(page, 'the story shift to run', () => window.QK_ENGINE?.get('/running') === true);
    assert.equal(await page.textContent('#gameModeLabel'), 'STORY • CHAPTER 1 • STORY-AMB-CALL-01');

    await page.click('#endShiftBtn');
    await page.waitForSelector('#reportScreen', { state: 'visible' });
    assert.equal(await page.textContent('#reportTitle'), 'Chapter 1 Performance Report');
    const cards = await page.$$eval('#reportStats .stat-card', (nodes) =>
      nodes.map((n) => [n.querySelector('.stat-label')?.textContent, n.querySelector('.stat-value')?.textContent]),
    );
    assert.deepEqual(cards.map(([label]) => label), REPORT_LABELS);
    const overall = Number(/^(\d+)%$/.exec(cards[7]![1] ?? '')?.[1]);
    assert.ok(overall >= 0 && overall <= 100, `overall ${cards[7]![1]}`);
    const points = pointsFor(overall);
    assert.ok((await page.textContent('#reportOutcome'))!.endsWith(` Promotion points: ${points}.`));

    await page.click('#nextChapterBtn');
    await page.waitForSelector('#preShiftScreen', { state: 'visible' });
    assert.equal(await page.textContent('#briefTitle'), 'Chapter 2 — Developing Operator');
    await page.click('#beginShiftBtn');
    await page.waitForSelector('#workstationLoginScreen', { state: 'visible' });
    assert.equal(await page.inputValue('#loginDeskName'), 'Dispatch');
    assert.equal(await page.isDisabled('#loginDeskName'), true);
    assert.equal(await page.isDisabled('#loginStationId'), true);
    assert.equal(
      await page.textContent('#storyDeskNoticeText'),
      'Development chapter: you are rostered to Ambulance Dispatch.',
    );

    await page.click('#loginBackBtn');
    await page.click('#briefBackBtn');
    await page.waitForSelector('#mainMenu #homePage', { state: 'visible' });
    await page.click('#continueBtn');
    const slot = page.locator('#saveSlotList .save-slot[data-slot="2"]');
    assert.equal(await slot.locator('.slot-heading').textContent(), 'Slot 2 — Offline Player');
    assert.equal(await slot.locator('.slot-line').textContent(), `Chapter 2 • Standard • Promotion points ${points}`);
    assert.equal(await page.textContent('#saveSlotList .save-slot[data-slot="1"] .slot-heading'), 'Slot 1 — Empty');

    // Continuing the slot opens the briefing of the chapter it is on.
    await slot.click();
    await page.waitForSelector('#preShiftScreen', { state: 'visible' });
    assert.equal(await page.textContent('#briefTitle'), 'Chapter 2 — Developing Operator');
    await signOnFromBriefing(page);
    await pollFor(page, 'the chapter 2 shift to run', () => window.QK_ENGINE?.get('/running') === true);
    assert.equal(await page.textContent('#gameModeLabel'), 'STORY • CHAPTER 2 • STORY-AMB-DISP-01');

    assert.equal(await page.isVisible('#runtimeErrorBanner'), false);
    assert.deepEqual(suite.client.errors, []);
  });
});
