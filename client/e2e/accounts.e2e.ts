// Accounts against the real game server: registration and sign-in, a story
// slot carried to the cloud and into a second browser profile, the System
// Owner's setup, console and developer tools, and the offline page that never
// asks the account server anything.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { openClient, openDocument, pollFor, startCustomShift, startGameServer, type Client, type GameServer } from './helpers';

const SHOTS = '/tmp/shots';
const PASSWORD = 'control-room-42';
const PLAYER = { name: 'North West Desk', email: 'nw.desk@example.test' };
const OWNER = { name: 'Platform Owner', email: 'owner@example.test' };

/** The online client at the server's root, once the account layer has booted. */
async function openOnline(server: GameServer): Promise<Client> {
  const client = await openDocument(server, '/');
  try {
    await client.page.evaluate(() => window.QK_ENGINE?.ready);
    await pollFor(client.page, 'the account layer to boot', () => window.QK_AUTH?.ready === true);
    return client;
  } catch (err) {
    await client.close();
    throw err;
  }
}

async function screenshot(page: Page, name: string): Promise<void> {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

async function signIn(page: Page, email: string, password = PASSWORD): Promise<void> {
  await page.click('.auth-tab[data-auth-tab="signin"]');
  await page.fill('#authLoginEmail', email);
  await page.fill('#authLoginPassword', password);
  await page.click('#authLoginBtn');
}

async function authMessage(page: Page): Promise<{ text: string | null; error: boolean }> {
  return page.$eval('#authMessage', (n) => ({ text: n.textContent, error: n.classList.contains('error') }));
}

async function toMenu(page: Page): Promise<void> {
  await page.waitForSelector('#mainMenu #homePage', { state: 'visible' });
}

describe('accounts on the game server', () => {
  let server: GameServer;
  const clients: Client[] = [];
  const track = (client: Client) => (clients.push(client), client);

  before(async () => {
    server = await startGameServer();
  });

  after(async () => {
    for (const client of clients) await client.close();
    await server?.close();
  });

  test('the offline page makes no account request at all', async () => {
    const { page } = track(await openClient(server));
    const requests: string[] = [];
    page.on('request', (request) => requests.push(new URL(request.url()).pathname));
    await page.reload();
    await page.evaluate(() => window.QK_ENGINE?.ready);
    await pollFor(page, 'the offline boot', () => window.QK_AUTH?.ready === true && window.QK_AUTH.offline);
    await toMenu(page);
    assert.ok(requests.includes('/app.html'), 'the listener saw the page load');
    assert.deepEqual(requests.filter((p) => p.startsWith('/api/')), []);
    assert.equal(await page.isHidden('#ownerToolsBtn'), true);
  });

  test('a boot whose account lookup fails offers offline play', async () => {
    const { page, context } = track(await openOnline(server));
    await context.route('**/api/auth/me', (route) => route.fulfill({ status: 503, body: '' }));
    await page.reload();
    await pollFor(page, 'the failed boot', () => window.QK_AUTH?.ready === true);
    assert.equal(await page.isVisible('#authScreen'), true);
    assert.deepEqual(await authMessage(page), { text: 'Account server is unavailable. You can continue offline.', error: true });
    // The status answered that an owner may be set up, but a failed boot offers none of it.
    assert.equal(await page.isHidden('#ownerSetupTab'), true);
    await page.click('#authOfflineBtn');
    await toMenu(page);
    assert.equal(await page.textContent('#accountSignOutBtn'), 'SIGN IN');
  });

  test('register lands on the menu; sign out and in again, and a wrong password is refused', async () => {
    const { page } = track(await openOnline(server));
    await page.waitForSelector('#authScreen', { state: 'visible' });
    for (const tab of ['signin', 'register', 'owner']) {
      await page.click(`.auth-tab[data-auth-tab="${tab}"]`);
      await screenshot(page, `signin-tab-${tab}`);
    }
    await page.click('.auth-tab[data-auth-tab="register"]');
    await page.fill('#authRegisterName', PLAYER.name);
    await page.fill('#authRegisterEmail', PLAYER.email);
    await page.fill('#authRegisterPassword', PASSWORD);
    await page.click('#authRegisterBtn');
    await toMenu(page);
    assert.deepEqual(await authMessage(page), { text: 'Account created.', error: false });
    assert.equal(await page.textContent('#accountDisplayName'), 'NORTH WEST DESK');
    assert.equal(await page.textContent('#accountRoleLabel'), 'PLAYER');
    assert.equal(await page.textContent('#accountSignOutBtn'), 'SIGN OUT');
    assert.equal(await page.isHidden('#ownerControlNav'), true);
    // The account's name reaches the forms that name the operator.
    assert.equal(await page.inputValue('#dispatcherName'), PLAYER.name);

    await page.click('#accountSignOutBtn');
    await page.waitForSelector('#authScreen', { state: 'visible' });
    assert.equal(await page.textContent('#authMessage'), '');
    // Signed out on the server too: a reload stays on the sign-in screen.
    await page.reload();
    await pollFor(page, 'the signed-out boot', () => window.QK_AUTH?.ready === true && window.QK_AUTH.currentUser === null);
    assert.equal(await page.isVisible('#authScreen'), true);

    await signIn(page, PLAYER.email, 'not-the-password-1');
    await pollFor(page, 'the refusal', () => document.getElementById('authMessage')?.classList.contains('error'));
    assert.notEqual((await authMessage(page)).text, 'Signing in…');
    assert.equal(await page.isVisible('#authScreen'), true);

    await signIn(page, PLAYER.email);
    await toMenu(page);
    assert.deepEqual(await authMessage(page), { text: 'Signed in.', error: false });
    // The session cookie signs the next page load straight in.
    await page.reload();
    await pollFor(page, 'the signed-in boot', () => window.QK_AUTH?.ready === true && window.QK_AUTH.currentUser !== null);
    await toMenu(page);
  });

  test('a story shift is saved to the cloud and reaches a second browser profile at sign-in', async () => {
    const first = track(await openOnline(server));
    let page = first.page;
    await signIn(page, PLAYER.email);
    await toMenu(page);
    await page.click('.menu-nav [data-page="storyPage"]');
    await page.selectOption('#storySlot', '2');
    await page.click('#createStoryBtn');
    await page.click('#beginShiftBtn');
    await page.waitForSelector('#workstationLoginScreen', { state: 'visible' });
    // The sign-on form names the account's operator.
    assert.equal(await page.inputValue('#loginOperatorName'), PLAYER.name);
    await page.click('#loginStartBtn');
    await pollFor(page, 'the story shift to run', () => window.QK_ENGINE?.get('/running') === true);
    await page.click('#endShiftBtn');
    await page.waitForSelector('#reportScreen', { state: 'visible' });
    const saved = await page.evaluate(() => localStorage.getItem('qk_cc_save_2'));
    assert.ok(saved, 'the report wrote slot 2');

    // The upload follows the save (the last of the shift's saves included); its
    // copy is the local slot, and the profile lists it.
    const savedAt = (JSON.parse(saved) as { savedAt: string }).savedAt;
    const cloudCopy = await pollFor(
      page,
      'the cloud copy of slot 2',
      (at) => {
        const copy = window.QK_AUTH?.cloudSaves.find((s) => s.slot === 'story-2');
        return (copy?.payload as { savedAt?: string } | undefined)?.savedAt === at && copy;
      },
      savedAt,
    );
    assert.deepEqual(cloudCopy && cloudCopy.payload, JSON.parse(saved));
    assert.equal(await page.$eval('#cloudSaveStatus', (n) => n.classList.contains('error')), false);
    await page.click('#reportMenuBtn');
    await page.click('.menu-nav [data-page="profilePage"]');
    await page.click('#profileRefreshCloudBtn');
    await pollFor(page, 'the cloud list row', () =>
      [...document.querySelectorAll('#cloudSaveList .account-row-title')].some((n) => n.textContent === 'STORY 2'),
    );
    assert.equal(await page.textContent('#profileAvatar'), 'NW');
    assert.equal(await page.isHidden('#profileOfflineNotice'), true);
    assert.match((await page.textContent('#cloudSaveStatus')) ?? '', /^Cloud sync online • \d+ saved items? • /);
    await screenshot(page, 'profile-signed-in');

    // A fresh profile has no local slot: the sign-in bootstrap brings the cloud copy.
    const second = track(await openOnline(server));
    page = second.page;
    assert.equal(await page.evaluate(() => localStorage.getItem('qk_cc_save_2')), null);
    await signIn(page, PLAYER.email);
    await toMenu(page);
    const downloaded = await pollFor(page, 'the downloaded slot', () => localStorage.getItem('qk_cc_save_2'));
    assert.deepEqual(JSON.parse(downloaded!), JSON.parse(saved));
    await pollFor(page, 'the slot list', () =>
      document.querySelector('#saveSlotList [data-slot="2"] .slot-heading')?.textContent === 'Slot 2 — North West Desk',
    );
    // Both browsers are signed in: the profile lists two devices, one of them this one.
    await page.click('.menu-nav [data-page="profilePage"]');
    await page.click('#profileRefreshCloudBtn');
    await pollFor(page, 'two device rows', () => document.querySelectorAll('#profileSessionList .account-row').length >= 2);
    assert.equal(await page.locator('#profileSessionList .account-row-active').count(), 1);
  });

  test('the System Owner sets up with the code, runs the console and the tools follow developerToolsEnabled', async () => {
    const { page } = track(await openOnline(server));
    await page.waitForSelector('#ownerSetupTab', { state: 'visible' });
    await page.click('#ownerSetupTab');
    await page.fill('#ownerSetupName', OWNER.name);
    await page.fill('#ownerSetupEmail', OWNER.email);
    await page.fill('#ownerSetupPassword', PASSWORD);
    await page.fill('#ownerSetupCode', 'wrong-code');
    await page.click('#ownerSetupBtn');
    await pollFor(page, 'the refused code', () => document.getElementById('authMessage')?.classList.contains('error'));
    assert.equal(await page.isVisible('#authScreen'), true);

    await page.fill('#ownerSetupPassword', PASSWORD);
    await page.fill('#ownerSetupCode', server.setupCode);
    await page.click('#ownerSetupBtn');
    await toMenu(page);
    assert.deepEqual(await authMessage(page), { text: 'System Owner created.', error: false });
    assert.equal(await page.inputValue('#ownerSetupCode'), '');
    assert.equal(await page.textContent('#accountRoleLabel'), 'SYSTEM OWNER');
    assert.equal(await page.textContent('#gameAccountBadge'), 'SYSTEM OWNER');

    await page.click('#ownerControlNav');
    await page.waitForSelector('#ownerPage', { state: 'visible' });
    await pollFor(page, 'the summary cards', () => document.querySelectorAll('#ownerSummaryCards .owner-card').length === 8);
    await pollFor(page, 'the account rows', () => document.querySelectorAll('#ownerAccountTable .owner-account-row').length >= 2);
    assert.deepEqual(
      await page.$$eval('#ownerFeatureFlags label', (nodes) => nodes.map((n) => n.textContent)),
      ['Experimental content', 'Developer tools', 'Community publishing', 'Maintenance mode'],
    );
    assert.equal(await page.isChecked('#ownerFeatureFlags [data-flag="developerToolsEnabled"]'), true);
    const ownRow = page.locator('.owner-account-row', { hasText: OWNER.email });
    assert.equal(await ownRow.locator('select').nth(1).isDisabled(), true, 'the owner cannot suspend themself');
    assert.equal(await ownRow.getByRole('button', { name: 'APPLY' }).isDisabled(), false);
    assert.equal(await ownRow.getByRole('button', { name: 'SIGN OUT EVERYWHERE' }).isDisabled(), true,
      'the owner signs out from their own profile');
    await pollFor(page, 'the audit log', () => document.querySelectorAll('#ownerAuditLog .account-row').length > 0);

    // Account administration: the player becomes a creator.
    const playerRow = page.locator('.owner-account-row', { hasText: PLAYER.email });
    await playerRow.locator('select').first().selectOption('CREATOR');
    await playerRow.getByRole('button', { name: 'APPLY' }).click();
    await pollFor(page, 'the account banner', () => document.getElementById('opsBanner')?.textContent === 'Account updated.');
    await pollFor(page, 'the reloaded row', (email) => {
      const row = [...document.querySelectorAll('.owner-account-row')].find((n) => n.textContent?.includes(email));
      return row?.querySelector('select')?.value === 'CREATOR';
    }, PLAYER.email);
    await screenshot(page, 'owner-console');

    // In a shift the tools act on the selected incident after the server's say-so.
    await startCustomShift(page);
    assert.equal(await page.isVisible('#ownerToolsBtn'), true);
    await page.click('#ownerToolsBtn');
    await page.waitForSelector('#ownerToolsModal', { state: 'visible' });
    assert.equal(await page.textContent('#ownerDevOutput'), 'Select a privileged action.');
    const output = async (action: string) => {
      await page.evaluate(() => (document.getElementById('ownerDevOutput')!.textContent = ''));
      await page.click(`[data-owner-action="${action}"]`);
      return String(await pollFor(page, `the output of ${action}`, () => document.getElementById('ownerDevOutput')?.textContent || false));
    };
    assert.equal(await page.evaluate(() => window.QK_ENGINE!.get('/selectedIncidentId')), null);
    assert.equal(await output('VIEW_TRUE_STATE'), 'No incident is selected.');
    const id = await page.evaluate(() => {
      const spawned = window.QK_ENGINE!.run('spawnIncident', { forcedKey: 'fall' }) as { incidentId: string };
      window.QK_ENGINE!.run('selectIncident', { id: spawned.incidentId });
      return spawned.incidentId;
    });
    const view = JSON.parse(await output('VIEW_TRUE_STATE')) as { id: string; truth: string[] };
    assert.equal(view.id, id);
    assert.ok(view.truth.length > 0);
    assert.equal(
      await output('FORCE_DETERIORATION'),
      `No authored deterioration existed, so ${id} was forced to Critical for testing.`,
    );
    const forced = await page.evaluate(
      (incident) => (window.QK_ENGINE!.get('/incidents') as Array<{ id: string; expectedPriority: string }>).find((i) => i.id === incident),
      id,
    );
    assert.equal(forced?.expectedPriority, 'Critical');
    assert.equal(await output('DISCONNECT_CALLER'), `Caller on ${id} disconnected for testing.`);
    assert.equal(await output('SPAWN_POLICE'), 'Procedural incidents are not available in this build yet.');
    await screenshot(page, 'owner-tools');
    await page.click('#ownerToolsCloseBtn');

    // Turning developer tools off hides the button at once; on again brings it back.
    await page.click('#endShiftBtn');
    await page.waitForSelector('#reportScreen', { state: 'visible' });
    await page.click('#reportMenuBtn');
    for (const enabled of [false, true]) {
      await page.click('#ownerControlNav');
      await pollFor(page, 'the flags', () => document.querySelector('#ownerFeatureFlags [data-flag]') !== null);
      await page.setChecked('#ownerFeatureFlags [data-flag="developerToolsEnabled"]', enabled);
      await page.evaluate(() => (document.getElementById('opsBanner')!.textContent = ''));
      await page.click('#ownerSaveFlagsBtn');
      await pollFor(page, 'the flags banner', () => document.getElementById('opsBanner')?.textContent === 'Owner feature flags updated.');
      assert.equal(await page.evaluate(() => window.QK_AUTH?.featureFlags.developerToolsEnabled), enabled);
      assert.equal(await page.$eval('#ownerToolsBtn', (n) => (n as HTMLElement).hidden), !enabled);
    }

    // The owner's BYPASS_STORY_LOCKS entitlement frees the story desk: chapter 1 offers the owner desk.
    await page.click('.menu-nav [data-page="storyPage"]');
    await page.click('#createStoryBtn');
    await page.waitForSelector('#preShiftScreen', { state: 'visible' });
    await page.click('#beginShiftBtn');
    await page.waitForSelector('#workstationLoginScreen', { state: 'visible' });
    assert.equal(await page.textContent('#storyDeskNoticeHeading'), 'DESK SELECTION UNLOCKED');
    assert.equal(await page.inputValue('#loginDeskName'), 'Owner Development Desk');
    assert.equal(await page.inputValue('#loginStationId'), 'OWNER-DEV-1');
    assert.equal(await page.isDisabled('#loginDeskName'), false);
    await page.click('#loginStartBtn');
    await page.waitForSelector('#gameScreen', { state: 'visible' });
    assert.equal(await page.evaluate(() => window.QK_ENGINE!.get('/workstationIdentity/deskName')), 'Owner Development Desk');
  });
});
