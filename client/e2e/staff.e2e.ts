// The control room's colleagues in the offline client: the briefing's
// staffing preview (a changed role carries into the shift), the STAFF panel
// with colleagues at work, BREAK, the profile dialog, and the report's staff
// cards.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { clientPerSuite, pollFor, signOnFromBriefing } from './helpers';

const SHOTS = process.env.KORVANE_STAFF_SHOTS;

describe('control-room staff', () => {
  const suite = clientPerSuite();

  test('briefing preview, staff panel, break, profile and report', async () => {
    const { page } = suite.client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await page.click('[data-page="customPage"]');
    await page.selectOption('#customLength', '20');
    await page.selectOption('#customDemand', 'Extreme');
    await page.setChecked('#customAmbulance', true);
    await page.setChecked('#customPolice', false);
    await page.setChecked('#customFire', false);
    await page.click('#startCustomBtn');
    await page.waitForSelector('#preShiftScreen', { state: 'visible' });

    // The ambulance shift's colleagues, each with a role and a desk choice.
    const names = await page.$$eval('#staffingPreview .staffing-name', (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(names, ['Sarah Whitfield', 'David Ashworth', 'Priya Kaur', 'Liam Carter', 'Helen Marshall', 'Oliver Grant']);
    assert.equal(
      await page.textContent('#staffingPreview .staffing-row:nth-child(1) .staffing-line'),
      'AMBULANCE • 9 yrs • AVAILABLE',
    );
    const priya = '#staffingPreview .staffing-row:nth-child(3)';
    assert.deepEqual(
      await page.$$eval(`${priya} .staff-role option`, (nodes) => nodes.map((n) => n.textContent)),
      ['CALL HANDLER', 'DISPATCH'],
    );
    await page.selectOption(`${priya} .staff-role`, 'DISPATCH');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/staff-briefing.png`, fullPage: true });

    await signOnFromBriefing(page);
    await pollFor(page, 'the shift to run', () => window.QK_ENGINE?.get('/running') === true);
    assert.equal(await pollFor(page, 'the changed role', () => window.QK_ENGINE?.get('/controlStaff/2/role')), 'DISPATCH');

    // The panel lists everyone; at 8x on an Extreme shift colleagues answer and dispatch.
    // The STAFF window sits on its own monitor of the desk: WINDOWS brings it into view.
    await page.click('#windowManagerBtn');
    await page.click('#windowManagerMenu [data-focus-window="staff"]');
    await page.waitForSelector('#staffList .staff-row');
    assert.equal(await page.locator('#staffList .staff-row').count(), 6);
    await page.click('[data-speed="8"]');
    await pollFor(
      page,
      'colleagues to answer and dispatch calls',
      () => {
        const stats = window.QK_ENGINE?.get('/stats') as { aiCallsHandled: number; aiDispatches: number };
        return stats.aiCallsHandled > 0 && stats.aiDispatches > 0;
      },
      undefined,
      60000,
    );
    await pollFor(page, 'the staff panel to show work', () =>
      [...document.querySelectorAll('#staffList .staff-bar[data-bar="WORKLOAD"] .staff-bar-value')].some(
        (n) => n.textContent !== '0%',
      ),
    );
    assert.match((await page.textContent('#staffPressureBadge')) ?? '', /^(LOW|MODERATE|HIGH|CRITICAL)$/);
    await page.click('[data-speed="0"]');
    // The bars moved in place step after step; paused, each reads as the engine's view of its colleague.
    const bars = await page.evaluate(() => {
      const view = window.QK_ENGINE!.panel('staff') as { rows: { bars: { label: string; percent: number }[] }[] };
      return {
        shown: [...document.querySelectorAll('#staffList .staff-row')].map((row) =>
          [...row.querySelectorAll<HTMLElement>('.staff-bar')].map((bar) => [
            bar.dataset.bar,
            bar.querySelector('.staff-bar-value')!.textContent,
            bar.querySelector<HTMLElement>('.staff-bar-fill')!.style.width,
          ]),
        ),
        wanted: view.rows.map((row) => row.bars.map((b) => [b.label, `${b.percent}%`, `${Math.max(0, Math.min(100, b.percent))}%`])),
      };
    });
    assert.deepEqual(bars.shown, bars.wanted);

    // BREAK releases Sarah for 70 seconds; the button is gone while she rests.
    const sarah = '#staffList .staff-row:nth-child(1)';
    await page.click(`${sarah} .staff-break-btn`);
    await pollFor(page, 'Sarah on a break', () =>
      document.querySelector('#staffList .staff-row:nth-child(1) .staff-status')?.textContent?.startsWith('BREAK • '),
    );
    assert.equal(await page.isHidden(`${sarah} .staff-break-btn`), true);
    assert.equal(await page.isDisabled(`${sarah} .staff-role`), true);
    assert.equal(await page.evaluate(() => window.QK_ENGINE?.get('/stats/staffBreaks')), 1);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/staff-panel.png` });

    // PROFILE opens the dialog with the career record and qualifications.
    await page.click('#staffList .staff-row:nth-child(2) .staff-profile-btn');
    await page.waitForSelector('#staffProfileModal', { state: 'visible' });
    assert.equal(await page.textContent('#staffProfileTitle'), 'David Ashworth');
    const lines = await page.$$eval('#staffProfileContent .staff-profile-line', (nodes) => nodes.map((n) => n.textContent));
    assert.ok(lines.includes('Age 41 • AMBULANCE'), lines.join(' | '));
    assert.ok(lines.includes('Recorded shifts: 0'), lines.join(' | '));
    assert.deepEqual(
      await page.$$eval('#staffProfileContent .staff-chip', (nodes) => nodes.map((n) => n.textContent)),
      ['Ambulance Call Handling', 'HART Dispatch', 'Air Ambulance Coordination', 'Major Incident Management'],
    );
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/staff-profile.png` });
    await page.click('#closeStaffProfileModal');
    await page.waitForSelector('#staffProfileModal', { state: 'hidden' });

    // The report's five staff cards carry the shift's figures.
    const stats = (await page.evaluate(() => window.QK_ENGINE?.get('/stats'))) as Record<string, number>;
    await page.click('#endShiftBtn');
    await page.waitForSelector('#reportScreen', { state: 'visible' });
    const cards = await page.$$eval('#reportStats .stat-card', (nodes) =>
      nodes.map((n) => [n.querySelector('.stat-label')?.textContent, n.querySelector('.stat-value')?.textContent]),
    );
    const staffCards = Object.fromEntries(cards.slice(8));
    assert.deepEqual(Object.keys(staffCards), ['AI CALLS', 'AI DISPATCH', 'STAFF ERRORS', 'AVG FATIGUE', 'ABSENT']);
    assert.equal(staffCards['AI CALLS'], String(stats.aiCallsHandled));
    assert.equal(staffCards['AI DISPATCH'], String(stats.aiDispatches));
    assert.equal(staffCards['STAFF ERRORS'], String(stats.aiStaffMistakes));
    assert.match(staffCards['AVG FATIGUE'] ?? '', /^\d+%$/);
    assert.equal(staffCards.ABSENT, '0');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/staff-report.png` });
    assert.deepEqual(suite.client.errors, []);
  });
});
