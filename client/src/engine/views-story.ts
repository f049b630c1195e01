// View models of the story slots, scenario cards, briefing, sign-on and report.

export type SlotKind = 'empty' | 'filled' | 'damaged';

export interface StorySlotView {
  readonly slot: number;
  readonly kind: SlotKind;
  readonly heading: string;
  readonly line: string;
}

export interface StorySlotsView {
  readonly slots: readonly StorySlotView[];
  readonly continueEnabled: boolean;
  readonly newStory: {
    readonly name: string;
    readonly callsign: string;
    readonly difficulty: string;
    readonly chapterTitle: string;
    readonly chapterText: string;
  };
}

export interface ScenarioCardView {
  readonly key: string;
  readonly title: string;
  readonly line: string;
}

export interface ScenariosView {
  readonly cards: readonly ScenarioCardView[];
}

export interface RosterEntryView {
  readonly id: string;
  readonly title: string;
  readonly crew: string;
  readonly hours: string;
}

export interface BriefingView {
  readonly title: string;
  readonly subtitle: string;
  readonly dispatcher: readonly string[];
  readonly shift: readonly string[];
  readonly pathway: readonly string[];
  readonly roster: readonly RosterEntryView[];
  readonly briefingText: string;
}

export interface SignOnView {
  readonly operatorName: string;
  readonly callsign: string;
  readonly stationId: string;
  readonly deskName: string;
  readonly desks: readonly string[];
  readonly deskLocked: boolean;
  readonly deskNotice: { readonly visible: boolean; readonly heading: string; readonly text: string };
  readonly permissions: readonly string[];
}

export interface ReportCardView {
  readonly label: string;
  readonly value: string;
}

export interface ReportView {
  readonly visible: boolean;
  readonly title?: string;
  readonly cards?: readonly ReportCardView[];
  readonly staffCards?: readonly ReportCardView[];
  readonly outcome?: string;
  readonly nextChapter?: boolean;
}

export interface SignOnArgs {
  readonly operatorName: string;
  readonly callsign: string;
  readonly stationId: string;
  readonly deskName: string;
}
