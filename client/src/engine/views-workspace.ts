// View models of the dispatch side of the workspace: resources, capability,
// destinations, hospitals, cover and the standby choice, radio traffic and
// the system-message drawer. Every text is shown as the engine wrote it.

import type { OptionView, ServiceName } from './views';

export interface UnitActionView {
  readonly label: string;
  /** Operation to run with the row's `unitId`. */
  readonly op: string;
}

/** One unit of `panel("resources")`. */
export interface ResourceRowView {
  readonly unitId: string;
  readonly callsign: string;
  readonly service: ServiceName | string;
  readonly status: string;
  readonly line: string;
  readonly crew: string;
  readonly breakDue: boolean;
  readonly shift: string;
  readonly dispatch: { readonly label: string; readonly enabled: boolean };
  readonly actions: readonly UnitActionView[];
  /** Against the selected incident's recommendation; null when it does not apply. */
  readonly capability: 'match' | 'poor' | null;
  readonly chips: readonly string[];
}

/** `panel("resources")`: DISPATCH sends the row's unit to `incidentId`. */
export interface ResourcesView {
  readonly incidentId: string | null;
  readonly rows: readonly ResourceRowView[];
}

/** `panel("capability")`: empty `label` and no chips without a selected incident. */
export interface CapabilityView {
  readonly label: string;
  readonly chips: readonly { readonly text: string; readonly state: 'available' | 'shortfall' | string }[];
}

/** `panel("destination")`: empty text without a selected incident. */
export interface DestinationView {
  readonly text: string;
}

export interface HospitalCardView {
  readonly hospitalId: string;
  readonly name: string;
  readonly status: string;
  readonly capabilities: string;
  readonly pressure: string;
}

/** `panel("hospitals")`. */
export interface HospitalsView {
  readonly cards: readonly HospitalCardView[];
}

export interface CoverRowView {
  readonly zoneId: string;
  readonly name: string;
  readonly level: string;
  readonly count: number;
  readonly text: string;
}

/** `panel("cover")`. */
export interface CoverView {
  readonly title: string;
  readonly rows: readonly CoverRowView[];
}

/** `panel("standby")`: the relocation choice of one available unit, while it is open. */
export type StandbyView =
  | { readonly open: false }
  | {
      readonly open: true;
      readonly title: string;
      readonly unitId: string;
      readonly unitLine: string;
      readonly points: readonly { readonly standbyId: string; readonly name: string; readonly estimate: string }[];
      readonly close: string;
    };

/** A button that runs `op` with `args` exactly as given. */
export interface OpButtonView {
  readonly label: string;
  readonly op: string;
  readonly args: Readonly<Record<string, unknown>>;
}

export interface RadioCardView {
  readonly id: number;
  readonly unread: boolean;
  readonly urgent: boolean;
  readonly missed: boolean;
  readonly head: string;
  readonly sender: string;
  readonly incidentId: string | null;
  readonly channel: string;
  readonly text: string;
  readonly buttons: readonly OpButtonView[];
}

/** `panel("radio")`: open messages of the filtered talkgroup, newest first. */
export interface RadioView {
  readonly title: string;
  readonly radioCount: number;
  readonly radioChannelFilter: {
    readonly value: string;
    readonly op: string;
    /** Name of the argument that carries the chosen value. */
    readonly arg: string;
    readonly options: readonly OptionView[];
  };
  readonly radioQueue: readonly RadioCardView[];
}

export interface AlertView {
  readonly id: number;
  readonly urgent: boolean;
  readonly missed: boolean;
  readonly heading: string;
  readonly message: string;
  readonly button: OpButtonView;
}

/** `panel("alerts")`: the newest open system messages. */
export interface AlertsView {
  readonly hasAlerts: boolean;
  readonly alertCount: number;
  readonly alertsList: readonly AlertView[];
}

export interface CustodyCardView {
  readonly id: string;
  readonly name: string;
  readonly short: string;
  readonly status: string;
  /** The status as a style token ("near-capacity"). */
  readonly statusStyle: string;
  readonly occupancy: string;
  readonly occupied: number;
  readonly capacity: number;
  readonly percent: number;
}

/** `panel("custody")`: one card per custody suite. */
export interface CustodyView {
  readonly title: string;
  readonly cards: readonly CustodyCardView[];
}

export interface CommandCardView {
  readonly masterId: string;
  readonly title: string;
  readonly incidents: string;
  readonly levels: readonly { readonly label: string; readonly state: string }[];
  /** Absent once strategic command is established. */
  readonly button: OpButtonView | null;
}

/** `panel("commandDrawer")`: the active major-incident command events. */
export interface CommandDrawerView {
  readonly visible: boolean;
  readonly commandList: readonly CommandCardView[];
}

/** `panel("majorIncident")`: the command strip of the selected incident. */
export interface MajorIncidentView {
  readonly visible: boolean;
  readonly major: boolean;
  readonly label?: string;
  readonly text?: string;
  readonly masterId?: string;
  readonly mark?: string;
}
