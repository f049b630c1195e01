// The page's clock fires the engine's real-time delays when they fall due
// (the live map 50 ms and the kernel 80 ms after a recovery), not at the next
// main step, and keeps only one timeout for them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { DelayPump, type PumpAnswer, type TimeoutApi } from '../src/engine/delay-pump';
import { KorvaneEngine } from '../src/engine/engine';
import { EngineHost } from '../src/engine/runtime';

/** Hand-driven timeouts over a clock of their own: `runNext()` moves the clock to the earliest one and runs it. */
function manualTimeouts() {
  let now = 0;
  let nextHandle = 1;
  const live = new Map<number, { at: number; callback: () => void }>();
  const api: TimeoutApi = {
    setTimeout(callback, ms) {
      live.set(nextHandle, { at: now + ms, callback });
      return nextHandle++;
    },
    clearTimeout(handle) {
      live.delete(handle as number);
    },
  };
  return {
    api,
    live,
    get now() {
      return now;
    },
    runNext(): boolean {
      const [handle, first] = [...live.entries()].sort((a, b) => a[1].at - b[1].at)[0] ?? [];
      if (handle === undefined || !first) return false;
      live.delete(handle);
      now = first.at;
      first.callback();
      return true;
    },
  };
}

/** The engine's delay queue as `pump` sees it: fires what is due at `now()`, answers the next due time. */
function delayQueue(now: () => number) {
  const queued: { dueMs: number; name: string }[] = [];
  const fired: { name: string; at: number }[] = [];
  return {
    fired,
    after(ms: number, name: string) {
      queued.push({ dueMs: now() + ms, name });
    },
    pump(): PumpAnswer {
      const t = now();
      for (const d of queued.filter((q) => q.dueMs <= t).sort((a, b) => a.dueMs - b.dueMs)) {
        fired.push({ name: d.name, at: t });
        queued.splice(queued.indexOf(d), 1);
      }
      const next = queued.length ? Math.min(...queued.map((q) => q.dueMs)) : null;
      return { nowMs: t, nextDueMs: next };
    },
  };
}

describe('DelayPump', () => {
  test('fires each delay at its due time on the page clock, with one timeout at a time', () => {
    const clock = manualTimeouts();
    const engine = delayQueue(() => clock.now);
    const pump = new DelayPump(() => engine.pump(), clock.api);
    // A recovery queues the live map and the kernel start.
    engine.after(50, 'map');
    engine.after(80, 'kernel');
    pump.poke();
    assert.equal(clock.live.size, 1);
    assert.equal(pump.dueMs, 50);
    while (clock.runNext());
    assert.deepEqual(engine.fired, [
      { name: 'map', at: 50 },
      { name: 'kernel', at: 80 },
    ]);
    assert.equal(pump.dueMs, null);
    assert.equal(clock.live.size, 0);
  });

  test('an earlier delay replaces the pending timeout; the same due time keeps it', () => {
    const clock = manualTimeouts();
    const engine = delayQueue(() => clock.now);
    const pump = new DelayPump(() => engine.pump(), clock.api);
    engine.after(5500, 'route time-out');
    pump.poke();
    const first = [...clock.live.keys()];
    pump.poke();
    assert.deepEqual([...clock.live.keys()], first);
    engine.after(50, 'crew challenge');
    pump.poke();
    assert.equal(clock.live.size, 1);
    assert.equal(pump.dueMs, 50);
    while (clock.runNext());
    assert.deepEqual(engine.fired.map((f) => `${f.name}@${f.at}`), ['crew challenge@50', 'route time-out@5500']);
  });

  test('the pump running its own operation does not pump again; a failing pump throws and waits for nothing', () => {
    const clock = manualTimeouts();
    let calls = 0;
    const pump: DelayPump = new DelayPump(() => {
      calls++;
      pump.poke();
      return { nowMs: 0, nextDueMs: 10 };
    }, clock.api);
    pump.poke();
    assert.equal(calls, 1);
    assert.equal(clock.live.size, 1);

    const failing = new DelayPump(() => {
      throw new Error('engine trapped');
    }, clock.api);
    assert.throws(() => failing.poke(), /engine trapped/);
    assert.equal(failing.dueMs, null);
  });
});

describe('EngineHost pumps delays on the page clock', () => {
  /**
   * A raw engine that answers each operation from a script and records what it
   * was asked; a frame adds the pump answer when the operation left effects,
   * as the engine does.
   */
  function scriptedEngine(answers: Record<string, () => { result?: unknown; effects?: object[] }>, asked: string[], pump: () => PumpAnswer) {
    const answer = (op: string) => ({ ok: true, effects: [], ...(answers[op]?.() ?? {}) });
    class Scripted implements KorvaneWasm.Engine {
      deleted = false;
      load() {
        return '{"ok":true}';
      }
      run(op: string) {
        asked.push(op);
        return JSON.stringify(answer(op));
      }
      frame(op: string) {
        asked.push(op);
        const reply = answer(op);
        return JSON.stringify(op !== 'pump' && reply.effects.length > 0 ? { ...reply, pump: pump() } : reply);
      }
      watch() {
        return '{"ok":true}';
      }
      delete() {
        this.deleted = true;
      }
      isDeleted() {
        return this.deleted;
      }
    }
    const factory: KorvaneWasm.Factory = async () => ({ Engine: Scripted });
    return KorvaneEngine.create(factory, { catalogueJson: '{}', seed: 1 });
  }

  test('an operation with effects waits for the next due time its own frame gives; the timeout pumps', async () => {
    const clock = manualTimeouts();
    const engine = delayQueue(() => clock.now);
    const asked: string[] = [];
    let firedBefore = 0;
    const pumpNow = () => {
      firedBefore = engine.fired.length;
      return engine.pump();
    };
    const host = new EngineHost(
      () =>
        scriptedEngine(
          {
            recoverActiveShift: () => {
              engine.after(50, 'map');
              engine.after(80, 'kernel');
              return { result: { recovered: true }, effects: [{ kind: 'screen', name: 'game' }] };
            },
            pump: () => {
              const result = pumpNow();
              return { result, effects: engine.fired.slice(firedBefore).map((f) => ({ kind: 'fired', name: f.name })) };
            },
          },
          asked,
          pumpNow,
        ),
      clock.api,
    );
    await host.ready;
    host.panel('call');
    assert.deepEqual(asked, ['panel']);
    host.run('recoverActiveShift');
    // One crossing: the frame pumped and said when the map falls due.
    assert.deepEqual(asked, ['panel', 'recoverActiveShift']);
    assert.equal(clock.live.size, 1);
    while (clock.runNext());
    assert.deepEqual(engine.fired, [
      { name: 'map', at: 50 },
      { name: 'kernel', at: 80 },
    ]);
    assert.deepEqual(asked.slice(2), ['pump', 'pump']);
    assert.equal(clock.live.size, 0);
    assert.equal(host.crossings, 5); // load, panel, the operation and the two pumps
  });
});
