// The page's engine runtime: loads the WebAssembly engine with the world
// catalogue, runs operations for the interface, drains each operation's
// effects to the page's listeners (screens, timer, repaints, banners), and
// publishes the thin `QK_ENGINE` facade that the page and the browser tests use.
//
//   const host = new EngineHost(loadBrowserEngine);
//   host.onEffects((effects) => effects.forEach(applyEffect));
//   await host.ready;
//   host.run('startShift');

import { DelayPump, type PumpAnswer, type TimeoutApi } from './delay-pump';
import { ENGINE_VERSION, EngineError, KorvaneEngine, isEngineError, type EngineEffect } from './engine';
import type { ShiftTimer } from './shift-timer';

/** Receives the effects of one operation, in the engine's order. */
export type EffectListener = (effects: readonly EngineEffect[]) => void;

export class EngineHost {
  readonly ready: Promise<void>;
  private engine_: KorvaneEngine | null = null;
  private readonly listeners_: EffectListener[] = [];
  private readonly delays_: DelayPump;

  constructor(load: () => Promise<KorvaneEngine>, timeouts?: TimeoutApi) {
    this.ready = load().then((engine) => {
      this.engine_ = engine;
    });
    this.delays_ = new DelayPump(() => this.run<PumpAnswer>('pump'), timeouts);
  }

  get loaded(): boolean {
    return this.engine_ !== null;
  }

  onEffects(listener: EffectListener): void {
    this.listeners_.push(listener);
  }

  /** Runs an operation, delivers its effects and returns its result. */
  run<T = unknown>(op: string, args: object = {}): T {
    if (!this.engine_) throw new EngineError(op, 'the simulation engine is not loaded yet', 'fault');
    let outcome: { result: T; effects: readonly EngineEffect[] };
    try {
      outcome = this.engine_.run<T>(op, args);
    } catch (err) {
      // A refusal's repaints and cues (the engine status badge) still reach
      // the page; its text is the caller's to show (or not, when silent).
      if (isEngineError(err)) this.deliver(err.effects.filter((effect) => effect.kind !== 'banner'));
      throw err;
    }
    this.deliver(outcome.effects);
    // An operation that changed something may have queued a real-time
    // delay: the page's clock fires it when due, not the next main step.
    if (outcome.effects.length > 0 && op !== 'pump') this.delays_.poke();
    return outcome.result;
  }

  private deliver(effects: readonly EngineEffect[]): void {
    if (effects.length === 0) return;
    for (const listener of this.listeners_) listener(effects);
  }

  panel<T = unknown>(name: string): T {
    return this.run<T>('panel', { name });
  }

  get<T = unknown>(pointer = ''): T {
    return this.run<T>('get', { pointer });
  }
}

/** Loads the engine from the page's globals: `QK_DATA` (data/data.js) and `createEngine`. */
export async function loadBrowserEngine(): Promise<KorvaneEngine> {
  const catalogue = globalThis.QK_DATA;
  if (catalogue === undefined) {
    throw new EngineError('load', 'the world catalogue (data/data.js) did not load', 'fault');
  }
  if (typeof globalThis.createEngine !== 'function') {
    throw new EngineError('load', 'the engine module (korvane-engine.js) did not load', 'fault');
  }
  return KorvaneEngine.create(globalThis.createEngine, {
    catalogueJson: JSON.stringify(catalogue),
    seed: randomSeed(),
    localStore: true,
  });
}

function randomSeed(): number {
  const word = new Uint32Array(1);
  if (globalThis.crypto?.getRandomValues) {
    globalThis.crypto.getRandomValues(word);
    return word[0]!;
  }
  return Date.now() >>> 0;
}

/** `window.QK_ENGINE`: what the page and tests may ask of the engine. */
export interface EngineFacade {
  readonly version: string;
  /** Settles when the engine has loaded (rejects if it cannot). */
  readonly ready: Promise<void>;
  readonly loaded: boolean;
  /** Runs an operation and returns its result; effects go to the page. Throws EngineError. */
  run(op: string, args?: object): unknown;
  panel(name: string): unknown;
  get(pointer?: string): unknown;
  /** The 250 ms shift timer is running. */
  readonly timerActive: boolean;
  /** Steps the shift timer has run since the page loaded. */
  readonly ticks: number;
  /** Redraws every panel of the game screen from the engine (benchmarks). */
  redrawAll(): void;
}

export function makeFacade(host: EngineHost, timer: ShiftTimer, redrawAll: () => void = () => {}): EngineFacade {
  return Object.freeze({
    version: ENGINE_VERSION,
    ready: host.ready,
    get loaded() {
      return host.loaded;
    },
    run: (op: string, args: object = {}) => host.run(op, args),
    panel: (name: string) => host.panel(name),
    get: (pointer = '') => host.get(pointer),
    get timerActive() {
      return timer.active;
    },
    get ticks() {
      return timer.ticks;
    },
    redrawAll,
  });
}
