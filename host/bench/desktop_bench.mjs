// korvane-desktop: cold start to the launcher shown, and resident memory
// with the launcher and with a running shift (goals: 1 s and 150 MB).
// Runs under Xvfb (desktop_bench.sh); the online origin is a closed port so
// no server is involved.
//
// "Shown": the launcher's load has finished and two animation frames have
// passed, i.e. the page has been painted. "Cold": a new process each time
// with a fresh profile (the system's file cache is warm after the first
// run; the first run is listed too).
//
// Memory is the program's whole process tree (korvane-desktop, WebKit's web
// process and network process): PSS counts each shared library page once
// across the processes that share it (the fair total); the plain RSS sum
// counts shared pages once per process and is shown for comparison.
//   node desktop_bench.mjs <korvane-desktop> [runs]
import fs from 'node:fs';
import os from 'node:os';
import { closedPort, makeHome, processTreeCpuMs, processTreeMemory, sleep, startDesktop } from '../tests/desktop_driver.mjs';

const bin = process.argv[2];
const runs = Number(process.argv[3] ?? 5);
const MiB = (kib) => (kib / 1024).toFixed(0);

function describe(memory) {
  const parts = memory.processes.map((p) => `${p.name.replace('WebKitWebProces', 'web').replace('WebKitNetworkPr', 'network')} ${MiB(p.pssKiB)}`);
  return `PSS ${MiB(memory.pssKiB)} MiB (${parts.join(', ')}); RSS sum ${MiB(memory.rssKiB)} MiB`;
}

async function launch(origin) {
  const home = makeHome('korvane-bench-');
  const app = startDesktop(bin, { origin, env: home.env });
  await app.waitForLoad(/^korvane:\/\/app\/index\.html$/, 60_000);
  await app.evalPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  const shownMs = performance.now() - app.startedAt;
  const cpuMs = processTreeCpuMs(app.pid);
  return { app, home, shownMs, cpuMs };
}

const origin = `http://127.0.0.1:${await closedPort()}`;
const times = [];
const cpu = [];
for (let i = 0; i < runs; i += 1) {
  const { app, home, shownMs, cpuMs } = await launch(origin);
  times.push(shownMs);
  cpu.push(cpuMs);
  await app.close();
  home.remove();
}
const sorted = [...times].sort((a, b) => a - b);
const median = sorted[Math.floor(sorted.length / 2)];
const cpuMedian = [...cpu].sort((a, b) => a - b)[Math.floor(cpu.length / 2)];
const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
console.log(`cold start to launcher shown: median ${median.toFixed(0)} ms, best ${sorted[0].toFixed(0)} ms ` +
  `(runs: ${times.map((t) => t.toFixed(0)).join(', ')} ms; goal <= 1000 ms; machine load ${load} on ${os.cpus().length} cores)`);
console.log(`  CPU time to launcher shown, all processes: median ${cpuMedian.toFixed(0)} ms ` +
  `(what the start costs whatever else the machine is doing)`);

const { app, home } = await launch(origin);
try {
  await app.pollPage('the readiness check', `return !document.getElementById('statusDot').classList.contains('checking');`);
  await sleep(2000);
  console.log(`memory with the launcher: ${describe(processTreeMemory(app.pid))} (goal <= 150 MB)`);

  await app.evalPage(`document.getElementById('offlineBtn').click(); return true;`);
  await app.waitForLoad(/app\.html\?offline=1&desktop=1$/, 60_000);
  await app.pollPage('the engine', `return !!window.QK_ENGINE && await window.QK_ENGINE.ready.then(() => true, () => false);`, 60_000);
  await app.pollPage('CREATE SESSION', `return document.getElementById('startCustomBtn').disabled === false;`);
  const visible = (id) => `const el = document.getElementById('${id}'); return !!el && el.getClientRects().length > 0;`;
  await app.evalPage(`
    document.querySelector('[data-page="customPage"]').click();
    const pick = (id, value) => { const el = document.getElementById(id); el.value = value; el.dispatchEvent(new Event('change', { bubbles: true })); };
    pick('customLength', '60'); pick('customDemand', 'Busy');
    for (const [id, on] of [['customAmbulance', true], ['customPolice', true], ['customFire', true]]) { const el = document.getElementById(id); if (el.checked !== on) el.click(); }
    document.getElementById('startCustomBtn').click(); return true;`);
  await app.pollPage('the briefing', visible('preShiftScreen'));
  await app.evalPage(`document.getElementById('beginShiftBtn').click(); return true;`);
  await app.pollPage('the sign-on', visible('workstationLoginScreen'));
  await app.evalPage(`document.getElementById('loginStartBtn').click(); return true;`);
  await app.pollPage('the running shift', `return window.QK_ENGINE.timerActive === true && window.QK_ENGINE.get('/running') === true;`);
  // A busy shift at 8x for 20 s of real time: about 3 minutes of simulated time.
  await app.evalPage(`document.querySelector('#speedControls button[data-speed="8"]').click(); return true;`);
  await sleep(20_000);
  const incidents = await app.evalPage(`return (window.QK_ENGINE.get('/incidents') || []).length;`);
  console.log(`memory with a running shift (busy, 8x, 20 s, ${incidents} incidents): ${describe(processTreeMemory(app.pid))} (goal <= 150 MB)`);
} finally {
  await app.close();
  home.remove();
}
