// Dedicated multiplayer against the real game server, in two browser profiles
// with two accounts: host, join by a lower-case code, assign and claim desks,
// start, both desks see the same call, one answers it and saves its CAD and
// the other sees that in its next view; the sync badge reads SYNCED; the
// holder moves the guest to another desk from the live SESSION window and the
// guest follows; the host's connection dropped and restored reads
// RECONNECTING then RECONNECTED. A player whose sign-in ends while hosting is
// told why the connection closed, and the page does not reconnect.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import type { Page, WebSocketRoute } from 'playwright-core';
import { SIGNED_OUT_TEXT } from '../src/multiplayer/transport';
import { openDocument, pollFor, startGameServer, type Client, type GameServer } from './helpers';

const SHOTS = process.env.KORVANE_SHOTS || '/tmp';
const PASSWORD = 'control-room-42';

async function screenshot(page: Page, name: string, size = { width: 1600, height: 950 }): Promise<void> {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.setViewportSize(size);
  await page.screenshot({ path: `${SHOTS}/mp-${name}.png` });
  await page.setViewportSize({ width: 1600, height: 950 });
}

/** True when the element's text is cut off (wider than its box). */
function clipped(page: Page, selector: string): Promise<boolean> {
  return page.$eval(selector, (node) => node.scrollWidth > node.clientWidth + 1);
}

/** A fresh profile on the online client, registered as a new account, on the MULTIPLAYER page. */
async function playerOnline(server: GameServer, name: string, email: string, routes?: WebSocketRoute[]): Promise<Client> {
  const client = await openDocument(server, '/');
  try {
    const { page, context } = client;
    page.setDefaultTimeout(30_000);
    if (routes) {
      // The page's game socket passes through the test, which can cut it as a lost network would.
      await context.routeWebSocket(/\/game$/, (ws) => {
        routes.push(ws);
        ws.connectToServer();
      });
    }
    await page.setViewportSize({ width: 1600, height: 950 });
    await page.evaluate(() => window.QK_ENGINE?.ready);
    await pollFor(page, 'the account layer to boot', () => window.QK_AUTH?.ready === true);
    await page.waitForSelector('#authScreen', { state: 'visible' });
    await page.click('.auth-tab[data-auth-tab="register"]');
    await page.fill('#authRegisterName', name);
    await page.fill('#authRegisterEmail', email);
    await page.fill('#authRegisterPassword', PASSWORD);
    await page.click('#authRegisterBtn');
    await page.waitForSelector('#mainMenu #homePage', { state: 'visible' });
    await page.click('.nav-btn[data-page="multiplayerPage"]');
    await page.waitForSelector('#multiplayerPage', { state: 'visible' });
    return client;
  } catch (err) {
    await client.close();
    throw err;
  }
}

const text = (page: Page, selector: string) => page.textContent(selector).then((t) => (t ?? '').trim());

/** The incident ids in this workstation's copy of the world. */
function incidentIds(page: Page): Promise<string[]> {
  return page.evaluate(() => ((window.QK_ENGINE?.get('/incidents') ?? []) as Array<{ id: string }>).map((i) => i.id));
}

describe('dedicated multiplayer in two browser profiles', () => {
  let server: GameServer;
  let host: Client;
  let guest: Client;
  const hostSockets: WebSocketRoute[] = [];

  before(async () => {
    server = await startGameServer();
    host = await playerOnline(server, 'Holder Hannah', 'holder@example.test', hostSockets);
    guest = await playerOnline(server, 'Dispatcher Dev', 'dispatcher@example.test');
  });

  after(async () => {
    await host?.close();
    await guest?.close();
    await server?.close();
  });

  test('host, join by a lower-case code, seat both desks and start', async () => {
    await screenshot(host.page, 'page');
    await host.page.uncheck('#mpUseGateway');
    await host.page.click('#mpHostBtn');
    await host.page.waitForSelector('#multiplayerLobby', { state: 'visible' });
    const code = await pollFor(host.page, 'the session code', () => {
      const shown = document.getElementById('mpSessionCode')?.textContent ?? '';
      return /^[A-Z0-9]{6}$/.test(shown) ? shown : null;
    }) as string;
    assert.equal(await text(host.page, '#mpConnectionState'), 'SERVER AUTHORITY');
    assert.equal(await host.page.isVisible('#mpStartBtn'), true);
    assert.equal(await host.page.isHidden('#multiplayerSetup'), true);

    // A code of three characters is refused here, before any connection.
    await guest.page.fill('#mpJoinCode', 'abc');
    await guest.page.click('#mpJoinBtn');
    await pollFor(guest.page, 'the short-code refusal', () => document.getElementById('opsBanner')?.textContent === 'Enter the session code.');
    assert.equal(await guest.page.isHidden('#multiplayerLobby'), true);
    await guest.page.fill('#mpJoinCode', code.toLowerCase());
    await guest.page.click('#mpJoinBtn');
    await guest.page.waitForSelector('#multiplayerLobby', { state: 'visible' });
    assert.equal(await text(guest.page, '#mpSessionCode'), code);
    assert.equal(await guest.page.isHidden('#mpStartBtn'), true, 'only the holder may start');
    await pollFor(host.page, 'the second player in the lobby', () => document.querySelectorAll('#mpPlayerList .mp-row').length === 2);
    // The guest cannot claim in a holder-assigned room.
    assert.equal(await guest.page.isDisabled('#mpStationBoard .mp-row[data-station-id="AMB-CALL"] .mp-claim'), true);

    // The holder takes the supervisor's desk and gives the guest ambulance call handling.
    await host.page.click('#mpStationBoard .mp-row[data-station-id="SUPERVISOR"] .mp-claim');
    const guestId = await guest.page.evaluate(() => window.QK_DEDICATED?.transport?.playerId ?? null);
    assert.ok(guestId);
    await host.page.selectOption(`#mpPlayerList select[data-player-id="${guestId}"]`, 'AMB-CALL');
    await pollFor(guest.page, 'the guest seated at AMB-CALL', () =>
      document.querySelector('#mpStationBoard .mp-row[data-station-id="AMB-CALL"] .mp-claim')?.textContent === 'YOUR STATION');
    await pollFor(host.page, 'the holder seated at SUPERVISOR', () =>
      document.querySelector('#mpStationBoard .mp-row[data-station-id="SUPERVISOR"] .mp-claim')?.textContent === 'YOUR STATION');
    await screenshot(host.page, 'lobby');

    await host.page.click('#mpStartBtn');
    for (const page of [host.page, guest.page]) {
      await page.waitForSelector('#gameScreen', { state: 'visible' });
      await pollFor(page, 'the first view', () => document.getElementById('mpSyncBadge')?.textContent === 'SYNCED');
    }
    assert.equal(await text(host.page, '#mpLiveBadge'), 'DEDICATED • SESSION HOLDER');
    assert.equal(await text(guest.page, '#mpLiveBadge'), 'DEDICATED • CLIENT');
    assert.equal(await text(guest.page, '#gameModeLabel'), 'DEDICATED SERVER • Ambulance Call Handling');
  });

  test('both desks see the same call; one answers it and saves the CAD; the other sees it in the next view', async () => {
    const callId = await pollFor(guest.page, 'an ambulance call at the guest’s desk', () => {
      const incidents = (window.QK_ENGINE?.get('/incidents') ?? []) as Array<{ id: string; answered: boolean }>;
      return incidents.find((i) => !i.answered)?.id ?? null;
    }, undefined, 90_000) as string;
    await pollFor(host.page, 'the same call at the supervisor', (id) => ((window.QK_ENGINE?.get('/incidents') ?? []) as Array<{ id: string }>).some((i) => i.id === id), callId);
    assert.ok((await incidentIds(host.page)).includes(callId));

    // Speed changes are the server's.
    await guest.page.click('#speedControls button[data-speed="4"]');
    assert.equal(await guest.page.evaluate(() => window.QK_ENGINE?.get('/speed')), 0);
    assert.equal(await text(guest.page, '#opsBanner'), 'Simulation time is controlled by the dedicated server.');

    await guest.page.click(`#callQueue .queue-card[data-incident-id="${callId}"]`);
    await pollFor(guest.page, 'the call answered by the authority', (id) =>
      ((window.QK_ENGINE?.get('/incidents') ?? []) as Array<{ id: string; answered: boolean; handlerStationId?: string }>)
        .some((i) => i.id === id && i.answered && i.handlerStationId === 'AMB-CALL'), callId);

    const note = 'Elderly male fallen in kitchen, conscious and breathing.';
    await guest.page.fill('#cadText', note);
    await guest.page.click('#saveCadBtn');
    await pollFor(guest.page, 'the CAD saved at the authority', ({ id, note }) =>
      ((window.QK_ENGINE?.get('/incidents') ?? []) as Array<{ id: string; cad: string }>).some((i) => i.id === id && i.cad === note), { id: callId, note });
    await pollFor(host.page, 'the saved CAD in the supervisor’s next view', ({ id, note }) =>
      ((window.QK_ENGINE?.get('/incidents') ?? []) as Array<{ id: string; cad: string; answered: boolean }>)
        .some((i) => i.id === id && i.answered && i.cad === note), { id: callId, note });
    // No expected grading ever reaches a workstation.
    const copy = await host.page.evaluate((id) => ((window.QK_ENGINE?.get('/incidents') ?? []) as Array<Record<string, unknown>>).find((i) => i.id === id), callId);
    assert.ok(copy && !copy.expectedType, 'the expected type stays at the authority');
    const saverCopy = await guest.page.evaluate((id) => ((window.QK_ENGINE?.get('/incidents') ?? []) as Array<Record<string, unknown>>).find((i) => i.id === id), callId);
    assert.ok(saverCopy && !JSON.stringify(saverCopy).includes('expected type'), 'nor does the grading of the saved CAD');
    for (const page of [host.page, guest.page]) {
      await pollFor(page, 'SYNCED', () => document.getElementById('mpSyncBadge')?.textContent === 'SYNCED');
      assert.equal(await page.evaluate(() => document.getElementById('mpSyncBadge')?.classList.contains('good')), true);
    }
    await host.page.click(`#callQueue .queue-card[data-incident-id="${callId}"]`).catch(() => undefined);
    await screenshot(host.page, 'shift-host');
    await screenshot(guest.page, 'shift-guest');
  });

  test('the game-mode label shows whole on the top bar', async () => {
    assert.equal(await text(guest.page, '#gameModeLabel'), 'DEDICATED SERVER • Ambulance Call Handling');
    for (const size of [{ width: 1600, height: 950 }, { width: 1100, height: 700 }]) {
      await screenshot(guest.page, `topbar-${size.width}`, size);
      await guest.page.setViewportSize(size);
      assert.equal(await clipped(guest.page, '#gameModeLabel'), false, `the label is cut at ${size.width}×${size.height}`);
    }
    await guest.page.setViewportSize({ width: 1600, height: 950 });
  });

  test('the holder updates a desk and moves the guest to it from the live SESSION window; the guest follows', async () => {
    const guestId = await guest.page.evaluate(() => window.QK_DEDICATED?.transport?.playerId ?? null);
    assert.ok(guestId);
    await host.page.click('#sessionLiveBtn');
    await host.page.waitForSelector('#sessionLiveModal', { state: 'visible' });
    await host.page.selectOption('#liveStationSelect', 'AMB-DISPATCH');
    await pollFor(host.page, 'the AMB-DISPATCH editor', () =>
      document.querySelector<HTMLSelectElement>('#liveStationSelect')?.value === 'AMB-DISPATCH' &&
      (document.querySelector<HTMLInputElement>('#liveStationEditor [data-field="talkgroups"]')?.value ?? '').includes('COMMAND'));
    await host.page.fill('#liveStationEditor [data-field="talkgroups"]', 'AMB-OPS');
    await host.page.selectOption('#livePlayerSelect', guestId);
    await screenshot(host.page, 'session-window');
    await host.page.click('#liveApplyBtn');
    await pollFor(host.page, 'the update confirmed', () => document.getElementById('opsBanner')?.textContent === 'Dedicated station configuration updated.');

    // The guest is told, takes the new desk and applies its views.
    await pollFor(guest.page, 'the reassignment banner', () =>
      document.getElementById('opsBanner')?.textContent === 'Station assignment changed to Ambulance Dispatch.');
    await pollFor(guest.page, 'the guest at AMB-DISPATCH', () =>
      window.QK_ENGINE?.get('/multiplayerStationId') === 'AMB-DISPATCH' &&
      (window.QK_ENGINE?.get('/workstationIdentity') as { stationId?: string } | undefined)?.stationId === 'AMB-DISPATCH');
    const seq = await guest.page.evaluate(() => Number(window.QK_ENGINE?.get('/multiplayerSnapshotSeq') ?? 0));
    await pollFor(guest.page, 'a view of the new desk applied', (before) =>
      Number(window.QK_ENGINE?.get('/multiplayerSnapshotSeq') ?? 0) > before &&
      document.getElementById('mpSyncBadge')?.textContent === 'SYNCED', seq);
    assert.equal(await text(guest.page, '#gameModeLabel'), 'DEDICATED SERVER • Ambulance Dispatch');
    // The holder's copy of the definition and the open window show the desk as the server now has it.
    await pollFor(host.page, 'the new talkgroups in the holder’s definition', () => {
      const stations = ((window.QK_ENGINE?.get('/multiplayerLobbyDefinition') as { stations?: Array<{ id: string; talkgroups: string[] }> } | undefined)?.stations ?? []);
      return JSON.stringify(stations.find((st) => st.id === 'AMB-DISPATCH')?.talkgroups) === '["AMB-OPS"]';
    });
    await pollFor(host.page, 'the new talkgroups in the summary', () => {
      const summary = document.getElementById('liveStationSummary')?.textContent ?? '';
      return summary.includes('AMB-OPS') && !summary.includes('COMMAND');
    });
    await pollFor(host.page, 'the guest listed at AMB-DISPATCH', (id) =>
      document.querySelector<HTMLSelectElement>('#livePlayerSelect')?.value === id, guestId);
    await screenshot(host.page, 'session-window-applied');
    await host.page.click('#sessionLiveCloseBtn');
  });

  test('the host’s connection dropped and restored reads RECONNECTING, then RECONNECTED, then SYNCED', async () => {
    await host.page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { mpStates: string[] }).mpStates = seen;
      const node = document.getElementById('mpConnectionState')!;
      new MutationObserver(() => seen.push(node.textContent ?? '')).observe(node, { childList: true, characterData: true, subtree: true });
    });
    const live = hostSockets.at(-1);
    assert.ok(live, 'the host’s game socket went through the test');
    await live.close();
    await pollFor(host.page, 'RECONNECTING then RECONNECTED', () => {
      const seen = (window as unknown as { mpStates: string[] }).mpStates;
      const lost = seen.indexOf('RECONNECTING');
      return lost >= 0 && seen.indexOf('RECONNECTED', lost) > lost;
    });
    assert.ok(hostSockets.length >= 2, 'a new socket was opened');
    await pollFor(host.page, 'SYNCED after the rejoin', () => document.getElementById('mpSyncBadge')?.textContent === 'SYNCED');
    assert.equal(await host.page.evaluate(() => window.QK_DEDICATED?.transport?.isHolder), true, 'the seat is the holder’s again');
    assert.deepEqual(host.errors, []);
    assert.deepEqual(guest.errors, []);
  });
});

describe('a dedicated connection whose sign-in ends', () => {
  let server: GameServer;
  let player: Client;

  before(async () => {
    server = await startGameServer();
    player = await playerOnline(server, 'Leaving Lena', 'lena@example.test');
  });

  after(async () => {
    await player?.close();
    await server?.close();
  });

  test('signing out elsewhere closes the socket (4401): the page says why and does not reconnect', async () => {
    const { page } = player;
    await page.uncheck('#mpUseGateway');
    await page.click('#mpHostBtn');
    await page.waitForSelector('#multiplayerLobby', { state: 'visible' });
    await pollFor(page, 'SERVER AUTHORITY', () => document.getElementById('mpConnectionState')?.textContent === 'SERVER AUTHORITY');
    // The sign-in ends as from another tab: this page's account view is not told, only its socket.
    const status = await page.evaluate(async () => {
      const res = await fetch('/api/auth/logout', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      return res.status;
    });
    assert.equal(status, 200);
    await pollFor(page, 'SIGNED OUT', () => document.getElementById('mpConnectionState')?.textContent === 'SIGNED OUT');
    assert.equal(await text(page, '#mpLobbyNotice'), SIGNED_OUT_TEXT);
    assert.equal(await text(page, '#opsBanner'), SIGNED_OUT_TEXT);
    assert.equal(await page.isHidden('#mpStartBtn'), true, 'nothing to start while signed out');
    await screenshot(page, 'signed-out');
    const transport = await page.evaluate(() => {
      const t = window.QK_DEDICATED?.transport;
      return { signedOut: t?.signedOut, connected: t?.connected, reconnectAttempt: t?.reconnectAttempt };
    });
    assert.deepEqual(transport, { signedOut: true, connected: false, reconnectAttempt: 0 });
    assert.deepEqual(player.errors, []);
  });
});
