// KorvaneEngine: the typed wrapper over the WebAssembly engine. Every call
// crosses the boundary as one JSON text each way; the wrapper parses the
// answer once, hands back the result and the effects, and turns a refusal
// (`{"ok":false,"error":...}`) or a broken engine into an EngineError.
//
//   const engine = await KorvaneEngine.create(createEngine, { catalogueJson, seed: 42 });
//   engine.watch(['topbar', 'queue']);
//   const { result, effects, views } = engine.frame('selectIncident', { id: 'INC-1001' });
//   renderQueue(views.queue);   // present when the queue changed
//   engine.dispose();
//
// The page crosses once per main step and once per player action: `frame`
// runs the operation and answers, in the same text, its effects, the view
// models of the watched panels that changed since the last frame (the engine
// keeps their dirty marks) and, when the operation left effects, the delays
// it made due and the next due time (`pump`). `run` is the bare operation
// and `panel(name)` one view model, for tests and tools.
//
// This module needs no DOM: it runs the same under node (tests) and in the page.

/// <reference path="./engine.d.ts" />

import type { PumpAnswer } from './delay-pump';

export const ENGINE_VERSION = '2.6.0';

/** One entry of the engine's outbox, e.g. `{ kind: 'banner', text: '...' }`. */
export interface EngineEffect {
  readonly kind: string;
  readonly [field: string]: unknown;
}

/** Whether any repaint effect in the batch names one of `panels`. */
export function repaints(effects: readonly EngineEffect[], panels: readonly string[]): boolean {
  return effects.some(
    (e) => e.kind === 'repaint' && Array.isArray(e.panels) && e.panels.some((p) => panels.includes(String(p))),
  );
}

export interface OpOutcome<T = unknown> {
  readonly result: T;
  readonly effects: readonly EngineEffect[];
}

/** View models of panels by name, as one frame hands them over. */
export type PanelViews = Readonly<Record<string, unknown>>;

export interface FrameOutcome<T = unknown> extends OpOutcome<T> {
  readonly views: PanelViews;
  /** Present when the operation left effects: the delays then due have fired. */
  readonly pump?: PumpAnswer;
}

const NO_VIEWS: PanelViews = Object.freeze({});

/**
 * `refused`: the engine answered `ok:false` (a rule said no; the text is for the player).
 * `fault`: the engine could not answer properly (trap, malformed reply, disposed instance).
 */
export type EngineErrorKind = 'refused' | 'fault';

export class EngineError extends Error {
  override readonly name = 'EngineError';
  /** A refusal the page shows nowhere (checks that stop quietly). */
  silent = false;
  /** Repaints and cues that go with a refusal. */
  effects: readonly EngineEffect[] = [];
  /** View models that changed with a refusal (the engine status badge). */
  views: PanelViews = NO_VIEWS;
  constructor(
    readonly op: string,
    message: string,
    readonly kind: EngineErrorKind,
    options?: { cause?: unknown },
  ) {
    super(message, options);
  }
}

export function isEngineError(value: unknown): value is EngineError {
  return value instanceof EngineError;
}

export interface EngineLoadOptions {
  /** The world catalogue as JSON text (the page passes `JSON.stringify(QK_DATA)`). */
  readonly catalogueJson: string;
  /** Seed of the engine's ordinary random source. */
  readonly seed: number;
  /** Fixes the engine's real-time clock (tests); absent, the engine reads real time. */
  readonly manualClockMs?: number;
  /** Keep stored records in the page's local store rather than in memory (the browser page). */
  readonly localStore?: boolean;
  /** The .wasm bytes, for hosts that cannot fetch it (node). */
  readonly wasmBinary?: ArrayBuffer | Uint8Array;
}

type Reply =
  | { ok: true; result?: unknown; effects?: unknown; views?: unknown; pump?: unknown }
  | { ok: false; error?: unknown; silent?: unknown; effects?: unknown; views?: unknown };

function messageOf(err: unknown): string {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === 'string' && err) return err;
  return 'unknown error';
}

function parseReply(op: string, text: unknown): Reply {
  if (typeof text !== 'string') {
    throw new EngineError(op, `engine returned ${typeof text} instead of JSON text`, 'fault');
  }
  let reply: unknown;
  try {
    reply = JSON.parse(text);
  } catch (err) {
    throw new EngineError(op, `engine returned malformed JSON: ${messageOf(err)}`, 'fault', { cause: err });
  }
  if (typeof reply !== 'object' || reply === null || typeof (reply as { ok?: unknown }).ok !== 'boolean') {
    throw new EngineError(op, 'engine reply has no "ok" flag', 'fault');
  }
  return reply as Reply;
}

function refusal(op: string, reply: { error?: unknown; silent?: unknown; effects?: unknown; views?: unknown }): EngineError {
  const text = typeof reply.error === 'string' && reply.error ? reply.error : `${op} failed`;
  const error = new EngineError(op, text, 'refused');
  error.silent = reply.silent === true;
  error.effects = effectsOf(op, reply.effects);
  error.views = viewsOf(op, reply.views);
  return error;
}

function viewsOf(op: string, value: unknown): PanelViews {
  if (value === undefined) return NO_VIEWS;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new EngineError(op, 'engine reply has views that are not an object', 'fault');
  }
  return value as PanelViews;
}

function pumpOf(op: string, value: unknown): PumpAnswer | undefined {
  if (value === undefined) return undefined;
  const answer = value as { nowMs?: unknown; nextDueMs?: unknown } | null;
  if (
    typeof answer !== 'object' ||
    answer === null ||
    typeof answer.nowMs !== 'number' ||
    (answer.nextDueMs !== null && typeof answer.nextDueMs !== 'number')
  ) {
    throw new EngineError(op, 'engine reply has a malformed pump answer', 'fault');
  }
  return answer as PumpAnswer;
}

function effectsOf(op: string, value: unknown): EngineEffect[] {
  if (value === undefined) return [];
  if (!Array.isArray(value)) throw new EngineError(op, 'engine reply has effects that are not a list', 'fault');
  for (const effect of value) {
    if (typeof effect !== 'object' || effect === null || typeof (effect as { kind?: unknown }).kind !== 'string') {
      throw new EngineError(op, 'engine reply has an effect without a kind', 'fault');
    }
  }
  return value as EngineEffect[];
}

export class KorvaneEngine {
  private raw_: KorvaneWasm.Engine | null;
  private crossings_ = 0;

  private constructor(raw: KorvaneWasm.Engine) {
    this.raw_ = raw;
  }

  /** Instantiates the module, creates one engine and loads the catalogue into it. */
  static async create(factory: KorvaneWasm.Factory, options: EngineLoadOptions): Promise<KorvaneEngine> {
    let module: KorvaneWasm.Module;
    try {
      module = await factory(options.wasmBinary ? { wasmBinary: options.wasmBinary } : {});
    } catch (err) {
      throw new EngineError('load', `the engine module could not start: ${messageOf(err)}`, 'fault', { cause: err });
    }
    const engine = new KorvaneEngine(new module.Engine());
    try {
      engine.load(options);
    } catch (err) {
      engine.dispose();
      throw err;
    }
    return engine;
  }

  get disposed(): boolean {
    return this.raw_ === null;
  }

  /** Calls made into the engine since it was created (each one JSON text each way). */
  get crossings(): number {
    return this.crossings_;
  }

  /** Runs one operation; throws EngineError when the engine refuses or fails. */
  run<T = unknown>(op: string, args: object = {}): OpOutcome<T> {
    const reply = parseReply(op, this.call_(op, (raw) => raw.run(op, JSON.stringify(args))));
    if (!reply.ok) throw refusal(op, reply);
    return { result: reply.result as T, effects: effectsOf(op, reply.effects) };
  }

  /**
   * Runs one operation as the page does: its effects, the view models of the
   * watched panels that changed and the delays made due, in one crossing.
   * Throws EngineError when the engine refuses (with the refusal's effects
   * and views) or fails.
   */
  frame<T = unknown>(op: string, args: object = {}): FrameOutcome<T> {
    const reply = parseReply(op, this.call_(op, (raw) => raw.frame(op, JSON.stringify(args))));
    if (!reply.ok) throw refusal(op, reply);
    return {
      result: reply.result as T,
      effects: effectsOf(op, reply.effects),
      views: viewsOf(op, reply.views),
      pump: pumpOf(op, reply.pump),
    };
  }

  /** The panels the page draws: frames hand over their view models when they change. */
  watch(panels: readonly string[]): void {
    const reply = parseReply('watch', this.call_('watch', (raw) => raw.watch(JSON.stringify(panels))));
    if (!reply.ok) throw refusal('watch', reply);
  }

  /** Reads the state at a JSON pointer (`''` = the whole state). */
  get<T = unknown>(pointer: string): T {
    return this.run<T>('get', { pointer }).result;
  }

  /** Builds a panel's view model. */
  panel<T = unknown>(name: string): T {
    return this.run<T>('panel', { name }).result;
  }

  dispose(): void {
    const raw = this.raw_;
    this.raw_ = null;
    if (raw && !raw.isDeleted()) raw.delete();
  }

  private load(options: EngineLoadOptions): void {
    const hostOptions: { seed: number; manualClockMs?: number; localStore?: boolean } = { seed: options.seed };
    if (options.manualClockMs !== undefined) hostOptions.manualClockMs = options.manualClockMs;
    if (options.localStore) hostOptions.localStore = true;
    const reply = parseReply('load', this.call_('load', (raw) => raw.load(options.catalogueJson, JSON.stringify(hostOptions))));
    if (!reply.ok) throw refusal('load', reply);
  }

  private call_(op: string, body: (raw: KorvaneWasm.Engine) => unknown): unknown {
    const raw = this.raw_;
    if (!raw) throw new EngineError(op, 'the engine has been disposed', 'fault');
    this.crossings_ += 1;
    try {
      return body(raw);
    } catch (err) {
      throw new EngineError(op, `engine failure: ${messageOf(err)}`, 'fault', { cause: err });
    }
  }
}
