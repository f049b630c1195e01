// Account security against the real game server: the profile's password
// form (its own checks, the server's refusals, a change that signs every
// other device out) and the owner console's "sign out everywhere" for an
// account that stays active.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { openDocument, pollFor, startGameServer, type Client, type GameServer } from './helpers';

const SHOTS = process.env.KORVANE_SHOTS || '/tmp/shots';
const PASSWORD = 'control-room-42';
const NEW_PASSWORD = 'Harbour-lights-2031';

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
  await page.screenshot({ path: `${SHOTS}/${name}.png`, fullPage: true });
}

async function signIn(page: Page, email: string, password: string): Promise<void> {
  await page.click('.auth-tab[data-auth-tab="signin"]');
  await page.fill('#authLoginEmail', email);
  await page.fill('#authLoginPassword', password);
  await page.click('#authLoginBtn');
}

async function register(page: Page, name: string, email: string): Promise<void> {
  await page.click('.auth-tab[data-auth-tab="register"]');
  await page.fill('#authRegisterName', name);
  await page.fill('#authRegisterEmail', email);
  await page.fill('#authRegisterPassword', PASSWORD);
  await page.click('#authRegisterBtn');
  await toMenu(page);
}

async function toMenu(page: Page): Promise<void> {
  await page.waitForSelector('#mainMenu #homePage', { state: 'visible' });
}

/** A reload boots signed out: the server no longer knows the browser's session. */
async function assertSignedOutOnReload(page: Page): Promise<void> {
  await page.reload();
  await pollFor(page, 'the signed-out boot', () => window.QK_AUTH?.ready === true && window.QK_AUTH.currentUser === null);
  assert.equal(await page.isVisible('#authScreen'), true);
}

async function passwordMessage(page: Page): Promise<{ text: string | null; error: boolean; good: boolean }> {
  return page.$eval('#profilePasswordMessage', (n) => ({
    text: n.textContent,
    error: n.classList.contains('error'),
    good: n.classList.contains('good'),
  }));
}

describe('account security on the game server', () => {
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

  test('the password form checks its fields, shows the server refusals, and a change signs the other devices out', async () => {
    const email = 'changer@example.test';
    const { page } = track(await openOnline(server));
    await register(page, 'Password Changer', email);
    const phone = track(await openOnline(server)).page;
    await signIn(phone, email, PASSWORD);
    await toMenu(phone);

    const sent: string[] = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/api/profile/password') sent.push(request.method());
    });
    await page.click('.menu-nav [data-page="profilePage"]');
    await page.waitForSelector('#profileChangePasswordBtn', { state: 'visible' });
    assert.equal(await page.isDisabled('#profileChangePasswordBtn'), false);
    const submit = async (current: string, next: string, confirm: string) => {
      await page.fill('#profileCurrentPassword', current);
      await page.fill('#profileNewPassword', next);
      await page.fill('#profileConfirmPassword', confirm);
      await page.evaluate(() => (document.getElementById('profilePasswordMessage')!.textContent = ''));
      await page.click('#profileChangePasswordBtn');
      await pollFor(page, 'the password message', () => {
        const text = document.getElementById('profilePasswordMessage')?.textContent ?? '';
        return text !== '' && text !== 'Changing password…';
      });
      return passwordMessage(page);
    };

    // The form's own check: nothing goes to the server.
    assert.deepEqual(await submit(PASSWORD, NEW_PASSWORD, `${NEW_PASSWORD}x`), {
      text: 'The new passwords do not match.',
      error: true,
      good: false,
    });
    assert.deepEqual(sent, []);
    // The server's refusals, each in the form's message line.
    assert.deepEqual(await submit(PASSWORD, 'Sunshine2024!', 'Sunshine2024!'), {
      text: 'This password is too common. Choose another.',
      error: true,
      good: false,
    });
    await screenshot(page, 'profile-password-error');
    assert.deepEqual(await submit('not-the-password-7', NEW_PASSWORD, NEW_PASSWORD), {
      text: 'The current password is not correct.',
      error: true,
      good: false,
    });
    assert.deepEqual(sent, ['POST', 'POST']);
    // Still signed in here and on the phone after the refusals.
    assert.equal(await page.evaluate(() => window.QK_AUTH?.currentUser?.email), email);

    assert.deepEqual(await submit(PASSWORD, NEW_PASSWORD, NEW_PASSWORD), {
      text: 'Password changed. 1 other device was signed out.',
      error: false,
      good: true,
    });
    for (const id of ['#profileCurrentPassword', '#profileNewPassword', '#profileConfirmPassword']) {
      assert.equal(await page.inputValue(id), '', `${id} is cleared`);
    }
    // The device list, refreshed: this browser alone.
    await pollFor(page, 'one device row', () => document.querySelectorAll('#profileSessionList .account-row').length === 1);
    assert.equal(await page.locator('#profileSessionList .account-row-active').count(), 1);
    await screenshot(page, 'profile-password-changed');

    // The phone's session ended; the old password no longer signs in, the new one does.
    await assertSignedOutOnReload(phone);
    await signIn(phone, email, PASSWORD);
    await pollFor(phone, 'the refusal', () => document.getElementById('authMessage')?.classList.contains('error'));
    assert.equal(await phone.textContent('#authMessage'), 'Email or password is incorrect.');
    await signIn(phone, email, NEW_PASSWORD);
    await toMenu(phone);
    // This browser stayed signed in throughout.
    await page.reload();
    await pollFor(page, 'the signed-in boot', () => window.QK_AUTH?.ready === true && window.QK_AUTH.currentUser !== null);
  });

  test('the owner signs an account out everywhere; it stays active and signs in again', async () => {
    const email = 'lost-phone@example.test';
    const player = track(await openOnline(server)).page;
    await register(player, 'Lost Phone', email);

    const { page } = track(await openOnline(server));
    await page.waitForSelector('#ownerSetupTab', { state: 'visible' });
    await page.click('#ownerSetupTab');
    await page.fill('#ownerSetupName', 'Platform Owner');
    await page.fill('#ownerSetupEmail', 'owner@example.test');
    await page.fill('#ownerSetupPassword', PASSWORD);
    await page.fill('#ownerSetupCode', server.setupCode);
    await page.click('#ownerSetupBtn');
    await toMenu(page);

    await page.click('#ownerControlNav');
    await page.waitForSelector('#ownerPage', { state: 'visible' });
    await pollFor(page, 'the account rows', () => document.querySelectorAll('#ownerAccountTable .owner-account-row').length >= 2);
    const ownRow = page.locator('.owner-account-row', { hasText: 'owner@example.test' });
    const playerRow = page.locator('.owner-account-row', { hasText: email });
    const signOutButton = (row: typeof ownRow) => row.getByRole('button', { name: 'SIGN OUT EVERYWHERE' });
    assert.equal(await signOutButton(ownRow).isDisabled(), true, 'the owner signs their own devices out from the profile');
    assert.equal(await signOutButton(playerRow).isDisabled(), false);

    await page.evaluate(() => (document.getElementById('opsBanner')!.textContent = ''));
    await signOutButton(playerRow).click();
    await pollFor(
      page,
      'the sign-out banner',
      (text) => document.getElementById('opsBanner')?.textContent === text,
      `${email} signed out everywhere (1 session ended).`,
    );
    // The console reloaded: the audit log leads with the sign-out, the account is still active.
    await pollFor(page, 'the audit entry', () =>
      document.querySelector('#ownerAuditLog .account-row-title')?.textContent === 'OWNER_ACCOUNT_SIGNED_OUT',
    );
    assert.equal(await playerRow.locator('select').nth(1).inputValue(), 'ACTIVE');
    await screenshot(page, 'owner-sign-out-everywhere');
    // The owner's own session is untouched.
    assert.equal(await page.evaluate(() => window.QK_AUTH?.isOwner()), true);

    await assertSignedOutOnReload(player);
    await signIn(player, email, PASSWORD);
    await toMenu(player);
  });
});
