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

/** `panel("queue")`: the open incidents, oldest first. */
export interface QueueCardView {
  readonly id: string;
  readonly serviceBadge: string;
  readonly wait: string;
  readonly preview: string;
  readonly status: string;
  readonly selected: boolean;
  readonly duplicate: boolean;
  readonly callback: boolean;
  readonly remote: boolean;
  readonly gateway: boolean;
}

export interface QueueView {
  readonly count: number;
  readonly cards: readonly QueueCardView[];
}

export interface ConversationLineView {
  readonly speaker: string;
  readonly text: string;
}

export interface QuestionButtonView {
  readonly key: string;
  readonly label: string;
  readonly enabled: boolean;
}

/** Who is on the line; a procedural caller carries the flags of its personality. */
export interface CallerView {
  readonly label: string;
  readonly procedural: boolean;
  readonly flags: readonly string[];
}

/** The newest evolution that has fired on the call. */
export interface CallEvolutionView {
  readonly title: string;
  readonly time: string;
  readonly text: string;
  readonly review: string;
}

export interface ActiveCallView {
  readonly id: string;
  readonly location: string;
  readonly callAge: string;
  readonly caller: CallerView;
  readonly evolution: CallEvolutionView | null;
  readonly conversation: readonly ConversationLineView[];
  readonly questionsTitle: string;
  readonly questions: readonly QuestionButtonView[];
  readonly freeQuestion: { readonly placeholder: string; readonly button: string; readonly enabled: boolean };
  readonly endButton: { readonly label: string; readonly enabled: boolean };
}

/** `panel("call")`: `active` is null while no call is selected. */
export interface CallView {
  readonly title: string;
  readonly duplicateBadge: string;
  readonly lineState: string;
  readonly placeholder: string | null;
  readonly active: ActiveCallView | null;
}

export interface OptionView {
  readonly value: string;
  readonly label: string;
}

export interface CadFieldView {
  readonly label: string;
  readonly value: string;
  readonly options?: readonly OptionView[];
  readonly placeholder?: string;
}

/** `panel("cad")`: the CAD form of the selected incident (`incidentId` null without one). */
export interface CadView {
  readonly incidentId: string | null;
  readonly type: CadFieldView;
  readonly priority: CadFieldView;
  readonly patient: CadFieldView;
  readonly age: CadFieldView;
  readonly address: CadFieldView;
  readonly cad: CadFieldView;
  readonly buttons: readonly { readonly label: string; readonly op: string; readonly enabled: boolean }[];
  readonly feedback: { readonly text: string; readonly style: string };
}

/** `panel("supervisor")`. */
export interface SupervisorView {
  readonly visible: boolean;
  readonly label: string;
  readonly text: string;
}

/** `panel("linkedCad")`: each button selects its incident. */
export interface LinkedCadView {
  readonly visible: boolean;
  readonly label: string;
  readonly text: string;
  readonly buttons: readonly { readonly label: string; readonly op: string; readonly args: { readonly id: string }; readonly closed?: boolean }[];
}

/** `panel("history")`. */
export interface HistoryView {
  readonly visible: boolean;
  readonly title: string;
  readonly lines: readonly string[];
}

export interface ServiceCadFieldView {
  readonly id: string;
  readonly label: string;
  readonly kind: 'select' | 'boolean' | 'text' | string;
  readonly value: string | boolean;
  readonly options?: readonly OptionView[];
}

/** `panel("serviceCad")`. */
export interface ServiceCadView {
  readonly title: string;
  readonly message: string;
  readonly incidentId?: string;
  readonly sections: readonly { readonly title: string; readonly fields: readonly ServiceCadFieldView[] }[];
}

/** `panel("timeline")`. */
export interface TimelineView {
  readonly visible: boolean;
  readonly title: string;
  /** "PROCEDURAL" for an incident of the living world, else empty. */
  readonly badge: string;
  /** The caller personality's label and flags. */
  readonly chips: readonly string[];
  readonly entries: readonly { readonly time: string; readonly text: string; readonly kind: string }[];
  readonly empty: string;
}

/** `panel("network")`. */
export interface NetworkView {
  readonly routingButton: { readonly label: string; readonly active: boolean };
  readonly cards: readonly { readonly id?: string; readonly name: string; readonly status: string; readonly style: string; readonly text: string }[];
}

/** `panel("engineStatus")`. */
export interface EngineStatusView {
  readonly line1: string;
  readonly line2: string;
  readonly denied: boolean;
}
