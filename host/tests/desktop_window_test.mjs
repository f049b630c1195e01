// The real korvane-desktop window under Xvfb (run by CTest as
// `xvfb-run -a -s "-screen 0 1600x950x24" node desktop_window_test.mjs`):
//
// 1. Against a closed port: the launcher appears (title, size, screenshot
//    not blank) and reports the service offline with curl's text; unknown
//    commands are refused; PLAY OFFLINE opens the offline game, its engine
//    loads from the bundle, the backup export is written to disk and a
//    shift runs; the window is resized to its
//    1100 x 700 minimum (and not below) and closed: .window-state.json holds
//    that size.
// 2. Against the real game server: the window comes back at 1100 x 700, the
//    launcher reports the service online, ENTER ONLINE (open_online) takes
//    the window to the server's client, where the test driver may no
//    longer script the page.
// 3. Against a probe server of the test: the remote page gets no bridge,
//    neither window.KorvaneDesktop nor an answer from the raw message
//    handler, and cannot navigate back to the bundle; SIGTERM closes the
//    window cleanly, saving its state.
//
// Environment (set by CTest): KORVANE_DESKTOP, KORVANE_SERVER,
// KORVANE_CLIENT_DIST, KORVANE_TEST_OUT (screenshots go there).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  closedPort,
  imageStats,
  makeHome,
  screenshot,
  startDesktop,
  startGameServer,
  xWindowTitled,
} from './desktop_driver.mjs';

const DESKTOP = process.env.KORVANE_DESKTOP;
const SERVER = process.env.KORVANE_SERVER;
const CLIENT_DIST = process.env.KORVANE_CLIENT_DIST;
const OUT = process.env.KORVANE_TEST_OUT || path.join(process.cwd(), 'window-test');
const TITLE = 'Korvane: Control Centre';
const LAUNCHER = /^korvane:\/\/app\/index\.html$/;
const OFFLINE = /^korvane:\/\/app\/app\.html\?offline=1&desktop=1$/;

for (const [name, value] of Object.entries({ KORVANE_DESKTOP: DESKTOP, KORVANE_SERVER: SERVER, KORVANE_CLIENT_DIST: CLIENT_DIST })) {
  if (!value) throw new Error(`${name} is not set`);
}
if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) throw new Error('no display: run under xvfb-run');
fs.mkdirSync(OUT, { recursive: true });

/** The launcher's status panel, read in the page. */
const PANEL = `
  const $ = (id) => document.getElementById(id);
  return { kind: $('statusDot').className, title: $('statusTitle').textContent,
           detail: $('statusDetail').textContent, onlineEnabled: !$('onlineBtn').disabled,
           offlineEnabled: !$('offlineBtn').disabled };`;

/** Waits until the launcher's check has finished and returns the panel. */
async function settledPanel(app) {
  await app.pollPage('the readiness check to finish', `return !document.getElementById('statusDot').classList.contains('checking');`, 40_000);
  return app.evalPage(PANEL);
}

function isVisible(id) {
  return `const el = document.getElementById(${JSON.stringify(id)}); return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';`;
}

async function windowShot(app, name) {
  const w = await app.request('window');
  const file = path.join(OUT, `${name}.png`);
  await screenshot(file, { x: w.geometry.x, y: w.geometry.y, width: w.innerWidth, height: w.innerHeight });
  const stats = await imageStats(file);
  assert.ok(stats.deviation > 0.02 && stats.colours > 40, `${name}.png looks blank: ${JSON.stringify(stats)}`);
  return file;
}

describe('korvane-desktop window', { concurrency: false }, () => {
  let server;
  let home;
  let app;

  before(async () => {
    home = makeHome();
    server = await startGameServer(SERVER, CLIENT_DIST);
  });
  after(async () => {
    app?.kill();
    await server?.close();
    home?.remove();
  });

  test('launcher against a closed port: offline, with the window title and size', async () => {
    const port = await closedPort();
    app = startDesktop(DESKTOP, { origin: `http://127.0.0.1:${port}`, env: home.env });
    await app.waitForLoad(LAUNCHER, 60_000);
    const w = await app.request('window');
    assert.equal(w.title, TITLE);
    assert.equal(w.innerWidth, 1600);
    assert.equal(w.innerHeight, 950);
    assert.ok(await xWindowTitled(TITLE), 'an X window titled "Korvane: Control Centre"');
    assert.equal(await app.evalPage('return document.title'), TITLE);

    const panel = await settledPanel(app);
    assert.equal(panel.kind, 'status-dot offline');
    assert.equal(panel.title, 'Ostrelle service unavailable');
    assert.match(panel.detail, /connect/i);
    assert.equal(panel.onlineEnabled, false);
    assert.equal(panel.offlineEnabled, true);

    // The bridge as the page sees it: the readiness record, key order included.
    const status = await app.evalPage(`return JSON.stringify(await window.KorvaneDesktop.invoke('desktop_status'));`);
    assert.match(status, /^\{"online":false,"version":null,"identityBackend":null,"schemaVersion":null,"message":".+"\}$/);
    const unknown = await app.evalPage(
      `try { await window.KorvaneDesktop.invoke('format_disk'); return 'resolved'; } catch (e) { return (e instanceof Error) + ' ' + e.message; }`,
    );
    assert.equal(unknown, 'true Unknown command: format_disk');
    assert.equal(await app.evalPage(`return Object.isFrozen(window.KorvaneDesktop) && delete window.KorvaneDesktop === false;`), true);
    // A file dropped on the window (a navigation to file:) does not replace the launcher.
    const stayed = await app.evalPage(`location.href = 'file:///etc/hostname'; await new Promise((r) => setTimeout(r, 1000)); return location.href;`);
    assert.equal(stayed, 'korvane://app/index.html');
    await windowShot(app, 'launcher-offline-1600x950');
  });

  test('PLAY OFFLINE opens the offline game from the bundle and a shift runs', async () => {
    const since = app.events.length;
    await app.evalPage(`document.getElementById('offlineBtn').click(); return true;`);
    await app.waitForLoad(OFFLINE, 60_000, since);
    // The engine's .wasm and the catalogue come from the bundle.
    await app.pollPage('the engine to load', `return !!window.QK_ENGINE && await window.QK_ENGINE.ready.then(() => true, () => false);`, 60_000);
    await app.pollPage('the main menu', isVisible('mainMenu'));
    assert.equal(await app.evalPage(`return typeof window.QK_DATA === 'object' && Array.isArray(window.QK_DATA.hospitals);`), true);
    assert.equal(await app.evalPage(`localStorage.setItem('korvane_desktop_probe', 'x'); const v = localStorage.getItem('korvane_desktop_probe'); localStorage.removeItem('korvane_desktop_probe'); return v;`), 'x');

    await app.pollPage('CREATE SESSION to be enabled', `return document.getElementById('startCustomBtn').disabled === false;`);
    // The backup export (a blob download) reaches the disk; with the test
    // driver on it skips the save dialog.
    await app.evalPage(`document.getElementById('exportDataBtn').click(); return true;`);
    const download = await app.waitForEvent('the backup download', (e) => e.event === 'download');
    const backup = JSON.parse(fs.readFileSync(download.path, 'utf8'));
    assert.equal(typeof backup, 'object');
    fs.rmSync(download.path);
    await app.evalPage(`
      document.querySelector('[data-page="customPage"]').click();
      const pick = (id, value) => { const el = document.getElementById(id); el.value = value; el.dispatchEvent(new Event('change', { bubbles: true })); };
      pick('customLength', '60'); pick('customDifficulty', 'Standard'); pick('customDemand', 'Normal');
      const tick = (id, on) => { const el = document.getElementById(id); if (el.checked !== on) el.click(); };
      tick('customAmbulance', true); tick('customPolice', true); tick('customFire', false);
      document.getElementById('startCustomBtn').click();
      return true;`);
    await app.pollPage('the briefing', isVisible('preShiftScreen'));
    await app.evalPage(`document.getElementById('beginShiftBtn').click(); return true;`);
    await app.pollPage('the workstation sign-on', isVisible('workstationLoginScreen'));
    await app.evalPage(`document.getElementById('loginStartBtn').click(); return true;`);
    await app.pollPage('the shift to run', `return window.QK_ENGINE.timerActive === true && window.QK_ENGINE.get('/running') === true;`);
    await app.pollPage('the game screen', isVisible('gameScreen'));
    const t0 = await app.evalPage(`return window.QK_ENGINE.get('/simTime');`);
    await app.pollPage('simulated time to advance', `return window.QK_ENGINE.get('/simTime') > ${JSON.stringify(t0)};`);
    // Let the first calls arrive so the picture shows a working shift.
    await app.pollPage('a call in the queue', `return (window.QK_ENGINE.get('/incidents') || []).length > 0;`, 60_000);
    await windowShot(app, 'offline-shift-1600x950');
  });

  test('the window keeps its 1100 x 700 minimum and closing writes .window-state.json', async () => {
    await app.request('resize', { width: 1100, height: 700 });
    await app.pollWindow('the window at 1100 x 700', 'window', (w) => w.innerWidth === 1100 && w.innerHeight === 700);
    await app.pollPage('the page to follow', `return window.innerWidth === 1100 && window.innerHeight === 700;`);
    await windowShot(app, 'offline-shift-1100x700');
    await app.request('resize', { width: 800, height: 500 });
    // GTK settles a resize at once or not at all: give it a turn of the loop.
    await app.request('window');
    const small = await app.pollWindow('the resize to settle', 'window', () => true);
    assert.ok(small.innerWidth >= 1100 && small.innerHeight >= 700, `below the minimum: ${small.innerWidth} x ${small.innerHeight}`);
    await app.request('resize', { width: 1100, height: 700 });
    await app.pollWindow('the window at 1100 x 700', 'window', (w) => w.innerWidth === 1100 && w.innerHeight === 700);

    const status = await app.close();
    assert.equal(status.code, 0, app.stderr());
    const closing = app.events.find((e) => e.event === 'closing');
    assert.ok(closing, 'a closing event');
    const saved = JSON.parse(fs.readFileSync(home.windowStatePath, 'utf8'));
    assert.deepEqual(Object.keys(saved), ['main']);
    assert.deepEqual(Object.keys(saved.main), ['width', 'height', 'x', 'y', 'prev_x', 'prev_y', 'maximized', 'visible', 'decorated', 'fullscreen']);
    assert.equal(saved.main.width, 1100);
    assert.equal(saved.main.height, 700);
    assert.equal(saved.main.maximized, false);
    assert.equal(saved.main.fullscreen, false);
    assert.equal(saved.main.decorated, true);
    assert.equal(saved.main.visible, true);
  });

  test('against the game server: size restored, online, and ENTER ONLINE opens its client', async () => {
    app = startDesktop(DESKTOP, { origin: server.url, env: home.env });
    await app.waitForLoad(LAUNCHER, 60_000);
    const w = await app.request('window');
    assert.equal(w.innerWidth, 1100, 'width restored from .window-state.json');
    assert.equal(w.innerHeight, 700, 'height restored from .window-state.json');

    const panel = await settledPanel(app);
    assert.equal(panel.title, 'Ostrelle service online', JSON.stringify(panel));
    assert.equal(panel.kind, 'status-dot online');
    assert.match(panel.detail, /^Server 2\.6\.\S+ is ready · \S+ · schema \S+\.$/);
    assert.equal(panel.onlineEnabled, true);
    const status = await app.evalPage(`return await window.KorvaneDesktop.invoke('desktop_status');`);
    assert.equal(status.online, true);
    assert.equal(status.message, 'Ostrelle service is ready.');
    await windowShot(app, 'launcher-online-1100x700');

    const since = app.events.length;
    await app.evalPage(`document.getElementById('onlineBtn').click(); return true;`);
    const expected = `${server.url}/?desktop=1&clientVersion=2.6.0`;
    await app.waitForLoad(new RegExp(`^${expected.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`), 60_000, since);
    assert.equal(await app.request('uri'), expected);
    await assert.rejects(app.evalPage('return 1'), /only allowed in pages of the document bundle/);
    await windowShot(app, 'online-client-1100x700');
    assert.equal((await app.close()).code, 0, app.stderr());
  });

  test('a remote page gets no bridge command and cannot return to the bundle', async () => {
    const reports = [];
    const probe = http.createServer((req, res) => {
      if (req.url === '/ready') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ ok: true, version: '2.6.0', identityBackend: 'probe', schemaVersion: 1 }));
        return;
      }
      if (req.method === 'POST') {
        let body = '';
        req.on('data', (c) => (body += c));
        req.on('end', () => {
          reports.push({ path: req.url, body });
          res.writeHead(204);
          res.end();
        });
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><title>probe</title><script>
        (async () => {
          const report = { korvaneDesktop: typeof window.KorvaneDesktop };
          const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvane;
          report.rawHandler = typeof channel;
          for (const command of ['desktop_status', 'open_online']) {
            if (!channel) break;
            try { report[command] = JSON.stringify(await channel.postMessage(command)); }
            catch (e) { report[command] = 'rejected: ' + (e && e.message !== undefined ? e.message : e); }
          }
          await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
          location.href = 'korvane://app/index.html';
          setTimeout(() => fetch('/after', { method: 'POST', body: location.href }), 1500);
        })();
      </script>`);
    });
    await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
    const origin = `http://127.0.0.1:${probe.address().port}`;
    try {
      app = startDesktop(DESKTOP, { origin, env: home.env });
      await app.waitForLoad(LAUNCHER, 60_000);
      const panel = await settledPanel(app);
      assert.equal(panel.title, 'Ostrelle service online', JSON.stringify(panel));
      await app.evalPage(`document.getElementById('onlineBtn').click(); return true;`);
      const deadline = Date.now() + 40_000;
      while (!reports.some((r) => r.path === '/after') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      const report = JSON.parse(reports.find((r) => r.path === '/report')?.body ?? '{}');
      assert.equal(report.korvaneDesktop, 'undefined', JSON.stringify(report));
      if (report.rawHandler !== 'undefined') {
        assert.equal(report.desktop_status, 'rejected: The desktop bridge is not available to this page.');
        assert.equal(report.open_online, 'rejected: The desktop bridge is not available to this page.');
      }
      const afterNav = reports.find((r) => r.path === '/after');
      assert.ok(afterNav, `the probe page reported after its navigation attempt: ${JSON.stringify(reports)}`);
      assert.equal(afterNav.body, `${origin}/?desktop=1&clientVersion=2.6.0`);
      assert.equal(await app.request('uri'), `${origin}/?desktop=1&clientVersion=2.6.0`);
      // SIGTERM (a logout, Ctrl-C in scripts/run) closes the window as its
      // close button does: a clean exit that writes the window state.
      fs.rmSync(home.windowStatePath);
      app.child.kill('SIGTERM');
      const status = await app.exited;
      assert.equal(status.code, 0, app.stderr());
      assert.ok(app.events.some((e) => e.event === 'closing'), 'closed through the window');
      assert.equal(JSON.parse(fs.readFileSync(home.windowStatePath, 'utf8')).main.width, 1100);
    } finally {
      probe.closeAllConnections?.();
      await new Promise((resolve) => probe.close(resolve));
    }
  });
});
