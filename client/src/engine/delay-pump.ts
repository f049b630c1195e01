// DelayPump: fires the engine's real-time delays ("50 ms later the live map
// starts", "80 ms later the kernel starts") on the page's own clock. The main
// step pumps them too, but it only runs every 250 ms and not at all while no
// shift runs, so without this a delay waits for the next step, or for ever.
//
// An operation's frame fires what is due now and says when the next delay
// falls due; the pump keeps one timeout for that moment, and when it fires
// asks the engine to pump.
//
//   const pump = new DelayPump(() => engine.run('pump').result as PumpAnswer);
//   pump.settle(engine.frame('selectIncident', { id }).pump);   // after each operation
//   pump.poke();   // pumps now (the timeout's own call)
//
// A failing pump throws to whoever poked it (the operation's caller, or the
// page's error banner when the timeout fired).

export interface PumpAnswer {
  /** The engine's real-time clock when it pumped. */
  readonly nowMs: number;
  /** When the earliest delay still queued falls due; null when none is. */
  readonly nextDueMs: number | null;
}

export interface TimeoutApi {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const browserTimeouts: TimeoutApi = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class DelayPump {
  private handle_: unknown = null;
  private dueMs_: number | null = null;
  private pumping_ = false;

  constructor(
    private readonly pump_: () => PumpAnswer,
    private readonly timeouts_: TimeoutApi = browserTimeouts,
  ) {}

  /** The engine time the pending timeout waits for, or null. */
  get dueMs(): number | null {
    return this.dueMs_;
  }

  /** Fires what is due and waits for the next delay. Re-entrant calls (the pump's own operation) do nothing. */
  poke(): void {
    if (this.pumping_) return;
    this.pumping_ = true;
    let answer: PumpAnswer;
    try {
      answer = this.pump_();
    } finally {
      this.pumping_ = false;
    }
    this.wait_(answer);
  }

  /** An operation has pumped already (its frame's answer): waits for the next due time it gives. */
  settle(answer: PumpAnswer): void {
    if (this.pumping_) return;
    this.wait_(answer);
  }

  private wait_(answer: PumpAnswer): void {
    const next = answer.nextDueMs ?? null;
    if (next === this.dueMs_ && this.handle_ !== null) return;
    if (this.handle_ !== null) this.timeouts_.clearTimeout(this.handle_);
    this.handle_ = null;
    this.dueMs_ = next;
    if (next === null) return;
    this.handle_ = this.timeouts_.setTimeout(
      () => {
        this.handle_ = null;
        this.dueMs_ = null;
        this.poke();
      },
      Math.max(0, next - answer.nowMs),
    );
  }
}
