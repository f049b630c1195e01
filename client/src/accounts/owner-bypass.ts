// Carries the account's BYPASS_STORY_LOCKS entitlement into the engine, whose
// story desk lock honours it (every chapter then offers the owner development
// desk). The account layer reports on every redraw of the account display,
// often before the engine has loaded; the latest report is applied once it has.
//
//   const bypass = new OwnerBypassSwitch(host, reportError);
//   bypass.set(layer.has('BYPASS_STORY_LOCKS'));

/** What the switch needs of the engine host. */
export interface BypassHost {
  readonly loaded: boolean;
  readonly ready: Promise<void>;
  run(op: string, args: object): unknown;
}

export class OwnerBypassSwitch {
  private on_ = false;

  constructor(
    private readonly host: BypassHost,
    private readonly onError: (err: unknown) => void,
  ) {
    // An engine that fails to load is reported by the page's own start-up.
    host.ready.then(
      () => this.apply(),
      () => undefined,
    );
  }

  set(on: boolean): void {
    this.on_ = on;
    if (this.host.loaded) this.apply();
  }

  private apply(): void {
    try {
      this.host.run('setOwnerBypass', { on: this.on_ });
    } catch (err) {
      this.onError(err);
    }
  }
}
