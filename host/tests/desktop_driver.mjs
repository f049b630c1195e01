// Drives the real korvane-desktop through its test driver
// (KORVANE_DESKTOP_TEST_DRIVER=1: JSON lines on stdin/stdout, see
// host/src/test_driver.h), starts the real game server, and takes
// screenshots of the X display. Shared by the window test, the package
// test and the desktop benchmark.
//
//   const server = await startGameServer(serverBin, clientDir);
//   const app = await startDesktop(desktopBin, { origin: server.url, home });
//   await app.waitForLoad(/index\.html$/);
//   await app.pollPage('the status', 'return document.getElementById("statusTitle").textContent !== "…"');
//   await app.close();      // as the window's close button; resolves on exit
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** Generous on a loaded 2-core machine; every wait polls a condition. */
export const DEFAULT_TIMEOUT_MS = 30_000;

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** A fresh HOME with the XDG folders inside it. */
export function makeHome(prefix = 'korvane-desktop-') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  return {
    home,
    env: {
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
    },
    windowStatePath: path.join(home, '.config', 'korvane-control-centre', '.window-state.json'),
    remove: () => fs.rmSync(home, { recursive: true, force: true }),
  };
}

/** A port on 127.0.0.1 that nothing listens on. */
export async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const LISTENING = /korvane-server listening on (http:\/\/\S+)/;

/** The built game server on a free port with a temporary state folder. */
export async function startGameServer(bin, clientDir, timeoutMs = DEFAULT_TIMEOUT_MS) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-state-'));
  const child = spawn(bin, [], {
    env: { ...process.env, PORT: '0', KORVANE_STATE_DIR: stateDir, KORVANE_CLIENT_DIR: clientDir, KORVANE_ACCESS_LOG: '0' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let printed = '';
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(killer);
    }
    fs.rmSync(stateDir, { recursive: true, force: true });
  };
  try {
    const url = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the game server did not start in ${timeoutMs} ms:\n${printed}`)), timeoutMs);
      const read = (chunk) => {
        printed += chunk.toString();
        const found = LISTENING.exec(printed);
        if (found) {
          clearTimeout(timer);
          resolve(found[1].replace('://0.0.0.0:', '://127.0.0.1:'));
        }
      };
      child.stdout.on('data', read);
      child.stderr.on('data', read);
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`the game server exited (${code ?? signal}) before listening:\n${printed}`));
      });
    });
    return { url, pid: child.pid, output: () => printed, close };
  } catch (err) {
    await close();
    throw err;
  }
}

/**
 * Starts korvane-desktop with the test driver. `options.origin` becomes
 * KORVANE_ONLINE_ORIGIN; `options.env` adds variables (HOME and XDG folders
 * from makeHome()).
 */
export function startDesktop(bin, options = {}) {
  const env = {
    ...process.env,
    KORVANE_DESKTOP_TEST_DRIVER: '1',
    NO_AT_BRIDGE: '1',
    ...(options.origin ? { KORVANE_ONLINE_ORIGIN: options.origin } : {}),
    ...(options.env ?? {}),
  };
  const startedAt = performance.now();
  const child = spawn(bin, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk.toString();
  });
  const events = [];
  const waiters = [];
  const pending = new Map();
  let nextId = 1;
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  exited.then((status) => {
    for (const { reject } of pending.values()) reject(new Error(`korvane-desktop exited (${status.code ?? status.signal})\n${stderr}`));
    pending.clear();
  });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (message.event) {
      message.at = performance.now() - startedAt;
      events.push(message);
      for (const waiter of [...waiters]) waiter();
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(new Error(message.error));
  });

  function request(op, args = {}) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      child.stdin.write(JSON.stringify({ id, op, ...args }) + '\n');
    });
  }

  /** Waits for an event that satisfies `match` (already seen or still to come). */
  function waitForEvent(what, match, timeoutMs = DEFAULT_TIMEOUT_MS) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = events.find(match);
        if (!found) return false;
        cleanup();
        resolve(found);
        return true;
      };
      const timer = setTimeout(() => {
        cleanup();
        reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}; events: ${JSON.stringify(events)}\n${stderr}`));
      }, timeoutMs);
      const cleanup = () => {
        clearTimeout(timer);
        const i = waiters.indexOf(check);
        if (i >= 0) waiters.splice(i, 1);
      };
      if (!check()) waiters.push(check);
    });
  }

  const app = {
    child,
    pid: child.pid,
    startedAt,
    events,
    exited,
    stderr: () => stderr,
    request,
    waitForEvent,
    /** The load of a document whose URI matches `pattern`, after `since` events. */
    waitForLoad(pattern, timeoutMs = DEFAULT_TIMEOUT_MS, since = 0) {
      return waitForEvent(`a load of ${pattern}`, (e) => events.indexOf(e) >= since && e.event === 'load' && pattern.test(e.uri), timeoutMs);
    },
    /** Runs an async function body in the page (bundle pages only). */
    evalPage(script) {
      return request('eval', { script });
    },
    /** Polls `script` (a function body) until it returns something truthy; returns it. */
    async pollPage(what, script, timeoutMs = DEFAULT_TIMEOUT_MS) {
      const end = performance.now() + timeoutMs;
      let last;
      for (;;) {
        try {
          last = await request('eval', { script });
          if (last) return last;
        } catch (err) {
          last = err.message;
        }
        if (performance.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${JSON.stringify(last)})`);
        await sleep(100);
      }
    },
    /** Polls a window-level op until `accept(value)` holds. */
    async pollWindow(what, op, accept, timeoutMs = DEFAULT_TIMEOUT_MS) {
      const end = performance.now() + timeoutMs;
      let last;
      for (;;) {
        last = await request(op);
        if (accept(last)) return last;
        if (performance.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${JSON.stringify(last)})`);
        await sleep(100);
      }
    },
    /** Closes the window as its close button does; resolves with the exit status. */
    async close(timeoutMs = DEFAULT_TIMEOUT_MS) {
      if (child.exitCode === null && child.signalCode === null) {
        request('close').catch(() => {});
        const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
        const status = await exited;
        clearTimeout(timer);
        return status;
      }
      return exited;
    },
    kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
  return app;
}

/** Screenshot of the X display (import -window root), cropped to a rectangle. */
export async function screenshot(file, crop) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const args = ['-window', 'root'];
  if (crop) args.push('-crop', `${crop.width}x${crop.height}+${crop.x}+${crop.y}`, '+repage');
  args.push(file);
  await run('import', args);
  return file;
}

/** Standard deviation of the picture's grey levels (0 = one flat colour) and its number of colours. */
export async function imageStats(file) {
  const { stdout } = await run('convert', [file, '-colorspace', 'Gray', '-format', '%[fx:standard_deviation] %k', 'info:']);
  const [deviation, colours] = stdout.trim().split(/\s+/).map(Number);
  return { deviation, colours };
}

/** Whether the X display has a window with exactly this title (xwininfo). */
export async function xWindowTitled(title) {
  const { stdout } = await run('xwininfo', ['-root', '-tree']);
  return stdout.split('\n').some((line) => line.includes(`"${title}"`));
}

/** The pids of a process and its descendants (from /proc). */
function processTree(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const pids = [];
  const queue = [rootPid];
  while (queue.length > 0) {
    const pid = queue.shift();
    pids.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return pids;
}

/** CPU time (user + system, ms) used so far by a process and its descendants. */
export function processTreeCpuMs(rootPid) {
  const tick = 1000 / 100;  // USER_HZ is 100 on Linux
  let total = 0;
  for (const pid of processTree(rootPid)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(fields[11]) + Number(fields[12])) * tick;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

/** Resident memory of a process and its descendants (RSS and PSS in KiB, from /proc). */
export function processTreeMemory(rootPid) {
  const pids = processTree(rootPid);
  const processes = [];
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      processes.push({ pid, name, rssKiB: field('Rss'), pssKiB: field('Pss') });
      rss += field('Rss');
      pss += field('Pss');
    } catch {
      // gone meanwhile
    }
  }
  return { rssKiB: rss, pssKiB: pss, processes };
}
