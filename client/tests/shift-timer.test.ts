// The shift timer: never two timers at once, and a failing step does not
// stop the shift.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ShiftTimer, TICK_MS, type IntervalApi } from '../src/engine/shift-timer';

/** Hand-driven intervals: `fire()` runs every live callback once. */
function manualIntervals() {
  const live = new Map<number, () => void>();
  let next = 1;
  const api: IntervalApi = {
    setInterval(callback, ms) {
      assert.equal(ms, TICK_MS);
      live.set(next, callback);
      return next++;
    },
    clearInterval(handle) {
      live.delete(handle as number);
    },
  };
  return { api, live, fire: () => [...live.values()].forEach((cb) => cb()) };
}

describe('ShiftTimer', () => {
  test('restarting replaces the running timer; stop ends it', () => {
    const clock = manualIntervals();
    let steps = 0;
    const timer = new ShiftTimer(() => steps++, (err) => assert.fail(String(err)), clock.api);
    timer.start();
    timer.start();
    assert.equal(clock.live.size, 1);
    clock.fire();
    assert.equal(steps, 1);
    timer.stop();
    timer.stop();
    assert.equal(timer.active, false);
    assert.equal(clock.live.size, 0);
    clock.fire();
    assert.equal(steps, 1);
    assert.equal(timer.ticks, 1);
  });

  test('a step that throws is reported and the timer keeps running', () => {
    const clock = manualIntervals();
    const reported: unknown[] = [];
    let steps = 0;
    const timer = new ShiftTimer(
      () => {
        steps++;
        if (steps === 1) throw new Error('panel missing');
      },
      (err) => reported.push(err),
      clock.api,
    );
    timer.start();
    clock.fire();
    clock.fire();
    assert.equal(steps, 2);
    assert.equal(timer.active, true);
    assert.deepEqual(reported.map((e) => (e as Error).message), ['panel missing']);
  });
});
