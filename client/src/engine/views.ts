// Shapes of the engine's operation arguments and panel view models, as far as
// the client reads them. Every text in a view model is shown verbatim.

export type ServiceName = 'AMBULANCE' | 'POLICE' | 'FIRE';
export type Speed = 0 | 1 | 2 | 4 | 8;

/** Arguments of `prepareCustom`: a custom session, or a built-in scenario by key. */
export type PrepareCustomArgs =
  | {
      readonly services: readonly ServiceName[];
      readonly demand: string;
      readonly shiftLength: number;
      readonly difficulty: string;
    }
  | { readonly scenario: string };

export interface SpeedButtonView {
  readonly label: string;
  readonly speed: Speed;
  readonly active: boolean;
}

/** `panel("topbar")`. */
export interface TopbarView {
  readonly simClock: string;
  readonly shiftClock: string;
  readonly gameMode: string;
  readonly running: boolean;
  readonly speed: Speed;
  readonly speedButtons: readonly SpeedButtonView[];
  /** Engine status badge text; empty when there is nothing to show. */
  readonly engineBadge?: string;
}
