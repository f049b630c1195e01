// The engine's view models of the creator page and the community library
// (panel("creator"), panel("creatorCommunity")).

import type { ChoiceView } from '../engine/views-training';

export interface CreatorRowView {
  readonly title: string;
  readonly subtitle: string;
}

export interface CreatorHeaderView {
  readonly name: string;
  readonly author: string;
  readonly description: string;
  readonly mapMode: string;
  readonly centreLat: string;
  readonly centreLon: string;
  readonly zoom: string;
}

export type CreatorListName = 'services' | 'priorities' | 'stations' | 'hospitals' | 'resources' | 'incidents' | 'triggers';

export interface CreatorView {
  readonly projectId: string;
  readonly header: CreatorHeaderView;
  readonly choices: {
    readonly mapMode: readonly ChoiceView[];
    readonly baseService: readonly ChoiceView[];
    readonly service: readonly ChoiceView[];
    readonly priority: readonly ChoiceView[];
    readonly homeStation: readonly ChoiceView[];
    readonly incidentTemplate: readonly ChoiceView[];
    readonly condition: readonly ChoiceView[];
    readonly action: readonly ChoiceView[];
  };
  readonly lists: Readonly<Record<CreatorListName, readonly CreatorRowView[]>>;
  readonly emptyList: CreatorRowView;
  readonly preview: {
    readonly caption: string;
    readonly showImage: boolean;
    readonly hasImage: boolean;
    /** Changes when the image does; the image itself is read from the state. */
    readonly imageKey: string;
    readonly imagePointer: string;
  };
  readonly validation: {
    readonly valid: boolean;
    readonly heading: string;
    readonly lines: readonly { readonly kind: 'error' | 'warning' | 'ready'; readonly text: string }[];
  };
  /** `unreadable`: the stored record could not be read; it can only be deleted. */
  readonly projects: readonly (CreatorRowView & { readonly id: string; readonly unreadable?: boolean })[];
  readonly emptyProjects: CreatorRowView;
}

export interface CommunityView {
  readonly items: readonly {
    readonly communityId: string;
    readonly name: string;
    readonly author: string;
    readonly description: string;
    readonly counts: readonly string[];
    /** The stored record could not be read: nothing to install or play. */
    readonly unreadable?: boolean;
  }[];
  readonly empty: CreatorRowView;
}

/** What creatorPlay answers: the briefing's own title and text. */
export interface CreatorPlayResult {
  readonly briefingTitle: string;
  readonly briefingText: string;
}
