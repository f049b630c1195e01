// View models of the training shift and the session planner.

/** `panel("tutorial")`: the tutorial card of the guided training shift. */
export interface TutorialView {
  readonly visible: boolean;
  readonly step: number;
  readonly label: string;
  readonly title: string;
  readonly text: string;
  readonly skipLabel: string;
  readonly nextLabel: string;
}

/** `startTraining`'s result: the briefing shows these in place of its own. */
export interface StartTrainingResult {
  readonly mode: string;
  readonly gameMode: string;
  readonly briefingTitle: string;
  readonly briefingText: string;
}

/** A choice of a select: the value sent back and the text shown. */
export interface ChoiceView {
  readonly value: string;
  readonly label: string;
}

/** A check box of a station editor. */
export interface CheckView extends ChoiceView {
  readonly checked: boolean;
}

/** The station fields both the planner and the live window edit. */
export interface StationEditorView {
  readonly id: string;
  readonly name: string;
  readonly occupantType: string;
  readonly visibilityMode: string;
  readonly services: readonly CheckView[];
  readonly roles: readonly CheckView[];
  readonly geography: string;
  readonly resourceIds: string;
  readonly talkgroups: string;
  readonly permissions: readonly CheckView[];
}

/** `panel("sessionPlanner")`: the SESSION CONTROL page. */
export interface SessionPlannerView {
  readonly name: string;
  readonly hostName: string;
  readonly disconnectPolicy: string;
  readonly serviceInformation: string;
  readonly stationAssignmentMode: string;
  readonly gateway: string;
  readonly choices: {
    readonly disconnectPolicy: readonly ChoiceView[];
    readonly serviceInformation: readonly ChoiceView[];
    readonly stationAssignmentMode: readonly ChoiceView[];
    readonly gateway: readonly ChoiceView[];
    readonly visibilityMode: readonly ChoiceView[];
    readonly occupantType: readonly ChoiceView[];
  };
  readonly stations: readonly {
    readonly id: string;
    readonly name: string;
    readonly detail: string;
    readonly services: string;
    readonly roles: string;
    readonly gateway: boolean;
    readonly selected: boolean;
  }[];
  readonly selectedStationId: string | null;
  readonly editor: StationEditorView | null;
  readonly emptyText?: string;
}

/** `panel("liveSession")`: the in-shift SESSION window. */
export interface LiveSessionView {
  readonly available: boolean;
  readonly message?: string;
  readonly running?: boolean;
  readonly tiles?: readonly { readonly label: string; readonly value: string }[];
  readonly stations?: readonly { readonly id: string; readonly name: string; readonly selected: boolean }[];
  readonly managedStationId?: string;
  readonly players?: readonly ChoiceView[];
  readonly summary?: {
    readonly services: string;
    readonly roles: string;
    readonly geography: string;
    readonly resourceIds: string;
    readonly talkgroups: string;
    readonly visibility: string;
  };
  readonly visibilityChoices?: readonly ChoiceView[];
  readonly editor?: StationEditorView;
}
