// Story mode and the way into and out of every shift: the slot list, the new
// career form, the scenario cards and the custom session lead to the briefing,
// the briefing to the workstation sign-on, sign-on to the shift; the report
// leads back to the menu or, in a career, to the next chapter's briefing.
// The engine owns every rule and text; this module asks it and draws.

import type { EngineEffect, PanelViews } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import type { StaffingPreviewView } from '../engine/views-staff';
import type { BriefingView, ReportView, ScenariosView, SignOnView, StorySlotsView } from '../engine/views-story';
import { hideBanner, reportError } from './banners';
import { renderBriefing, type StaffingControls } from './briefing';
import { readCustomSessionForm } from './custom-session';
import { byId } from './dom';
import { renderReport } from './report';
import { renderScenarioCards } from './scenarios';
import { showMenuPage, showScreen } from './screens';
import { readSignOnForm, renderPermissions, renderSignOn } from './signon';
import { prefillNewStory, readNewStoryForm, renderSaveSlots } from './story-slots';

function guarded(action: () => void): () => void {
  return () => {
    try {
      action();
    } catch (err) {
      reportError(err);
    }
  };
}

/** What story mode asks of the account layer. */
export interface StoryAccount {
  /** Puts the account's name and callsign into the sign-on form. */
  applyIdentityDefaults(): void;
  /** A story slot was saved: its cloud copy follows. */
  storySaved(slot: number): void;
}

export class StoryFlow {
  constructor(
    private readonly host: EngineHost,
    private readonly account?: StoryAccount,
    private readonly staffing: Pick<StaffingControls, 'openProfile' | 'profileLabel'> = {
      openProfile: () => {},
      profileLabel: 'PROFILE',
    },
  ) {}

  wire(): void {
    this.host.watch(['storySlots', 'report']);
    this.host.onEffects((effects, views) => this.apply(effects, views));
    const on = (id: string, action: () => void) => byId(id).addEventListener('click', guarded(action));
    on('startCustomBtn', () => this.prepare(readCustomSessionForm()));
    on('createStoryBtn', () => {
      this.host.run('createStory', readNewStoryForm());
      this.openBriefing();
    });
    on('briefBackBtn', () => this.backToMenu());
    on('beginShiftBtn', () => this.openSignOn());
    on('loginBackBtn', () => showScreen('preShiftScreen'));
    on('loginStartBtn', () => {
      hideBanner();
      this.host.run('signOnAndStartShift', readSignOnForm());
    });
    byId('loginDeskName').addEventListener(
      'change',
      guarded(() => renderPermissions(this.host.panel<SignOnView>('signOn'))),
    );
    on('reportMenuBtn', () => this.backToMenu());
    on('nextChapterBtn', () => {
      this.host.run('nextChapter');
      this.openBriefing();
    });
  }

  /** Once the engine is loaded and the stored records are migrated: the slot list, the forms, the cards. */
  start(): void {
    guarded(() => {
      byId<HTMLButtonElement>('createStoryBtn').disabled = false;
      prefillNewStory(this.slots());
      this.renderSlots();
      renderScenarioCards(this.host.panel<ScenariosView>('scenarios'), (key) =>
        guarded(() => this.prepare({ scenario: key }))(),
      );
    })();
  }

  /** Redraws the slot list (the account layer calls this after sign-in and cloud copies). */
  redrawSlots(): void {
    if (this.host.loaded) guarded(() => this.renderSlots())();
  }

  private slots(): StorySlotsView {
    return this.host.panel<StorySlotsView>('storySlots');
  }

  private renderSlots(view: StorySlotsView = this.slots()): void {
    renderSaveSlots(view, {
      load: (slot) =>
        guarded(() => {
          const result = this.host.run<{ loaded: boolean }>('loadStory', { slot });
          if (result.loaded) this.openBriefing();
        })(),
      create: (slot) => {
        byId<HTMLSelectElement>('storySlot').value = String(slot);
        showMenuPage('storyPage');
      },
    });
  }

  /** Custom session (the form) or a scenario card (its key). */
  private prepare(args: object): void {
    this.host.run('prepareCustom', args);
    this.openBriefing();
  }

  /** The pre-shift briefing; `overrides` lets a creator project show its own title and text. */
  openBriefing(overrides: Partial<BriefingView> = {}): void {
    // Each briefing draws this shift's colleagues anew.
    this.host.run('preparePreShift');
    renderBriefing({ ...this.host.panel<BriefingView>('briefing'), ...overrides }, {
      ...this.staffing,
      run: (op: string, args: object) => this.host.run(op, args),
      preview: () => this.host.panel<StaffingPreviewView>('staffingPreview'),
    });
    showScreen('preShiftScreen');
  }

  private openSignOn(): void {
    showScreen('workstationLoginScreen');
    renderSignOn(this.host.panel<SignOnView>('signOn'));
    this.account?.applyIdentityDefaults();
  }

  private backToMenu(): void {
    showScreen('mainMenu');
    showMenuPage('homePage');
    this.renderSlots();
  }

  private apply(effects: readonly EngineEffect[], views: PanelViews): void {
    if (!this.host.loaded) return;
    for (const effect of effects) {
      if (effect.kind === 'storySaved' && typeof effect.slot === 'number') this.account?.storySaved(effect.slot);
    }
    const slots = views.storySlots as StorySlotsView | undefined;
    if (slots && document.getElementById('saveSlotList')) this.renderSlots(slots);
    const toReport = effects.some((e) => e.kind === 'screen' && e.name === 'report');
    const report = views.report as ReportView | undefined;
    if (report || toReport) renderReport(report ?? this.host.panel<ReportView>('report'));
  }
}
