// The dedicated transport against a hand-driven socket and clock: envelopes
// and reply matching, the connection and request time-outs, the reconnection
// series, and leaving with requests still pending.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  CLOSED_TEXT,
  CONNECT_TIMEOUT_TEXT,
  DedicatedTransport,
  REQUEST_TIMEOUT_TEXT,
  RESUME_TOKEN_KEY,
  SIGNED_OUT_TEXT,
  SOCKET_OPEN,
  reconnectDelayMs,
  socketAddress,
  uid,
  type Envelope,
  type SocketLike,
  type TransportEnv,
} from '../src/multiplayer/transport';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: Envelope[] = [];
  closed = false;
  onopen: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  send(text: string): void {
    this.sent.push(JSON.parse(text) as Envelope);
  }
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.readyState = 3;
    this.onclose?.({});
  }
  /** The server ends the socket with a close frame of `code`. */
  closedByServer(code: number): void {
    this.closed = true;
    this.readyState = 3;
    this.onclose?.({ code, reason: '' });
  }
  open(): void {
    this.readyState = SOCKET_OPEN;
    this.onopen?.({});
  }
  deliver(message: unknown): void {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
  /** Answers the newest request of `type` with `payload` under the given type. */
  reply(type: string, payload: object, replyType = type): void {
    const request = [...this.sent].reverse().find((m) => m.type === type);
    assert.ok(request, `a ${type} request was sent`);
    this.deliver({ protocolVersion: 6, type: replyType, requestId: request.requestId, payload });
  }
}

/** A clock whose timers fire only when advanced. */
function harness(options: { refuse?: boolean } = {}) {
  let now = 1_000_000;
  let nextHandle = 1;
  const timers = new Map<number, { at: number; callback: () => void }>();
  const asked: number[] = [];
  const sockets: FakeSocket[] = [];
  const store = new Map<string, string>();
  const logged: unknown[] = [];
  let draws = 0;
  const env: TransportEnv = {
    url: 'ws://127.0.0.1:1/game',
    createSocket: () => {
      const socket = new FakeSocket();
      sockets.push(socket);
      // A refused connection closes at once.
      if (options.refuse) queueMicrotask(() => socket.close());
      return socket;
    },
    setTimeout: (callback, ms) => {
      asked.push(ms);
      timers.set(nextHandle, { at: now + ms, callback });
      return nextHandle++;
    },
    clearTimeout: (handle) => void timers.delete(handle as number),
    now: () => now,
    random: () => (draws++ % 1000) / 1000,
    store: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) },
    log: (err) => logged.push(err),
  };
  const advance = async (ms: number) => {
    const until = now + ms;
    for (;;) {
      const due = [...timers.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      now = due[1].at;
      due[1].callback();
      await flush();
    }
    now = until;
    await flush();
  };
  /** The delays of the timers now waiting, from now. */
  const waiting = () => [...timers.values()].map((t) => t.at - now).sort((a, b) => a - b);
  return { env, sockets, store, logged, advance, waiting, asked, last: () => sockets[sockets.length - 1]! };
}

async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

/** A transport attached to session ABC123 over an open socket. */
async function attached() {
  const h = harness();
  const transport = new DedicatedTransport(h.env);
  const joining = transport.join('abc123');
  h.last().open();
  await flush();
  h.last().reply('JOIN_SESSION', { ok: true, sessionCode: 'ABC123', playerId: 'PLAYER-1', isHolder: false, status: 'LOBBY' });
  await joining;
  return { h, transport };
}

describe('dedicated transport', () => {
  test('ids, the socket address and the reconnection delays', () => {
    assert.match(uid('REQ'), /^REQ-[0-9a-z]+-[0-9a-z]+$/);
    assert.equal(uid('REQ', 36 ** 3, () => 0.5), `REQ-1000-${(5e8).toString(36)}`);
    assert.equal(socketAddress({ protocol: 'https:', host: 'play.example:8443' }), 'wss://play.example:8443/game');
    assert.equal(socketAddress({ protocol: 'http:', host: '127.0.0.1:9' }), 'ws://127.0.0.1:9/game');
    assert.deepEqual([0, 1, 2, 3, 4, 5, 9].map(reconnectDelayMs), [1000, 2000, 4000, 8000, 8000, 8000, 8000]);
  });

  test('joining sends the upper-case code and the one stored resume token', async () => {
    const { h, transport } = await attached();
    const join = h.last().sent[0]!;
    assert.equal(join.protocolVersion, 6);
    assert.equal(join.type, 'JOIN_SESSION');
    assert.match(String(join.requestId), /^REQ-/);
    assert.equal(join.payload.sessionCode, 'ABC123');
    const token = h.store.get(RESUME_TOKEN_KEY);
    assert.match(String(token), /^RESUME-[0-9a-z]+-[0-9a-z]+-TOKEN-[0-9a-z]+-[0-9a-z]+$/);
    assert.equal(join.payload.resumeToken, token);
    assert.equal(new DedicatedTransport(h.env).resumeToken, token, 'a second transport reuses the stored token');
    assert.equal(transport.sessionCode, 'ABC123');
    assert.equal(transport.playerId, 'PLAYER-1');
  });

  test('replies are matched by id in any order; ERROR fails its request; events go to their handlers', async () => {
    const { h, transport } = await attached();
    const claim = transport.request('CLAIM_STATION', { stationId: 'AMB-CALL' });
    const start = transport.request('START_SESSION', {});
    const [claimReq, startReq] = h.last().sent.slice(-2);
    h.last().deliver({ protocolVersion: 6, type: 'ERROR', requestId: startReq!.requestId, payload: { ok: false, error: 'Only the session holder can start the session.' } });
    h.last().deliver({ protocolVersion: 6, type: 'CLAIM_STATION', requestId: claimReq!.requestId, payload: { ok: true, stationId: 'AMB-CALL' } });
    await assert.rejects(start, { message: 'Only the session holder can start the session.' });
    assert.deepEqual(await claim, { ok: true, stationId: 'AMB-CALL' });

    const empty = transport.request('ASSIGN_STATION', {});
    h.last().reply('ASSIGN_STATION', { ok: false }, 'ERROR');
    await assert.rejects(empty, { message: 'Dedicated request rejected.' });

    const seen: string[] = [];
    transport.on('LOBBY_STATE', () => {
      throw new Error('a broken handler');
    });
    const remove = transport.on('LOBBY_STATE', (payload) => seen.push(String(payload.sessionCode)));
    h.last().deliver({ protocolVersion: 6, type: 'LOBBY_STATE', requestId: null, payload: { sessionCode: 'ABC123' } });
    assert.deepEqual(seen, ['ABC123'], 'the second handler ran although the first threw');
    assert.equal(h.logged.length, 1);
    remove();
    h.last().deliver({ protocolVersion: 6, type: 'LOBBY_STATE', requestId: null, payload: { sessionCode: 'X' } });
    assert.deepEqual(seen, ['ABC123']);
  });

  test('a message of another protocol version, without one, or unparsable is dropped, so its request times out', async () => {
    const { h, transport } = await attached();
    const seen: unknown[] = [];
    transport.on('LOBBY_STATE', (p) => seen.push(p));
    const claim = transport.request('CLAIM_STATION', { stationId: 'AMB-CALL' });
    const id = h.last().sent.at(-1)!.requestId;
    h.last().deliver({ protocolVersion: 5, type: 'CLAIM_STATION', requestId: id, payload: { ok: true } });
    h.last().deliver({ type: 'CLAIM_STATION', requestId: id, payload: { ok: true } });
    h.last().deliver('{not json');
    h.last().deliver({ protocolVersion: 5, type: 'LOBBY_STATE', requestId: null, payload: {} });
    let settled = false;
    claim.then(() => (settled = true), () => (settled = true));
    await h.advance(7999);
    assert.equal(settled, false);
    await h.advance(1);
    await assert.rejects(claim, { message: REQUEST_TIMEOUT_TEXT });
    assert.deepEqual(seen, []);
    // The transport is still usable.
    const again = transport.request('CLAIM_STATION', { stationId: 'AMB-CALL' });
    h.last().reply('CLAIM_STATION', { ok: true });
    assert.deepEqual(await again, { ok: true });
  });

  test('hosting while the server refuses: DISCONNECTED at once, no reconnection, and the time-out at 6000 ms', async () => {
    const h = harness({ refuse: true });
    const transport = new DedicatedTransport(h.env);
    const events: string[] = [];
    transport.on('DISCONNECTED', () => events.push('DISCONNECTED'));
    const creating = transport.create({ stations: [] });
    let failed: unknown = null;
    creating.catch((err) => (failed = err));
    await flush();
    assert.deepEqual(events, ['DISCONNECTED']);
    assert.deepEqual(h.waiting(), [6000], 'only the connection timer waits: no session code, no reconnection');
    await h.advance(5999);
    assert.equal(failed, null);
    await h.advance(1);
    await assert.rejects(creating, { message: CONNECT_TIMEOUT_TEXT });
    assert.equal(h.sockets.length, 1);
  });

  test('a lost connection is retried after 1, 2, 4, 8, 8 s; a success starts the series again and rejoins the seat', async () => {
    const { h, transport } = await attached();
    const events: string[] = [];
    for (const type of ['DISCONNECTED', 'RECONNECTED', 'RECONNECT_FAILED']) {
      transport.on(type, (p) => events.push(type === 'RECONNECT_FAILED' ? `${type}:${String(p.error)}` : type));
    }
    // Timers asked for from here on, but the connection time-outs: no
    // request is sent before a socket opens, so these are the reconnections.
    const from = h.asked.length;
    const delays = () => h.asked.slice(from).filter((ms) => ms !== 6000);
    h.last().close();
    for (let attempt = 0; attempt < 5; attempt++) {
      await h.advance(delays().at(-1)!);
      // The attempt's socket is refused: it closes, which schedules the next one.
      h.last().close();
      await flush();
    }
    assert.deepEqual(delays(), [1000, 2000, 4000, 8000, 8000, 8000]);
    assert.equal(events[0], 'DISCONNECTED');
    assert.ok(events.includes(`RECONNECT_FAILED:${CONNECT_TIMEOUT_TEXT}`), 'an attempt that never opens fails with the time-out');

    await h.advance(8000);
    h.last().open();
    await flush();
    const rejoin = h.last().sent.at(-1)!;
    assert.equal(rejoin.type, 'JOIN_SESSION');
    assert.equal(rejoin.payload.sessionCode, 'ABC123');
    assert.equal(rejoin.payload.resumeToken, transport.resumeToken);
    h.last().reply('JOIN_SESSION', { ok: true, sessionCode: 'ABC123', playerId: 'PLAYER-1', isHolder: true, rejoined: true });
    await flush();
    assert.equal(events.at(-1), 'RECONNECTED');
    assert.equal(transport.isHolder, true);

    const mark = h.asked.length;
    h.last().close();
    assert.deepEqual(h.asked.slice(mark), [1000], 'the series starts again at 1 s');
    await h.advance(1000);
    h.last().open();
    await flush();
    h.last().reply('JOIN_SESSION', { ok: false, error: 'No session with code ABC123.' }, 'ERROR');
    await flush();
    assert.equal(events.at(-1), 'RECONNECT_FAILED:No session with code ABC123.');
  });

  test('a socket closed for an ended sign-in (4401) fails its requests with the sign-in text and is never retried', async () => {
    for (const [code, retried] of [
      [4401, false],
      [1011, true],
      [1000, true],
    ] as const) {
      const { h, transport } = await attached();
      const events: Array<[string, unknown]> = [];
      for (const type of ['DISCONNECTED', 'SIGNED_OUT']) transport.on(type, (p) => events.push([type, p.error]));
      const pending = transport.request('START_SESSION', {});
      const mark = h.asked.length;
      h.last().closedByServer(code);
      if (retried) {
        assert.deepEqual(events, [['DISCONNECTED', undefined]], `close code ${code}`);
        assert.deepEqual(h.asked.slice(mark), [1000], `close code ${code}: the first reconnection`);
        transport.close();
        await assert.rejects(pending, { message: CLOSED_TEXT });
        continue;
      }
      await assert.rejects(pending, { message: SIGNED_OUT_TEXT });
      assert.deepEqual(events, [['SIGNED_OUT', SIGNED_OUT_TEXT]]);
      assert.equal(transport.signedOut, true);
      assert.deepEqual(h.waiting(), [], 'no reconnection waits');
      await h.advance(60_000);
      assert.equal(h.sockets.length, 1, 'no new socket');
    }
  });

  test('leaving fails pending requests, sends LEAVE once and stops reconnection for good', async () => {
    const { h, transport } = await attached();
    const socket = h.last();
    const pending = transport.request('START_SESSION', {});
    transport.close();
    await assert.rejects(pending, { message: CLOSED_TEXT });
    assert.equal(socket.sent.filter((m) => m.type === 'LEAVE').length, 1);
    assert.equal(socket.closed, true);
    assert.deepEqual(h.waiting(), [], 'nothing left waiting');
    transport.close();
    assert.equal(socket.sent.filter((m) => m.type === 'LEAVE').length, 1);
    assert.throws(() => transport.send('RESYNC_REQUEST', {}), { message: 'Dedicated server is not connected.' });
    await assert.rejects(transport.request('CLAIM_STATION', {}), { message: 'Dedicated server is not connected.' });
  });
});
