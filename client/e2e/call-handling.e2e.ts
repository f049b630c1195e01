// Handling one 999 call end to end in the offline client: select it from the
// queue, question the caller, write and grade the CAD, close the incident.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { clientPerSuite, pollFor, startCustomShift } from './helpers';

const SCREENSHOT = process.env.KORVANE_SCREENSHOT_DIR;

describe('call-handling workspace', () => {
  const suite = clientPerSuite();

  test('a call goes from the queue through questions and a graded CAD to closed', async () => {
    const { page } = suite.client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await startCustomShift(page, { difficulty: 'Assisted', demand: 'Busy' });
    assert.equal(await page.textContent('#noCall'), 'Select a waiting call.');

    // Speed up until a call from the handcrafted scripts rings (the living
    // world's callers report types the CAD form does not list), then back to
    // 1× from the keyboard.
    await page.click('#speedControls button[data-speed="8"]');
    const incidentId = await pollFor(
      page,
      'a handcrafted call in the queue',
      () => {
        const shown = [...document.querySelectorAll<HTMLElement>('#callQueue .queue-card')].map((c) => c.dataset.incidentId);
        const incidents = window.QK_ENGINE!.get('/incidents') as { id: string; procedural?: boolean; answered: boolean }[];
        return incidents.find((i) => !i.procedural && !i.answered && shown.includes(i.id))?.id ?? null;
      },
      undefined,
      60_000,
    );
    await page.locator('body').press('1');
    await pollFor(page, '1× after the "1" key', () => window.QK_ENGINE?.get('/speed') === 1);
    assert.ok(incidentId);
    const card = page.locator(`#callQueue .queue-card[data-incident-id="${incidentId}"]`);

    await card.click();
    await pollFor(page, 'the call to be answered', (id) => document.getElementById('activeCallId')?.textContent === id, incidentId);
    assert.equal(await card.getAttribute('aria-pressed'), 'true');
    assert.equal(await page.textContent('#lineStateBadge'), 'CONNECTED');
    assert.equal(await page.isVisible('#noCall'), false);
    const turns = page.locator('#conversation .turn');
    assert.equal(await turns.count(), 1);

    // A context question: the handler's line and the caller's answer arrive, the button goes.
    const question = page.locator('#questionButtons button').first();
    const asked = (await question.textContent()) ?? '';
    await question.click();
    await pollFor(page, 'the question and its answer', () => document.querySelectorAll('#conversation .turn').length === 3);
    assert.equal(await turns.nth(1).locator('.said').textContent(), asked);
    assert.equal(await turns.nth(2).locator('.speaker').textContent(), 'CALLER');
    assert.ok(!(await page.locator('#questionButtons button').allTextContents()).includes(asked));

    // A free question by Enter; the digits typed must not change the speed.
    const free = 'Are 2 or more people hurt?';
    await page.fill('#freeQuestionInput', free);
    await page.press('#freeQuestionInput', 'Enter');
    await pollFor(page, 'the free question in the conversation', () => document.querySelectorAll('#conversation .turn').length === 5);
    assert.equal(await turns.nth(3).locator('.said').textContent(), free);
    assert.equal(await page.inputValue('#freeQuestionInput'), '');
    assert.equal(await page.evaluate(() => window.QK_ENGINE?.get('/speed')), 1);

    // The CAD: the Assisted supervisor names the expected type and priority.
    const advice = (await page.textContent('#supervisorPanel')) ?? '';
    const suggestion = /Suggested category (.+); suggested priority (\w+)\./.exec(advice);
    assert.ok(suggestion, `supervisor advice: ${advice}`);
    await page.selectOption('#cadType', suggestion[1]!);
    await page.selectOption('#cadPriority', suggestion[2]!);
    const notes = 'Caller reports incident, patient assessed on scene';
    await page.fill('#cadText', notes);
    // Steps keep repainting the panels; what the player typed must survive them.
    const ticks = (await page.evaluate(() => window.QK_ENGINE?.ticks)) ?? 0;
    await pollFor(page, 'a few more steps', (from) => (window.QK_ENGINE?.ticks ?? 0) > from + 4, ticks);
    assert.equal(await page.inputValue('#cadText'), notes);
    assert.equal(await page.inputValue('#cadType'), suggestion[1]);

    await page.click('#saveCadBtn');
    const feedback = await pollFor(page, 'the grading line', () => {
      const text = document.getElementById('cadFeedback')?.textContent ?? '';
      return text.startsWith('CAD key-detail coverage ') ? text : '';
    });
    assert.match(feedback, /^CAD key-detail coverage \d+% • incident type matches • priority matches$/);
    assert.match((await page.getAttribute('#cadFeedback', 'class')) ?? '', /\b(good|warn)\b/);
    assert.equal(await page.inputValue('#cadText'), notes);
    assert.equal(
      await page.evaluate((id) => (window.QK_ENGINE?.get('') as { incidents: { id: string; cad: string }[] }).incidents.find((i) => i.id === id)?.cad, incidentId),
      notes,
    );

    // "S" outside the text fields saves the form as it stands.
    const amended = `${notes}, conscious`;
    await page.fill('#cadText', amended);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('s');
    await pollFor(
      page,
      'the "S" key to save the amended CAD',
      ([id, text]) => (window.QK_ENGINE?.get('') as { incidents: { id: string; cad: string }[] }).incidents.find((i) => i.id === id)?.cad === text,
      [incidentId, amended],
    );

    if (SCREENSHOT) {
      await page.screenshot({ path: `${SCREENSHOT}/korvane-game-1600x950.png` });
      await page.setViewportSize({ width: 1100, height: 700 });
      await page.screenshot({ path: `${SCREENSHOT}/korvane-game-1100x700.png` });
      await page.setViewportSize({ width: 1600, height: 950 });
    }

    await page.click('#closeCadBtn');
    await pollFor(
      page,
      'the closed incident to leave the queue',
      (id) => ![...document.querySelectorAll<HTMLElement>('#callQueue .queue-card')].some((c) => c.dataset.incidentId === id),
      incidentId,
    );
    assert.deepEqual(suite.client.errors, []);
  });
});

describe('the CAD side panels', () => {
  const suite = clientPerSuite();

  test('follow the selected call, and a view they already show leaves them as they are', async () => {
    const { page } = suite.client;
    await page.setViewportSize({ width: 1600, height: 950 });
    await startCustomShift(page, { difficulty: 'Assisted', demand: 'Busy' });
    await page.click('#speedControls button[data-speed="8"]');
    const ids = await pollFor(
      page,
      'two calls in the queue',
      () => {
        const shown = [...document.querySelectorAll<HTMLElement>('#callQueue .queue-card:not(.remote):not(.gateway)')].map((c) => c.dataset.incidentId!);
        return shown.length >= 2 ? shown.slice(0, 2) : null;
      },
      undefined,
      60_000,
    );
    await page.click('#speedControls button[data-speed="0"]');
    const [first, second] = ids!;

    // What the timeline, history and supervisor strips show against what the engine says they show.
    const drawn = () =>
      page.evaluate(() => {
        const engine = window.QK_ENGINE!;
        const timeline = engine.panel('timeline') as { visible: boolean; entries: { time: string; text: string }[] };
        const history = engine.panel('history') as { visible: boolean; title: string; lines: string[] };
        const supervisor = engine.panel('supervisor') as { visible: boolean; label: string; text: string };
        const text = (id: string) => document.getElementById(id)!.textContent;
        return {
          shown: {
            timeline: [...document.querySelectorAll('#incidentTimelinePanel .timeline-entry')].map((row) => row.textContent),
            history: text('historyPanel'),
            supervisor: text('supervisorPanel'),
          },
          wanted: {
            timeline: timeline.visible ? timeline.entries.map((e) => e.time + e.text) : [],
            history: history.visible ? history.title + history.lines.join('') : '',
            supervisor: supervisor.visible ? `${supervisor.label} ${supervisor.text}` : '',
          },
        };
      });
    for (const id of [first, second, first]) {
      await page.click(`#callQueue [data-incident-id="${id}"]`);
      await pollFor(page, `the call ${id} on the line`, (want) => document.getElementById('activeCallId')?.textContent === want, id);
      const { shown, wanted } = await drawn();
      assert.deepEqual(shown, wanted, `the side panels of ${id}`);
    }
    // A redraw of every panel hands the same views over: the rows drawn stay the ones in the document.
    const kept = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('#incidentTimelinePanel > *, #historyPanel > *, #supervisorPanel > *')];
      window.QK_ENGINE!.redrawAll();
      const after = [...document.querySelectorAll('#incidentTimelinePanel > *, #historyPanel > *, #supervisorPanel > *')];
      return rows.length > 0 && rows.length === after.length && rows.every((row, i) => row === after[i]);
    });
    assert.equal(kept, true);
    assert.deepEqual(suite.client.errors, []);
  });
});
