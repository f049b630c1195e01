// The TRAINING CENTRE page and the tutorial card. The engine decides which
// step the card shows and when it moves on; this module draws the card from
// the "tutorial" view model whenever an operation hands it over and turns its
// two buttons into operations.

import type { EngineHost } from '../engine/runtime';
import type { TutorialView } from '../engine/views-training';
import { reportError } from './banners';
import { byId, setText } from './dom';
import type { ShiftController } from './shift';

export class Training {
  constructor(
    private readonly host: EngineHost,
    private readonly shift: ShiftController,
  ) {
    host.watch(['tutorial']);
    host.onEffects((_effects, views) => {
      if (views.tutorial) this.render(views.tutorial as TutorialView);
    });
  }

  wire(): void {
    const start = byId<HTMLButtonElement>('startTrainingBtn');
    start.addEventListener('click', () => this.guard(() => this.start()));
    byId('tutorialNextBtn').addEventListener('click', () => this.guard(() => this.host.run('tutorialNext')));
    byId('tutorialSkipBtn').addEventListener('click', () => this.guard(() => this.host.run('endTraining')));
    this.host.ready.then(
      () => {
        start.disabled = false;
      },
      () => undefined, // the page's loader reports the failure
    );
  }

  /** Configures the training shift and starts it. The briefing and sign-on screens will sit between these two steps. */
  start(): void {
    this.host.run('startTraining');
    this.shift.startShift();
  }

  render(view: TutorialView = this.host.panel<TutorialView>('tutorial')): void {
    const card = byId('tutorialOverlay');
    card.hidden = !view.visible;
    if (!view.visible) return;
    setText(byId('tutorialStepLabel'), view.label);
    setText(byId('tutorialTitle'), view.title);
    setText(byId('tutorialText'), view.text);
    setText(byId('tutorialSkipBtn'), view.skipLabel);
    setText(byId('tutorialNextBtn'), view.nextLabel);
  }

  private guard(action: () => void): void {
    try {
      action();
    } catch (err) {
      reportError(err);
    }
  }
}
