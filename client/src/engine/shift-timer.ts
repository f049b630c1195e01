// ShiftTimer: the one 250 ms repeating timer that drives simulated time while
// a shift runs. Starting it again replaces the running one, so at most one
// timer ever calls the step. A step that throws is reported and the timer
// keeps going: an interface fault must not stop the shift.
//
//   const timer = new ShiftTimer(() => engine.run('gameTick'), reportError);
//   timer.start();   // ... timer.stop();

export const TICK_MS = 250;

export interface IntervalApi {
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const browserIntervals: IntervalApi = {
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export class ShiftTimer {
  private handle_: unknown = null;
  private ticks_ = 0;

  constructor(
    private readonly step_: () => void,
    private readonly onError_: (err: unknown) => void,
    private readonly intervals_: IntervalApi = browserIntervals,
  ) {}

  get active(): boolean {
    return this.handle_ !== null;
  }

  /** Steps run since the page loaded (across shifts). */
  get ticks(): number {
    return this.ticks_;
  }

  start(): void {
    this.stop();
    this.handle_ = this.intervals_.setInterval(() => this.tick_(), TICK_MS);
  }

  stop(): void {
    if (this.handle_ === null) return;
    this.intervals_.clearInterval(this.handle_);
    this.handle_ = null;
  }

  private tick_(): void {
    this.ticks_ += 1;
    try {
      this.step_();
    } catch (err) {
      this.onError_(err);
    }
  }
}
