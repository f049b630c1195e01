// The packaged korvane-desktop, run from a root the .deb was extracted into
// (package_test.sh runs this under xvfb-run): the launcher finds the
// packaged game server online, and PLAY OFFLINE loads the engine from the
// program's own bundle.
//   node package_smoke.mjs <root>/usr/bin/korvane-desktop <server origin>
import assert from 'node:assert/strict';
import { makeHome, startDesktop } from './desktop_driver.mjs';

const [bin, origin] = process.argv.slice(2);
const home = makeHome('korvane-package-');
const app = startDesktop(bin, { origin, env: home.env });
try {
  await app.waitForLoad(/^korvane:\/\/app\/index\.html$/, 60_000);
  await app.pollPage('the readiness check', `return !document.getElementById('statusDot').classList.contains('checking');`, 40_000);
  const title = await app.evalPage(`return document.getElementById('statusTitle').textContent;`);
  assert.equal(title, 'Ostrelle service online');
  await app.evalPage(`document.getElementById('offlineBtn').click(); return true;`);
  await app.waitForLoad(/^korvane:\/\/app\/app\.html\?offline=1&desktop=1$/, 60_000);
  await app.pollPage('the engine to load', `return !!window.QK_ENGINE && await window.QK_ENGINE.ready.then(() => true, () => false);`, 60_000);
  const status = await app.close();
  assert.equal(status.code, 0);
  console.log('package smoke: launcher online, offline game loaded its engine');
} catch (err) {
  app.kill();
  console.error(app.stderr());
  throw err;
} finally {
  home.remove();
}
