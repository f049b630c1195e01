// The engine wrapper: how replies become results, effects and EngineErrors.
// Malformed replies are fed through a scripted raw engine; everything else
// runs against the built WebAssembly engine, loaded the way node must load it
// (bytes, not a path).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import vm from 'node:vm';
import { paths } from '../paths.mjs';
import { EngineError, KorvaneEngine } from '../src/engine/engine';
import type { TopbarView } from '../src/engine/views';

function wasmFactory(): KorvaneWasm.Factory {
  for (const file of [paths.engineJs, paths.engineWasm, paths.dataJs]) {
    assert.ok(fs.existsSync(file), `${file} is missing: build the engine and the catalogue first`);
  }
  return createRequire(import.meta.url)(paths.engineJs) as KorvaneWasm.Factory;
}

/** The catalogue exactly as the page gets it: data/data.js evaluated, then stringified. */
function catalogueJson(): string {
  const sandbox: { QK_DATA?: unknown } = {};
  vm.runInNewContext(fs.readFileSync(paths.dataJs, 'utf8'), sandbox);
  assert.ok(sandbox.QK_DATA && typeof sandbox.QK_DATA === 'object', 'data.js defines QK_DATA');
  return JSON.stringify(sandbox.QK_DATA);
}

async function realEngine(): Promise<KorvaneEngine> {
  return KorvaneEngine.create(wasmFactory(), {
    catalogueJson: catalogueJson(),
    seed: 20240607,
    manualClockMs: 1_700_000_000_000,
    wasmBinary: fs.readFileSync(paths.engineWasm),
  });
}

/** A factory whose engine answers `run` and `frame` with the given text (or throws it). */
function scriptedFactory(answer: () => string): KorvaneWasm.Factory {
  class Scripted implements KorvaneWasm.Engine {
    deleted = false;
    load() {
      return '{"ok":true}';
    }
    run() {
      return answer();
    }
    frame() {
      return answer();
    }
    watch() {
      return answer();
    }
    delete() {
      this.deleted = true;
    }
    isDeleted() {
      return this.deleted;
    }
  }
  return async () => ({ Engine: Scripted });
}

async function expectEngineError(action: () => unknown, expected: { op: string; kind: string; message: RegExp }) {
  try {
    await action();
  } catch (err) {
    assert.ok(err instanceof EngineError, `expected EngineError, got ${String(err)}`);
    assert.equal(err.op, expected.op);
    assert.equal(err.kind, expected.kind);
    assert.match(err.message, expected.message);
    return;
  }
  assert.fail('expected an EngineError');
}

describe('KorvaneEngine replies', () => {
  test('malformed replies are faults, not results', async () => {
    const cases: Array<[string, () => string, RegExp]> = [
      ['not JSON', () => 'ok', /malformed JSON/],
      ['no ok flag', () => '{"result":1}', /no "ok" flag/],
      ['ok not boolean', () => '{"ok":"yes"}', /no "ok" flag/],
      ['effects not a list', () => '{"ok":true,"result":1,"effects":{}}', /not a list/],
      ['effect without kind', () => '{"ok":true,"result":1,"effects":[{"text":"x"}]}', /without a kind/],
      ['engine traps', () => { throw new Error('RuntimeError: unreachable'); }, /engine failure: RuntimeError: unreachable/],
    ];
    for (const [, answer, message] of cases) {
      const engine = await KorvaneEngine.create(scriptedFactory(answer), { catalogueJson: '{}', seed: 1 });
      await expectEngineError(() => engine.run('gameTick'), { op: 'gameTick', kind: 'fault', message });
      await expectEngineError(() => engine.frame('gameTick'), { op: 'gameTick', kind: 'fault', message });
    }
    const frames: Array<[string, string, RegExp]> = [
      ['views a list', '{"ok":true,"effects":[],"views":[]}', /views that are not an object/],
      ['views on a refusal not an object', '{"ok":false,"error":"no","views":"x"}', /views that are not an object/],
      ['pump without a clock', '{"ok":true,"effects":[],"views":{},"pump":{"nextDueMs":5}}', /malformed pump/],
      ['pump due time a text', '{"ok":true,"effects":[],"views":{},"pump":{"nowMs":1,"nextDueMs":"5"}}', /malformed pump/],
    ];
    for (const [, text, message] of frames) {
      const engine = await KorvaneEngine.create(scriptedFactory(() => text), { catalogueJson: '{}', seed: 1 });
      await expectEngineError(() => engine.frame('gameTick'), { op: 'gameTick', kind: 'fault', message });
    }
  });

  test('a refusal without text still names the operation', async () => {
    const engine = await KorvaneEngine.create(scriptedFactory(() => '{"ok":false}'), { catalogueJson: '{}', seed: 1 });
    await expectEngineError(() => engine.run('setSpeed', { speed: 3 }), { op: 'setSpeed', kind: 'refused', message: /^setSpeed failed$/ });
  });

  test('a module that cannot start rejects create', async () => {
    const broken: KorvaneWasm.Factory = async () => {
      throw new Error('CompileError: bad magic');
    };
    await expectEngineError(() => KorvaneEngine.create(broken, { catalogueJson: '{}', seed: 1 }), {
      op: 'load',
      kind: 'fault',
      message: /could not start: CompileError: bad magic/,
    });
  });
});

describe('KorvaneEngine on the WebAssembly build', () => {
  test('a custom ambulance shift runs through the wrapper', async () => {
    const engine = await realEngine();
    try {
      engine.run('prepareCustom', { services: ['AMBULANCE'], demand: 'Normal', shiftLength: 60, difficulty: 'Standard' });
      engine.run('startShift');
      const start = engine.panel<TopbarView>('topbar');
      assert.equal(start.simClock, '19:00:00');
      assert.equal(start.shiftClock, '00:00');
      assert.equal(start.gameMode, 'CUSTOM • AMBULANCE');
      assert.equal(start.running, true);
      assert.deepEqual(
        start.speedButtons.map((b) => [b.label, b.speed, b.active]),
        [['PAUSE', 0, false], ['1×', 1, true], ['2×', 2, false], ['4×', 4, false], ['8×', 8, false]],
      );

      engine.run('setSpeed', { speed: 8 });
      for (let i = 0; i < 15; i++) engine.run('gameTick');
      const later = engine.panel<TopbarView>('topbar');
      assert.equal(later.simClock, '19:00:30');
      assert.equal(later.shiftClock, '00:30');
      assert.equal(later.speedButtons.find((b) => b.active)?.label, '8×');
      assert.equal(engine.get<number>('/simTime'), 68430);

      engine.run('finishShift');
      engine.run('gameTick');
      assert.equal(engine.get<boolean>('/running'), false);
      assert.equal(engine.get<number>('/simTime'), 68430);
    } finally {
      engine.dispose();
    }
  });

  test('refusals become EngineErrors and leave the engine usable', async () => {
    const engine = await realEngine();
    try {
      await expectEngineError(() => engine.run('noSuchOperation'), { op: 'noSuchOperation', kind: 'refused', message: /\S/ });
      await expectEngineError(() => engine.run('setSpeed', { speed: 3 }), { op: 'setSpeed', kind: 'refused', message: /\S/ });
      await expectEngineError(() => engine.get('/no/such/field'), { op: 'get', kind: 'refused', message: /\S/ });
      assert.equal(engine.get<number>('/simTime'), 68400);
    } finally {
      engine.dispose();
    }
  });

  test('a refusal says whether the page shows it and carries its repaints', async () => {
    const engine = await realEngine();
    const refusal = (action: () => void): EngineError => {
      try {
        action();
      } catch (err) {
        if (err instanceof EngineError) return err;
        throw err;
      }
      assert.fail('the operation was accepted');
    };
    try {
      engine.run('prepareCustom', { services: ['AMBULANCE'] });
      engine.run('startShift');
      const quiet = refusal(() => engine.run('ackOldestRadio'));
      assert.equal(quiet.silent, true);
      assert.equal(quiet.message, 'No radio message is waiting.');

      const id = engine.run<{ incidentId: string }>('spawnIncident').result.incidentId;
      engine.run('selectIncident', { id });
      engine.run('updateStation', { permissions: ['VIEW_INCIDENTS', 'ANSWER_CALLS', 'UPDATE_CAD'] });
      const unitId = engine.get<string>('/units/0/id');
      const refused = refusal(() => engine.run('dispatchUnit', { unitId, incidentId: id }));
      assert.equal(refused.silent, false);
      assert.equal(refused.message, 'SESSION SERVER: Station LOCAL-001 lacks DISPATCH_AMBULANCE');
      assert.ok(refused.effects.some((e) => e.kind === 'repaint' && JSON.stringify(e).includes('engineStatus')));
      assert.equal(engine.get<string | null>('/units/0/incidentId'), null);
    } finally {
      engine.dispose();
    }
  });

  test('a frame hands over the watched panels that changed, once, with the delays it made due', async () => {
    const engine = await realEngine();
    try {
      engine.watch(['topbar', 'queue', 'call', 'engineStatus']);
      engine.run('prepareCustom', { services: ['AMBULANCE'] });
      const crossings = engine.crossings;
      const start = engine.frame('startShift');
      assert.equal(engine.crossings, crossings + 1);
      // The start repaints the whole game screen: every watched panel, and only those.
      assert.deepEqual(Object.keys(start.views).sort(), ['call', 'engineStatus', 'queue', 'topbar']);
      assert.deepEqual(start.views.topbar, engine.panel('topbar'));
      // The live map starts 50 ms later: the frame says when, on the engine's clock.
      assert.ok(start.pump);
      assert.equal(start.pump.nextDueMs, start.pump.nowMs + 50);

      // Handed over once: a read changes nothing and hands over nothing.
      assert.deepEqual(engine.frame('get', { pointer: '/running' }).views, {});
      // A view that reads as the one last handed over is left out: at 1x a
      // step moves the clock a quarter of a second, which the top bar does not show.
      assert.equal(engine.frame('gameTick').views.topbar, undefined);
      assert.equal(engine.frame('gameTick').views.call, undefined);
      assert.ok('topbar' in engine.frame('setSpeed', { speed: 8 }).views);
      const step = engine.frame('gameTick');
      assert.ok('topbar' in step.views, 'the clocks move every step at 8x');
      assert.equal((step.views.topbar as TopbarView).simClock, '19:00:02');
      engine.frame('setSpeed', { speed: 1 });

      // A panel that changed while unwatched comes with the next frame once watched.
      const id = engine.run<{ incidentId: string }>('spawnIncident').result.incidentId;
      engine.watch(['queue', 'resources']);
      const selected = engine.frame('selectIncident', { id });
      assert.ok('queue' in selected.views && 'resources' in selected.views);
      assert.equal(selected.views.topbar, undefined, 'no longer watched');

      // A refusal carries the views that changed with it.
      engine.watch(['engineStatus']);
      engine.run('updateStation', { permissions: ['VIEW_INCIDENTS', 'ANSWER_CALLS', 'UPDATE_CAD'] });
      engine.frame('get', { pointer: '/running' });
      const unitId = engine.get<string>('/units/0/id');
      try {
        engine.frame('dispatchUnit', { unitId, incidentId: id });
        assert.fail('the dispatch was accepted');
      } catch (err) {
        assert.ok(err instanceof EngineError && err.kind === 'refused');
        assert.deepEqual(Object.keys(err.views), ['engineStatus']);
      }

      // Panels the engine does not have, and the names that are not panels, are refused.
      for (const name of ['noSuchPanel', 'all', 'clocks']) {
        await expectEngineError(() => engine.watch([name]), { op: 'watch', kind: 'refused', message: /Unknown panel/ });
      }
    } finally {
      engine.dispose();
    }
  });

  test('a redraw hands over every panel named in one crossing and changes nothing', async () => {
    const engine = await realEngine();
    try {
      engine.watch(['topbar', 'queue', 'cad', 'capability', 'destination', 'radio']);
      engine.run('prepareCustom', { services: ['AMBULANCE'] });
      engine.frame('startShift');
      const signature = engine.run<{ signature: string }>('signature').result.signature;
      // The CAD form brings the panels drawn with it.
      assert.deepEqual(Object.keys(engine.frame('redraw', { panels: ['cad'] }).views), ['cad', 'capability', 'destination']);
      assert.deepEqual(Object.keys(engine.frame('redraw', { panels: ['all'] }).views).sort(), [
        'cad',
        'capability',
        'destination',
        'queue',
        'radio',
        'topbar',
      ]);
      assert.equal(engine.run<{ signature: string }>('signature').result.signature, signature);
      await expectEngineError(() => engine.frame('redraw', { panels: ['clocks'] }), { op: 'redraw', kind: 'refused', message: /Unknown panel/ });
    } finally {
      engine.dispose();
    }
  });

  test('a catalogue the engine cannot read rejects create', async () => {
    const factory = wasmFactory();
    const wasmBinary = fs.readFileSync(paths.engineWasm);
    for (const catalogueJson of ['{', '[]']) {
      await expectEngineError(() => KorvaneEngine.create(factory, { catalogueJson, seed: 1, wasmBinary }), {
        op: 'load',
        kind: 'refused',
        message: /\S/,
      });
    }
  });

  test('a disposed engine refuses further calls', async () => {
    const engine = await realEngine();
    engine.dispose();
    engine.dispose();
    assert.equal(engine.disposed, true);
    await expectEngineError(() => engine.panel('topbar'), { op: 'panel', kind: 'fault', message: /disposed/ });
  });
});
