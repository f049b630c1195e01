// The launcher page in Chromium, with a stand-in for the desktop host's
// bridge whose answers the test hands out one at a time.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { openDocument, pollFor, startServer, type Client, type TestServer } from './helpers';

interface Pending {
  readonly command: string;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

declare global {
  interface Window {
    KorvaneDesktop?: { invoke(command: string): Promise<unknown> };
    bridgePending?: Pending[];
  }
}

/** Runs in the page before its scripts: every invoke waits until the test settles it. */
function installBridge(): void {
  const pending: Pending[] = [];
  window.bridgePending = pending;
  window.KorvaneDesktop = {
    invoke: (command: string) => new Promise((resolve, reject) => pending.push({ command, resolve, reject })),
  };
}

interface Panel {
  readonly kind: string;
  readonly title: string;
  readonly detail: string;
  readonly onlineEnabled: boolean;
}

async function panel(page: Page): Promise<Panel> {
  return page.evaluate(() => ({
    kind: document.getElementById('statusDot')!.className,
    title: document.getElementById('statusTitle')!.textContent ?? '',
    detail: document.getElementById('statusDetail')!.textContent ?? '',
    onlineEnabled: !(document.getElementById('onlineBtn') as HTMLButtonElement).disabled,
  }));
}

/** Waits for the oldest open call of `command` and settles it. */
async function settle(page: Page, command: string, outcome: { resolve?: unknown; reject?: unknown }): Promise<void> {
  await pollFor(page, `a ${command} call`, (c) => window.bridgePending?.[0]?.command === c, command);
  await page.evaluate(
    ({ outcome }) => {
      const call = window.bridgePending!.shift()!;
      if ('reject' in outcome) call.reject(outcome.reject === '<Error>' ? new Error('') : outcome.reject);
      else call.resolve(outcome.resolve);
    },
    { outcome },
  );
}

async function waitForTitleChange(page: Page, from: string): Promise<void> {
  await pollFor(page, 'the status to change', (t) => document.getElementById('statusTitle')?.textContent !== t, from);
}

const CHECKING: Panel = {
  kind: 'status-dot checking',
  title: 'Checking Ostrelle service…',
  detail: 'Testing the production game server before launch.',
  onlineEnabled: false,
};

function online(detail: string): Panel {
  return { kind: 'status-dot online', title: 'Ostrelle service online', detail, onlineEnabled: true };
}
function mismatch(version: string): Panel {
  return {
    kind: 'status-dot update',
    title: 'Server/client version mismatch',
    detail: `Desktop v2.6 requires the v2.6 server. The server currently reports ${version}.`,
    onlineEnabled: false,
  };
}
function offline(title: string, detail: string): Panel {
  return { kind: 'status-dot offline', title, detail, onlineEnabled: false };
}

const CASES: ReadonlyArray<{ readonly name: string; readonly outcome: { resolve?: unknown; reject?: unknown }; readonly shows: Panel }> = [
  {
    name: 'online',
    outcome: { resolve: { online: true, version: '2.6.0', identityBackend: 'postgres', schemaVersion: 7, message: 'ready' } },
    shows: online('Server 2.6.0 is ready · postgres · schema 7.'),
  },
  {
    name: 'later patch, schema 0',
    outcome: { resolve: { online: true, version: '2.6.12', identityBackend: null, schemaVersion: 0, message: '' } },
    shows: online('Server 2.6.12 is ready · identity service · schema 0.'),
  },
  {
    name: 'no schema, empty backend',
    outcome: { resolve: { online: true, version: '2.6.1', identityBackend: '', schemaVersion: null, message: '' } },
    shows: online('Server 2.6.1 is ready · identity service · schema ?.'),
  },
  { name: '2.6 alone', outcome: { resolve: { online: true, version: '2.6' } }, shows: mismatch('2.6') },
  { name: '2.60.1', outcome: { resolve: { online: true, version: '2.60.1' } }, shows: mismatch('2.60.1') },
  { name: '2.5.9', outcome: { resolve: { online: true, version: '2.5.9' } }, shows: mismatch('2.5.9') },
  { name: 'no version', outcome: { resolve: { online: true, version: null } }, shows: mismatch('unknown') },
  {
    name: 'offline with message',
    outcome: { resolve: { online: false, version: null, message: 'The server answered 503.' } },
    shows: offline('Ostrelle service unavailable', 'The server answered 503.'),
  },
  {
    name: 'offline without message',
    outcome: { resolve: { online: false, version: null, message: '' } },
    shows: offline(
      'Ostrelle service unavailable',
      'The online service could not be reached. Offline play is still available.',
    ),
  },
  {
    name: 'rejected with a text',
    outcome: { reject: 'result could not be serialised' },
    shows: offline('Connection check failed', 'result could not be serialised'),
  },
  {
    name: 'rejected without a text',
    outcome: { reject: '<Error>' },
    shows: offline('Connection check failed', 'Unable to check the online service.'),
  },
];

describe('launcher', () => {
  let server: TestServer;
  let client: Client;

  before(async () => {
    server = await startServer();
    client = await openDocument(server, '/index.html', { script: installBridge });
  });

  after(async () => {
    await client?.close();
    await server?.close();
  });

  test('each answer of desktop_status shows its state, and RETRY checks again', async () => {
    const { page } = client;
    assert.equal(await page.title(), 'Korvane: Control Centre');
    assert.deepEqual(await panel(page), CHECKING);
    for (const [i, c] of CASES.entries()) {
      if (i > 0) {
        await page.click('#retryBtn');
        assert.deepEqual(await panel(page), CHECKING, `${c.name}: back to checking`);
      }
      await settle(page, 'desktop_status', c.outcome);
      await waitForTitleChange(page, CHECKING.title);
      assert.deepEqual(await panel(page), c.shows, c.name);
    }
    assert.deepEqual(client.errors, []);
  });

  test('of two checks in flight the answer that arrives last decides', async () => {
    const { page } = client;
    await page.click('#retryBtn');
    await page.click('#retryBtn');
    await pollFor(page, 'two checks', () => window.bridgePending?.length === 2);
    // The second check answers first, then the first one.
    await page.evaluate(() => window.bridgePending![1]!.resolve({ online: true, version: '2.6.3', schemaVersion: 1 }));
    await waitForTitleChange(page, CHECKING.title);
    await settle(page, 'desktop_status', { resolve: { online: false, message: 'Timed out.' } });
    await waitForTitleChange(page, 'Ostrelle service online');
    assert.deepEqual(await panel(page), offline('Ostrelle service unavailable', 'Timed out.'));
    await page.evaluate(() => window.bridgePending!.splice(0));
  });

  test('ENTER ONLINE asks the host and gives the button back when it fails', async () => {
    const { page } = client;
    await page.click('#retryBtn');
    await settle(page, 'desktop_status', { resolve: { online: true, version: '2.6.0', schemaVersion: 3 } });
    await pollFor(page, 'the online button', () => !(document.getElementById('onlineBtn') as HTMLButtonElement).disabled);

    for (const [reason, shown] of [
      ['Navigation failed.', 'Navigation failed.'],
      ['<Error>', 'Could not open online mode.'],
    ] as const) {
      await page.click('#onlineBtn');
      assert.equal(await page.textContent('#nativeStatus'), 'Opening the online control centre…');
      assert.equal(await page.isDisabled('#onlineBtn'), true);
      await settle(page, 'open_online', { reject: reason });
      await pollFor(page, 'the failure text', (t) => document.getElementById('nativeStatus')?.textContent === t, shown);
      assert.equal(await page.isDisabled('#onlineBtn'), false);
    }
  });

  test('outside the desktop host the check fails and PLAY OFFLINE still opens the offline client', async () => {
    const page = await client.context.newPage();
    await page.goto(`${server.url}/index.html`);
    await waitForTitleChange(page, CHECKING.title);
    assert.deepEqual(await panel(page), offline('Connection check failed', 'Native desktop bridge is unavailable.'));
    assert.equal(await page.isDisabled('#offlineBtn'), false);
    await page.click('#offlineBtn');
    await page.waitForURL(/\/app\.html\?offline=1&desktop=1$/);
    await page.close();
  });
});
