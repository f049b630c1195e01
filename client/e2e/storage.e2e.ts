// What the offline client remembers between page loads: settings, the
// autosaved shift and its recovery, and the backup file carried into a fresh
// browser profile. Also the start-up screens and the keyboard's respect for
// text fields.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { openClient, pollFor, startCustomShift, startServer, type TestServer } from './helpers';

async function reload(page: Page): Promise<void> {
  await page.reload();
  await page.evaluate(() => window.QK_ENGINE?.ready);
}

function bodyMarks(page: Page): Promise<string[]> {
  return page.evaluate(() => [...document.body.classList].sort());
}

describe('local storage in the browser', () => {
  let server: TestServer;
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-backup-'));

  before(async () => {
    server = await startServer();
  });

  after(async () => {
    await server?.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('without offline=1 the sign-in screen shows, and CONTINUE OFFLINE reaches the menu', async () => {
    const client = await openClient(server, 'desktop=1');
    try {
      const { page } = client;
      await page.waitForSelector('#authScreen', { state: 'visible' });
      assert.equal(await page.isHidden('#mainMenu'), true);
      await page.click('#authOfflineBtn');
      await page.waitForSelector('#mainMenu #homePage', { state: 'visible' });
      assert.equal(await page.isHidden('#authScreen'), true);
      assert.equal(await page.textContent('#accountDisplayName'), 'OFFLINE PLAYER');
      // SIGN IN on the strip goes back to the sign-in screen.
      await page.click('#accountSignOutBtn');
      await page.waitForSelector('#authScreen', { state: 'visible' });

      const offline = await openClient(server);
      try {
        await offline.page.waitForSelector('#mainMenu #homePage', { state: 'visible' });
        await pollFor(offline.page, 'the offline banner', () => document.getElementById('opsBanner')?.textContent?.startsWith('Desktop offline mode'));
        assert.equal(await offline.page.isHidden('#authScreen'), true);
      } finally {
        await offline.close();
      }
    } finally {
      await client.close();
    }
  });

  test('saved settings survive a reload and are applied again', async () => {
    const client = await openClient(server);
    try {
      const { page } = client;
      await page.click('[data-page="settingsPage"]');
      await page.selectOption('#uiScale', '125%');
      await page.selectOption('#workspaceSetting', 'calls');
      await page.selectOption('#audioCueSetting', 'false');
      await page.setChecked('#highContrastSetting', true);
      await page.click('#saveSettingsBtn');
      await pollFor(page, 'the saved label', () => document.getElementById('saveSettingsBtn')?.textContent === 'SETTINGS SAVED');
      await pollFor(page, 'the label back', () => document.getElementById('saveSettingsBtn')?.textContent === 'SAVE SETTINGS');
      const marks = ['high-contrast', 'ui-125', 'workspace-calls'];
      assert.deepEqual(await bodyMarks(page), marks);

      await reload(page);
      await pollFor(page, 'the stored marks', (want) => [...document.body.classList].sort().join() === want.join(), marks);
      assert.equal(await page.inputValue('#uiScale'), '125%');
      assert.equal(await page.inputValue('#workspaceSetting'), 'calls');
      assert.equal(await page.inputValue('#audioCueSetting'), 'false');
      assert.equal(await page.isChecked('#highContrastSetting'), true);
      assert.equal(await page.evaluate(() => window.QK_ENGINE?.get('/audioCues')), false);

      // Back to 100 %: every scale mark goes.
      await page.click('[data-page="settingsPage"]');
      await page.selectOption('#uiScale', '100%');
      await page.setChecked('#highContrastSetting', false);
      await page.click('#saveSettingsBtn');
      await pollFor(page, 'only the preset left', () => [...document.body.classList].join() === 'workspace-calls');
    } finally {
      await client.close();
    }
  });

  test('an autosaved shift is offered after a reload and recovered', async () => {
    const client = await openClient(server);
    try {
      const { page } = client;
      await startCustomShift(page);
      await page.click('#speedControls button[data-speed="8"]');
      await pollFor(page, 'the autosave', () => localStorage.getItem('qk_cc_active_shift_v1') !== null, undefined, 30_000);
      const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('qk_cc_active_shift_v1')!).state as { simTime: number; incidents: unknown[] });
      // The shift's journal is saved beside the autosave, stamped with it.
      const journalBeside = (segments: number) => {
        const header = JSON.parse(localStorage.getItem('qk_cc_active_shift_journal_v1') ?? 'null');
        const autosave = JSON.parse(localStorage.getItem('qk_cc_active_shift_v1') ?? 'null');
        return header?.segments?.length === segments && header.savedAt === autosave?.savedAt && header.entries > 0 &&
          localStorage.getItem('qk_cc_active_shift_journal_v1_0') !== null;
      };
      await pollFor(page, 'the journal beside the autosave', journalBeside, 1, 30_000);

      await reload(page);
      await page.waitForSelector('#recoveryPrompt', { state: 'visible' });
      assert.equal(await page.isVisible('#mainMenu'), true);
      assert.match((await page.textContent('#recoveryText')) ?? '', /^An active \w+ shift was autosaved 0 minutes ago at simulated time 19:\d\d:\d\d\.$/);
      // Every banner text shown from here on: at 8× the living world's updates
      // can replace the recovery banner within a few steps.
      await page.evaluate(() => {
        const banner = document.getElementById('opsBanner')!;
        const seen: string[] = [];
        (window as unknown as { bannersSeen: string[] }).bannersSeen = seen;
        new MutationObserver(() => seen.push(banner.textContent ?? '')).observe(banner, { childList: true, characterData: true, subtree: true });
      });
      await page.click('#recoverShiftBtn');
      await page.waitForSelector('#gameScreen', { state: 'visible' });
      assert.equal(await page.isHidden('#recoveryPrompt'), true);
      await pollFor(page, 'the recovered shift to run', () => window.QK_ENGINE?.timerActive === true && window.QK_ENGINE.get('/running') === true);
      await pollFor(page, 'the recovery banner', () =>
        (window as unknown as { bannersSeen: string[] }).bannersSeen.some((text) => text.startsWith('Interrupted shift recovered.')),
      );
      const recovered = await page.evaluate(() => ({
        simTime: window.QK_ENGINE?.get('/simTime') as number,
        incidents: (window.QK_ENGINE?.get('/incidents') as unknown[]).length,
      }));
      assert.ok(recovered.simTime >= saved.simTime);
      assert.ok(recovered.incidents >= saved.incidents.length);
      // The recovered shift carries the saved journal on: its next autosave
      // saves both pages' lives.
      await pollFor(page, 'the carried journal', journalBeside, 2, 30_000);

      // Ending the shift deletes the autosave: nothing is offered next time.
      await page.click('#endShiftBtn');
      await pollFor(page, 'the autosave to go', () => localStorage.getItem('qk_cc_active_shift_v1') === null);
      assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('qk_cc_active_shift_journal')).length), 0);
      await reload(page);
      await page.waitForSelector('#mainMenu #homePage', { state: 'visible' });
      assert.equal(await page.isHidden('#recoveryPrompt'), true);
    } finally {
      await client.close();
    }
  });

  test('an export imports into a fresh browser profile', async () => {
    const source = await openClient(server);
    const file = path.join(tmp, 'backup.json');
    let exported: Record<string, string>;
    try {
      const { page } = source;
      await page.evaluate(() => {
        localStorage.setItem('qk_cc_save_2', JSON.stringify({ chapter: 3, difficulty: 'Professional', promotionPoints: 40 }));
        localStorage.setItem('qk_dedicated_resume_v23', 'token-123');
      });
      await page.click('[data-page="settingsPage"]');
      await page.selectOption('#uiScale', '110%');
      await page.click('#saveSettingsBtn');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#exportDataBtn')]);
      assert.match(download.suggestedFilename(), /^korvane-backup-\d{4}-\d{2}-\d{2}\.json$/);
      assert.equal(download.suggestedFilename(), `korvane-backup-${new Date().toISOString().slice(0, 10)}.json`);
      await download.saveAs(file);
      await pollFor(page, 'the export status', () => document.getElementById('dataBackupStatus')?.textContent === 'Local data exported.');
      exported = JSON.parse(fs.readFileSync(file, 'utf8')).data;
      assert.deepEqual(Object.keys(exported).sort(), ['qk_cc_save_2', 'qk_cc_settings', 'qk_cc_settings_v1']);
    } finally {
      await source.close();
    }

    const fresh = await openClient(server);
    try {
      const { page } = fresh;
      await page.click('[data-page="settingsPage"]');
      const broken = path.join(tmp, 'broken.json');
      fs.writeFileSync(broken, '{"schemaVersion":3}');
      await page.setInputFiles('#importDataInput', broken);
      await pollFor(page, 'the failure status', () => document.getElementById('dataBackupStatus')?.textContent === 'Import failed: invalid Korvane backup.');

      await page.setInputFiles('#importDataInput', file);
      await pollFor(page, 'the import status', () => document.getElementById('dataBackupStatus')?.textContent === 'Backup imported successfully.');
      await pollFor(page, 'the imported scale', () => document.body.classList.contains('ui-110'));
      assert.equal(await page.inputValue('#uiScale'), '110%');
      const stored = await page.evaluate(() => ({
        settings: localStorage.getItem('qk_cc_settings_v1'),
        slot: JSON.parse(localStorage.getItem('qk_cc_save_2') ?? 'null') as { chapter: number; schemaVersion?: number } | null,
        token: localStorage.getItem('qk_dedicated_resume_v23'),
      }));
      assert.equal(stored.settings, exported.qk_cc_settings_v1);
      assert.equal(stored.slot?.chapter, 3);
      assert.equal(stored.slot?.schemaVersion, 3);
      assert.equal(stored.token, null);
    } finally {
      await fresh.close();
    }
  });

  test('unreadable stored values read as missing, and a full store never stops the shift', async () => {
    const client = await openClient(server);
    try {
      const { page } = client;
      await page.evaluate(() => {
        localStorage.setItem('qk_cc_settings_v1', '{broken');
        localStorage.setItem('qk_cc_active_shift_v1', 'not json');
      });
      await reload(page);
      await pollFor(page, 'the unreadable autosave to be deleted', () => localStorage.getItem('qk_cc_active_shift_v1') === null);
      assert.equal(await page.isHidden('#recoveryPrompt'), true);
      await page.click('[data-page="settingsPage"]');
      assert.equal(await page.inputValue('#uiScale'), '100%');
      assert.equal(await page.inputValue('#audioCueSetting'), 'true');

      // An autosave that is offered but cannot be restored is discarded with a word in the error banner.
      await page.evaluate(() =>
        localStorage.setItem('qk_cc_active_shift_v1', JSON.stringify({ schemaVersion: 3, savedAt: new Date().toISOString(), state: { mode: 'custom', incidents: 'none' } })),
      );
      await reload(page);
      await page.waitForSelector('#recoveryPrompt', { state: 'visible' });
      await page.click('#recoverShiftBtn');
      await pollFor(page, 'the recovery failure', () => document.getElementById('runtimeErrorText')?.textContent === 'Recovery failed. The saved shift was discarded.');
      assert.equal(await page.isHidden('#recoveryPrompt'), true);
      assert.equal(await page.isVisible('#mainMenu'), true);
      assert.equal(await page.evaluate(() => localStorage.getItem('qk_cc_active_shift_v1')), null);
      await page.click('#dismissRuntimeError');

      // Every write is refused from now on, as a full store refuses them.
      await page.evaluate(() => {
        const scope = window as unknown as { refusedWrites: number };
        scope.refusedWrites = 0;
        Storage.prototype.setItem = function refuse() {
          scope.refusedWrites += 1;
          throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        };
      });
      await startCustomShift(page);
      await pollFor(page, 'a refused autosave', () => (window as unknown as { refusedWrites: number }).refusedWrites > 0, undefined, 30_000);
      const ticks = await page.evaluate(() => window.QK_ENGINE?.ticks ?? 0);
      await pollFor(page, 'the shift to keep stepping', (before) => (window.QK_ENGINE?.ticks ?? 0) > before + 4, ticks);
      assert.equal(await page.evaluate(() => window.QK_ENGINE?.get('/running')), true);
      assert.equal(await page.isHidden('#runtimeErrorBanner'), true);
      assert.deepEqual(client.errors, []);
    } finally {
      await client.close();
    }
  });

  test('a new call sounds its cue only while audio cues are on', async () => {
    const client = await openClient(server);
    try {
      const { page } = client;
      await page.evaluate(() => {
        const scope = window as unknown as { tones: number[]; AudioContext: typeof AudioContext };
        scope.tones = [];
        const Real = scope.AudioContext;
        scope.AudioContext = class extends Real {
          override createOscillator(): OscillatorNode {
            const oscillator = super.createOscillator();
            queueMicrotask(() => scope.tones.push(oscillator.frequency.value));
            return oscillator;
          }
        };
      });
      const runShiftUntilACall = async () => {
        await startCustomShift(page, { demand: 'Extreme' });
        await page.click('#speedControls button[data-speed="8"]');
        await page.locator('#callQueue .queue-card').first().waitFor();
        await page.click('#endShiftBtn');
        await pollFor(page, 'the shift to end', () => window.QK_ENGINE?.get('/running') === false);
        await page.click('#reportMenuBtn');
      };

      await page.click('[data-page="settingsPage"]');
      await page.selectOption('#audioCueSetting', 'false');
      await page.click('#saveSettingsBtn');
      await runShiftUntilACall();
      assert.deepEqual(await page.evaluate(() => (window as unknown as { tones: number[] }).tones), []);

      await page.click('[data-page="settingsPage"]');
      await page.selectOption('#audioCueSetting', 'true');
      await page.click('#saveSettingsBtn');
      await runShiftUntilACall();
      await pollFor(page, 'the call tone', () => (window as unknown as { tones: number[] }).tones.includes(740));
    } finally {
      await client.close();
    }
  });

  test('keys typed in a text field never change the speed or the workspace', async () => {
    const client = await openClient(server);
    try {
      const { page } = client;
      await startCustomShift(page, { demand: 'Busy' });
      const speed = () => page.evaluate(() => window.QK_ENGINE?.get('/speed'));
      await page.click('#speedControls button[data-speed="8"]');
      const card = page.locator('#callQueue .queue-card').first();
      await card.waitFor();
      await card.click();
      await page.waitForSelector('#freeQuestionInput', { state: 'visible' });
      await page.click('#speedControls button[data-speed="1"]');
      await pollFor(page, '1×', () => window.QK_ENGINE?.get('/speed') === 1);

      await page.click('#freeQuestionInput');
      await page.keyboard.type(' 2 4 8 m ?');
      await page.click('#cadText');
      await page.keyboard.type('8 m');
      assert.equal(await page.inputValue('#freeQuestionInput'), ' 2 4 8 m ?');
      assert.equal(await speed(), 1);
      assert.equal(await page.evaluate(() => window.QK_ENGINE?.get('/workspace')), 'balanced');
      assert.equal(await page.isHidden('#shortcutModal'), true);

      // The same keys outside a field do act.
      await page.click('#simClock');
      await page.keyboard.press('4');
      await pollFor(page, 'speed 4', () => window.QK_ENGINE?.get('/speed') === 4);
      await page.keyboard.press(' ');
      await pollFor(page, 'paused', () => window.QK_ENGINE?.get('/speed') === 0);
      await page.keyboard.press(' ');
      await pollFor(page, 'resumed at 1×', () => window.QK_ENGINE?.get('/speed') === 1);
      await page.keyboard.press('m');
      await pollFor(page, 'the map preset', () => document.body.classList.contains('workspace-map'));
      await page.keyboard.press('m');
      await pollFor(page, 'back to balanced', () => window.QK_ENGINE?.get('/workspace') === 'balanced' && !document.body.classList.contains('workspace-map'));
      await page.keyboard.press('?');
      await page.waitForSelector('#shortcutModal', { state: 'visible' });
      assert.equal(await page.locator('#shortcutList dt').count(), 10);
      await page.click('#closeShortcutModal');
      await page.waitForSelector('#shortcutModal', { state: 'hidden' });
    } finally {
      await client.close();
    }
  });
});
