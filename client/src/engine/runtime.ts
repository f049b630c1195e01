// The page's engine runtime: loads the WebAssembly engine with the world
// catalogue, runs operations for the interface, hands each operation's
// effects and the view models of the panels it changed to the page's
// listeners (screens, timer, panels, banners), and publishes the thin
// `QK_ENGINE` facade that the page and the browser tests use.
//
//   const host = new EngineHost(loadBrowserEngine);
//   host.watch(['queue']);   // the panels this listener draws
//   host.onEffects((effects, views) => {
//     if (views.queue) renderQueue(views.queue as QueueView);
//   });
//   await host.ready;
//   host.run('startShift');
//
// Each operation is one crossing into the engine (KorvaneEngine.frame): its
// answer carries the effects, the view models of the watched panels that
// changed and the delays it made due, so the page never asks for panels one
// by one during a step or after a click.

import { DelayPump, type PumpAnswer, type TimeoutApi } from './delay-pump';
import { ENGINE_VERSION, EngineError, KorvaneEngine, isEngineError, type EngineEffect, type PanelViews } from './engine';
import type { ShiftTimer } from './shift-timer';

/** Receives the effects of one operation, in the engine's order, with the view models of the panels it changed. */
export type EffectListener = (effects: readonly EngineEffect[], views: PanelViews) => void;

export class EngineHost {
  readonly ready: Promise<void>;
  private engine_: KorvaneEngine | null = null;
  private readonly listeners_: EffectListener[] = [];
  private readonly delays_: DelayPump;
  private readonly watched_ = new Set<string>();

  constructor(load: () => Promise<KorvaneEngine>, timeouts?: TimeoutApi) {
    this.ready = load().then((engine) => {
      this.engine_ = engine;
      if (this.watched_.size > 0) engine.watch([...this.watched_]);
    });
    this.delays_ = new DelayPump(() => this.run<PumpAnswer>('pump'), timeouts);
  }

  get loaded(): boolean {
    return this.engine_ !== null;
  }

  /** Calls made into the engine so far (benchmarks count them per step and per click). */
  get crossings(): number {
    return this.engine_?.crossings ?? 0;
  }

  onEffects(listener: EffectListener): void {
    this.listeners_.push(listener);
  }

  /** Adds panels a listener draws from the views its operations hand over. */
  watch(panels: readonly string[]): void {
    const before = this.watched_.size;
    for (const name of panels) this.watched_.add(name);
    if (this.engine_ && this.watched_.size !== before) this.engine_.watch([...this.watched_]);
  }

  /**
   * Stops handing over panels their listener does not draw for now (the
   * live map while it is out of sight); it watches them again when it does.
   */
  unwatch(panels: readonly string[]): void {
    const before = this.watched_.size;
    for (const name of panels) this.watched_.delete(name);
    if (this.engine_ && this.watched_.size !== before) this.engine_.watch([...this.watched_]);
  }

  /** Runs an operation, delivers its effects and views, and returns its result. */
  run<T = unknown>(op: string, args: object = {}): T {
    if (!this.engine_) throw new EngineError(op, 'the simulation engine is not loaded yet', 'fault');
    let outcome: { result: T; effects: readonly EngineEffect[]; views: PanelViews; pump?: PumpAnswer };
    try {
      outcome = this.engine_.frame<T>(op, args);
    } catch (err) {
      // A refusal's repaints and cues (the engine status badge) still reach
      // the page; its text is the caller's to show (or not, when silent).
      if (isEngineError(err)) this.deliver(err.effects.filter((effect) => effect.kind !== 'banner'), err.views);
      throw err;
    }
    // An operation that changed something may have queued a real-time
    // delay: the page's clock fires it when due, not the next main step.
    // Settled before the listeners run, so that an operation of theirs has
    // the last word on the next due time.
    if (outcome.pump) this.delays_.settle(outcome.pump);
    this.deliver(outcome.effects, outcome.views);
    return outcome.result;
  }

  private deliver(effects: readonly EngineEffect[], views: PanelViews): void {
    if (effects.length === 0 && Object.keys(views).length === 0) return;
    for (const listener of this.listeners_) listener(effects, views);
  }

  /** One panel's view model, outside any frame (first draws, dialogs that open). */
  panel<T = unknown>(name: string): T {
    return this.read_<T>('panel', { name });
  }

  /** One value of the state at a JSON pointer; the page always names the value it needs. */
  get<T = unknown>(pointer: string): T {
    return this.read_<T>('get', { pointer });
  }

  private read_<T>(op: string, args: object): T {
    if (!this.engine_) throw new EngineError(op, 'the simulation engine is not loaded yet', 'fault');
    return this.engine_.run<T>(op, args).result;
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
  /** Calls made into the engine since it loaded. */
  readonly crossings: number;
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
    get crossings() {
      return host.crossings;
    },
  });
}
