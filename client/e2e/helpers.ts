// Shared steps for the browser tests: a server for the built client on
// 127.0.0.1 (the static one, or the real game server), a fresh Chromium
// profile per client, and condition polling.
//
//   const server = await startServer();      // or: await startGameServer()
//   const client = await openClient(server);
//   await startCustomShift(client.page);
//   await pollFor(client.page, 'the timer to stop', () => window.QK_ENGINE?.timerActive === false);
//   await client.close(); await server.close();
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { paths } from '../paths.mjs';
import { startServer as startStaticServer } from '../../tools/serve.mjs';

export const CHROMIUM = process.env.KORVANE_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
];
const DEFAULT_TIMEOUT_MS = 20_000;

export type TestServer = Awaited<ReturnType<typeof startStaticServer>>;
/** Anything that serves the client: the static server or the game server. */
export interface ClientOrigin {
  readonly url: string;
}

/** Serves client/dist on a free port of 127.0.0.1. */
export function startServer(): Promise<TestServer> {
  return startStaticServer({ root: paths.distDir, port: 0 });
}

export const GAME_SERVER = path.join(paths.root, 'build', 'native', 'korvane-server');
const LISTENING = /^korvane-server listening on (http:\/\/\S+)$/m;

export interface GameServer extends ClientOrigin {
  /** The one-time System Owner setup code the server was started with. */
  readonly setupCode: string;
  /** What the server has printed so far (stdout and stderr), for failure messages. */
  output(): string;
  close(): Promise<void>;
}

/**
 * Starts the built game server on a free port of this machine, with a fresh
 * state directory and its own owner setup code, serving client/dist. Resolves
 * once it prints its listening line; close() stops it and removes its state.
 */
export async function startGameServer(timeoutMs = DEFAULT_TIMEOUT_MS): Promise<GameServer> {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-state-'));
  const setupCode = randomBytes(12).toString('hex');
  const child = spawn(GAME_SERVER, [], {
    env: {
      ...process.env,
      PORT: '0',
      KORVANE_STATE_DIR: stateDir,
      KORVANE_CLIENT_DIR: paths.distDir,
      QK_OWNER_SETUP_CODE: setupCode,
      // Every browser of a suite comes from 127.0.0.1: lift the per-address shares.
      KORVANE_REGISTER_LIMIT: '100000',
      KORVANE_GEO_RATE: '100000',
      KORVANE_GEO_BURST: '100000',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let printed = '';
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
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
    const url = await new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the game server did not start in ${timeoutMs} ms:\n${printed}`)), timeoutMs);
      const read = (chunk: Buffer) => {
        printed += chunk.toString();
        const found = LISTENING.exec(printed);
        if (found) {
          clearTimeout(timer);
          // Tests only talk to loopback, whatever address the server bound.
          resolve(found[1]!.replace('://0.0.0.0:', '://127.0.0.1:').replace('://[::]:', '://127.0.0.1:'));
        }
      };
      child.stdout!.on('data', read);
      child.stderr!.on('data', read);
      child.once('error', (err) => {
        clearTimeout(timer);
        reject(err);
      });
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`the game server exited (${code ?? signal}) before listening:\n${printed}`));
      });
    });
    return { url, setupCode, output: () => printed, close };
  } catch (err) {
    await close();
    throw err;
  }
}

/**
 * The browser's own log line for a request that failed to an optional
 * service: the online map style and tiles (beyond 127.0.0.1, so aborted
 * here) and the geo services of a server that has none (the static server).
 * The page falls back from these by design; they are not page errors.
 */
function optionalServiceMiss(text: string, url: string): boolean {
  if (!text.startsWith('Failed to load resource')) return false;
  return !/^http:\/\/127\.0\.0\.1[:/]/.test(url) || /^http:\/\/127\.0\.0\.1:\d+\/geo\//.test(url);
}

export interface Client {
  readonly page: Page;
  readonly context: BrowserContext;
  /** Uncaught page errors and console errors seen so far. */
  readonly errors: string[];
  close(): Promise<void>;
}

/** Opens the offline client in a fresh profile and waits for the engine to load. */
export async function openClient(server: ClientOrigin, query = 'offline=1&desktop=1'): Promise<Client> {
  const client = await openDocument(server, `/app.html?${query}`);
  try {
    await client.page.evaluate(() => window.QK_ENGINE?.ready);
    return client;
  } catch (err) {
    await client.close();
    throw err;
  }
}

/**
 * Opens any document of the built client (path with its query) in a fresh
 * profile. `initScript` runs in the page before its own scripts, e.g. to stand
 * in for the desktop host's bridge.
 */
export async function openDocument(
  server: ClientOrigin,
  pathAndQuery: string,
  initScript?: { readonly script: (arg: unknown) => void; readonly arg?: unknown },
): Promise<Client> {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(DEFAULT_TIMEOUT_MS);
    const errors: string[] = [];
    page.on('pageerror', (err) => errors.push(`pageerror: ${err.message}`));
    page.on('console', (msg) => {
      if (msg.type() === 'error' && !optionalServiceMiss(msg.text(), msg.location().url)) errors.push(`console: ${msg.text()}`);
    });
    // Tests talk to 127.0.0.1 only.
    await context.route(/^(?!http:\/\/127\.0\.0\.1[:/])[a-z]+:\/\//, (route) => route.abort());
    if (initScript) await page.addInitScript(initScript.script, initScript.arg);
    await page.goto(`${server.url}${pathAndQuery}`);
    return { page, context, errors, close };
  } catch (err) {
    await close();
    throw err;
  }
}

/**
 * One server and one offline client shared by the tests of the enclosing
 * `describe`: opened before the first test, closed after the last.
 *
 *   const suite = clientPerSuite();
 *   test('...', async () => { const { page } = suite.client; ... });
 */
export function clientPerSuite(): { readonly server: TestServer; readonly client: Client } {
  let server: TestServer | undefined;
  let client: Client | undefined;
  before(async () => {
    server = await startServer();
    client = await openClient(server);
  });
  after(async () => {
    await client?.close();
    await server?.close();
  });
  return {
    get server() {
      if (!server) throw new Error('the suite server is not started yet');
      return server;
    },
    get client() {
      if (!client) throw new Error('the suite client is not open yet');
      return client;
    },
  };
}

/**
 * Waits until `condition` (run in the page, with the JSON value `arg`) is
 * truthy and returns its value. Fails naming `what` if it does not happen in time.
 */
export async function pollFor<R, A = undefined>(
  page: Page,
  what: string,
  condition: (arg: A) => R,
  arg?: A,
  timeoutMs = DEFAULT_TIMEOUT_MS,
): Promise<R> {
  try {
    const pageFunction = condition as (arg: unknown) => R;
    const handle = await page.waitForFunction(pageFunction, arg as unknown, { polling: 50, timeout: timeoutMs });
    return (await handle.jsonValue()) as R;
  } catch (err) {
    throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`, { cause: err });
  }
}

export interface CustomShiftOptions {
  readonly length?: '20' | '30' | '60' | '90' | '0';
  readonly difficulty?: 'Assisted' | 'Standard' | 'Professional' | 'Custom';
  readonly demand?: 'Quiet' | 'Normal' | 'Busy' | 'Extreme';
  readonly services?: ReadonlyArray<'AMBULANCE' | 'POLICE' | 'FIRE'>;
}

/** From the briefing on screen: on to the workstation sign-on and SIGN ON & START SHIFT with the fields as filled. */
export async function signOnFromBriefing(page: Page): Promise<void> {
  await page.waitForSelector('#preShiftScreen', { state: 'visible' });
  await page.click('#beginShiftBtn');
  await page.waitForSelector('#workstationLoginScreen', { state: 'visible' });
  await page.click('#loginStartBtn');
}

/** Starts a custom session from the main menu's CREATE SESSION page, through briefing and sign-on, and waits for the running shift. */
export async function startCustomShift(page: Page, options: CustomShiftOptions = {}): Promise<void> {
  const services = options.services ?? ['AMBULANCE'];
  await page.click('[data-page="customPage"]');
  await page.selectOption('#customLength', options.length ?? '60');
  await page.selectOption('#customDifficulty', options.difficulty ?? 'Standard');
  await page.selectOption('#customDemand', options.demand ?? 'Normal');
  await page.setChecked('#customAmbulance', services.includes('AMBULANCE'));
  await page.setChecked('#customPolice', services.includes('POLICE'));
  await page.setChecked('#customFire', services.includes('FIRE'));
  await page.click('#startCustomBtn');
  await signOnFromBriefing(page);
  await pollFor(page, 'the shift to run', () => window.QK_ENGINE?.timerActive === true && window.QK_ENGINE.get('/running') === true);
  await page.waitForSelector('#gameScreen', { state: 'visible' });
}
