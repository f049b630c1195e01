import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ApiError, api } from '../src/accounts/api';
import { OwnerBypassSwitch, type BypassHost } from '../src/accounts/owner-bypass';
import {
  accountRowControls,
  cloudRows,
  cloudStatusLine,
  entitlementChips,
  identityOf,
  initials,
  keyedSlotStep,
  passwordChangedText,
  passwordChangeProblem,
  sessionRows,
  signedOutEverywhereText,
  storySlotStep,
  summaryCards,
  uploadBody,
  type Account,
  type CloudSave,
} from '../src/accounts/model';

const stamp = (text: string) => `<${text}>`;

function save(slot: string, fields: Partial<CloudSave> = {}): CloudSave {
  return { slot, kind: 'STORY', revision: 3, updatedAt: '2026-12-10T10:00:00.000Z', gameVersion: '2.6.0', payload: {}, ...fields };
}

function account(id: string, role: string, fields: Partial<Account> = {}): Account {
  return { id, email: `${id}@example.test`, role, status: 'ACTIVE', ...fields };
}

describe('identity', () => {
  test('avatar initials take the first letters of the first two words', () => {
    const cases: Array<[string, string]> = [
      ['north west desk', 'NW'],
      ['Sam', 'S'],
      ['  sam   reed ', 'SR'],
      ['', 'Q'], // an empty name stands as "QK", one word
      ['   ', 'QK'], // no word at all
    ];
    for (const [name, want] of cases) assert.equal(initials(name), want, JSON.stringify(name));
  });

  test('offline identity is the fixed offline player; signed in it is the profile', () => {
    assert.deepEqual(identityOf(null), {
      displayName: 'Offline Player',
      callsign: 'CONTROL 1',
      preferredService: 'ANY',
      accountId: null,
      role: 'OFFLINE',
    });
    const user = account('a1', 'PLAYER', { profile: { displayName: 'Sam Reed', preferredCallsign: 'AMB 4' } });
    assert.deepEqual(identityOf(user), {
      displayName: 'Sam Reed',
      callsign: 'AMB 4',
      preferredService: 'ANY',
      accountId: 'a1',
      role: 'PLAYER',
    });
  });

  test('entitlement chips: offline play alone offline, privileged ones marked, underscores as spaces', () => {
    assert.deepEqual(entitlementChips(null), [{ text: 'OFFLINE PLAY', privileged: false }]);
    const owner = account('o', 'SYSTEM_OWNER', { entitlements: ['CLOUD_SAVES', 'DEVELOPER_TOOLS', 'SERVER_ADMIN'] });
    assert.deepEqual(entitlementChips(owner), [
      { text: 'CLOUD SAVES', privileged: false },
      { text: 'DEVELOPER TOOLS', privileged: true },
      { text: 'SERVER ADMIN', privileged: true },
    ]);
  });
});

describe('cloud bootstrap decisions', () => {
  const at = (iso: string) => ({ savedAt: iso });
  test('a story slot goes to the side whose copy was saved later', () => {
    const early = '2026-12-01T10:00:00.000Z';
    const late = '2026-12-02T10:00:00.000Z';
    const cases: Array<[string, unknown, CloudSave | undefined, string]> = [
      ['cloud only', undefined, save('story-1', { payload: at(early) }), 'download'],
      ['local only', at(early), undefined, 'upload'],
      ['neither', undefined, undefined, 'keep'],
      ['cloud later', at(early), save('story-1', { payload: at(late) }), 'download'],
      ['local later', at(late), save('story-1', { payload: at(early) }), 'upload'],
      ['equal times', at(late), save('story-1', { payload: at(late) }), 'keep'],
      // Without a savedAt in the payload the save's updatedAt stands in.
      ['cloud updatedAt later', at(early), save('story-1', { payload: {}, updatedAt: late }), 'download'],
      // An unreadable time counts as 0: any dated copy beats it.
      ['local time unreadable', at('not a date'), save('story-1', { payload: at(early) }), 'download'],
      ['both times unreadable', {}, save('story-1', { payload: {}, updatedAt: 'x' }), 'keep'],
    ];
    for (const [name, local, cloud, want] of cases) assert.equal(storySlotStep(local, cloud), want, name);
  });

  test('preferences and layout fill the empty side only', () => {
    assert.equal(keyedSlotStep(undefined, save('preferences-ui')), 'download');
    assert.equal(keyedSlotStep({ uiScale: '100%' }, undefined), 'upload');
    assert.equal(keyedSlotStep({ uiScale: '100%' }, save('preferences-ui')), 'keep');
    assert.equal(keyedSlotStep(undefined, undefined), 'keep');
  });

  test('uploads name the revision they replace; a first preferences upload sends none', () => {
    assert.deepEqual(uploadBody('STORY', { a: 1 }, undefined), {
      kind: 'STORY', schemaVersion: 1, gameVersion: '2.6.0', payload: { a: 1 }, revision: null,
    });
    assert.equal(uploadBody('STORY', {}, save('story-2', { revision: 7 })).revision, 7);
    assert.equal('revision' in uploadBody('PREFERENCES', {}, undefined), false);
    assert.equal(uploadBody('WORKSTATION', {}, save('workstation-default', { revision: 2 })).revision, 2);
  });
});

describe('lists', () => {
  test('cloud list: offline row, empty row, one row per save', () => {
    assert.deepEqual(cloudRows(false, [save('story-1')], stamp), [
      { title: 'OFFLINE', detail: 'Sign in to use Ostrelle cloud data.' },
    ]);
    assert.deepEqual(cloudRows(true, [], stamp), [
      { title: 'NO CLOUD SAVES YET', detail: 'Your next Story Mode save will be uploaded automatically.' },
    ]);
    assert.deepEqual(cloudRows(true, [save('workstation-default', { kind: 'WORKSTATION', revision: 1 })], stamp), [
      { title: 'WORKSTATION DEFAULT', detail: 'WORKSTATION • revision 1 • <2026-12-10T10:00:00.000Z>', aside: 'v2.6.0' },
    ]);
  });

  test('cloud status counts items with the right plural and names the backend', () => {
    assert.equal(cloudStatusLine(1, 'sqlite'), 'Cloud sync online • 1 saved item • sqlite');
    assert.equal(cloudStatusLine(0, undefined), 'Cloud sync online • 0 saved items • platform');
    assert.equal(cloudStatusLine(4, ''), 'Cloud sync online • 4 saved items • platform');
  });

  test('login sessions fall back for missing agent and address; an empty list says so', () => {
    assert.deepEqual(sessionRows([{ id: 's1', createdAt: 'T', current: true }], stamp), [
      { id: 's1', current: true, title: 'Browser session', detail: 'unknown IP • signed in <T>' },
    ]);
    assert.deepEqual(sessionRows([{ id: 's2', userAgent: 'Chromium', ipAddress: '127.0.0.1', createdAt: 'T' }], stamp), [
      { id: 's2', current: false, title: 'Chromium', detail: '127.0.0.1 • signed in <T>' },
    ]);
    assert.deepEqual(sessionRows([], stamp), [
      { id: '', current: true, title: 'CURRENT SESSION', detail: 'No additional session information.' },
    ]);
  });

  test('owner summary cards fill missing counts with 0 and an unknown backend', () => {
    assert.deepEqual(
      summaryCards({ version: '2.6.0', accountCount: 3, activeAccountCount: 2, activeRooms: 0, connectedPeers: 1 }).map(
        (c) => `${c.label}=${c.value}`,
      ),
      ['SERVER=v2.6.0', 'ACCOUNTS=3', 'ACTIVE ACCOUNTS=2', 'MULTIPLAYER ROOMS=0', 'CONNECTED PEERS=1', 'IDENTITY=UNKNOWN',
        'CLOUD SAVES=0', 'LOGIN SESSIONS=0'],
    );
    assert.equal(summaryCards({ identityBackend: 'sqlite' })[5]!.value, 'SQLITE');
  });

  test('account rows: the owner keeps their role and status; another owner is read-only', () => {
    const me = 'owner-1';
    assert.deepEqual(accountRowControls(account(me, 'SYSTEM_OWNER'), me), {
      roles: ['SYSTEM_OWNER'], roleDisabled: true, statusDisabled: true, applyDisabled: false, signOutDisabled: true,
    });
    assert.deepEqual(accountRowControls(account('owner-2', 'SYSTEM_OWNER'), me), {
      roles: ['SYSTEM_OWNER'], roleDisabled: true, statusDisabled: false, applyDisabled: true, signOutDisabled: true,
    });
    assert.deepEqual(accountRowControls(account('p', 'CREATOR'), me), {
      roles: ['PLAYER', 'CREATOR', 'COMMUNITY_MODERATOR', 'ADMINISTRATOR'],
      roleDisabled: false, statusDisabled: false, applyDisabled: false, signOutDisabled: false,
    });
  });

  test('the password form asks for every field and the same new password twice before calling the server', () => {
    const cases: Array<[string, string, string, string | null]> = [
      ['', 'Harbour-lights-2031', 'Harbour-lights-2031', 'Enter your current password.'],
      ['Old-pass-123', '', '', 'Enter a new password.'],
      ['Old-pass-123', 'Harbour-lights-2031', 'harbour-lights-2031', 'The new passwords do not match.'],
      ['Old-pass-123', 'Harbour-lights-2031', 'Harbour-lights-2031', null],
      // Length and common words are the server's to judge.
      ['Old-pass-123', 'x', 'x', null],
    ];
    for (const [current, next, confirm, problem] of cases) {
      assert.equal(passwordChangeProblem(current, next, confirm), problem, `${current}/${next}/${confirm}`);
    }
    assert.equal(passwordChangedText(0), 'Password changed.');
    assert.equal(passwordChangedText(1), 'Password changed. 1 other device was signed out.');
    assert.equal(passwordChangedText(3), 'Password changed. 3 other devices were signed out.');
    assert.equal(signedOutEverywhereText('a@example.test', 1), 'a@example.test signed out everywhere (1 session ended).');
    assert.equal(signedOutEverywhereText('a@example.test', undefined), 'a@example.test signed out everywhere (0 sessions ended).');
  });
});

describe('server calls', () => {
  type Seen = { url: string; init: RequestInit };
  function fetcher(status: number, body: string, seen: Seen[] = []): typeof fetch {
    return (async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return new Response(body, { status });
    }) as unknown as typeof fetch;
  }

  test('every request is JSON on the page origin with its cookie', async () => {
    const seen: Seen[] = [];
    const answer = await api('/api/auth/login', { method: 'POST', body: { email: 'a@b.c' }, headers: { 'X-Extra': '1' } }, fetcher(200, '{"account":null}', seen));
    assert.deepEqual(answer, { account: null });
    const [{ url, init }] = seen as [Seen];
    assert.equal(url, '/api/auth/login');
    assert.equal(init.method, 'POST');
    assert.equal(init.credentials, 'same-origin');
    assert.deepEqual(init.headers, { 'Content-Type': 'application/json', 'X-Extra': '1' });
    assert.equal(init.body, '{"email":"a@b.c"}');
  });

  test('failures carry the server error text, else the status fallback; unreadable bodies read as empty', async () => {
    const cases: Array<[number, string, string]> = [
      [401, '{"error":"Email or password is incorrect."}', 'Email or password is incorrect.'],
      [429, '{"error":""}', 'Request failed (429).'],
      [502, '<html>Bad gateway</html>', 'Request failed (502).'],
      [500, '', 'Request failed (500).'],
    ];
    for (const [status, body, want] of cases) {
      await assert.rejects(api('/api/x', {}, fetcher(status, body)), (err: unknown) => {
        assert.ok(err instanceof ApiError);
        assert.equal(err.message, want);
        assert.equal(err.status, status);
        return true;
      });
    }
    assert.deepEqual(await api('/api/x', {}, fetcher(200, 'not json')), {});
  });
});

describe('owner bypass switch', () => {
  /** An engine host that loads when told to and records what it runs. */
  function fakeHost(fail = false) {
    let load!: () => void;
    const runs: Array<[string, object]> = [];
    const host: BypassHost & { loaded: boolean } = {
      loaded: false,
      ready: new Promise<void>((resolve) => (load = resolve)),
      run(op: string, args: object) {
        if (fail) throw new Error('engine fault');
        runs.push([op, args]);
        return undefined;
      },
    };
    const finishLoading = async () => {
      host.loaded = true;
      load();
      await host.ready;
    };
    return { host, runs, finishLoading };
  }

  test('reports before the engine loads: only the latest is applied, once loaded; later ones at once', async () => {
    const { host, runs, finishLoading } = fakeHost();
    const bypass = new OwnerBypassSwitch(host, (err) => assert.fail(String(err)));
    bypass.set(true);
    bypass.set(false);
    bypass.set(true);
    assert.deepEqual(runs, []);
    await finishLoading();
    assert.deepEqual(runs, [['setOwnerBypass', { on: true }]]);
    bypass.set(false);
    assert.deepEqual(runs.at(-1), ['setOwnerBypass', { on: false }]);
    assert.equal(runs.length, 2);
  });

  test('with no report the engine is told the bypass is off; an engine fault goes to the error handler', async () => {
    const quiet = fakeHost();
    new OwnerBypassSwitch(quiet.host, (err) => assert.fail(String(err)));
    await quiet.finishLoading();
    assert.deepEqual(quiet.runs, [['setOwnerBypass', { on: false }]]);

    const broken = fakeHost(true);
    const errors: unknown[] = [];
    const bypass = new OwnerBypassSwitch(broken.host, (err) => errors.push(err));
    await broken.finishLoading();
    bypass.set(true);
    assert.equal(errors.length, 2);
  });
});
