// The shift's life on the page: configure → (briefing, sign-on) → start →
// 250 ms steps → end. The engine owns the shift and says what the page must
// do through its effects: which screen to show, when the tick timer runs;
// each step hands over the top bar's view model when it changed. This
// module asks the engine to act and carries out those effects.

import type { EngineEffect, PanelViews } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import { ShiftTimer } from '../engine/shift-timer';
import type { Speed, TopbarView } from '../engine/views';
import { hideBanner, reportError } from './banners';
import { byId } from './dom';
import { showMenuPage, showScreen } from './screens';
import { renderTopbar, wireSpeedControls } from './topbar';

/** Engine screen names → screen element ids. */
const SCREENS: Readonly<Record<string, string>> = {
  game: 'gameScreen',
  report: 'reportScreen',
};

/** Runs a player action; a refusal or fault goes to the error banner. */
function guarded(action: () => void): () => void {
  return () => {
    try {
      action();
    } catch (err) {
      reportError(err);
    }
  };
}

export class ShiftController {
  readonly timer: ShiftTimer;

  constructor(private readonly host: EngineHost) {
    this.timer = new ShiftTimer(() => this.host.run('gameTick'), reportError);
    host.watch(['topbar']);
    host.onEffects((effects, views) => this.apply(effects, views));
  }

  wire(): void {
    byId('endShiftBtn').addEventListener('click', guarded(() => this.endShift()));
    wireSpeedControls((speed) => guarded(() => this.setSpeed(speed))());
  }

  startShift(): void {
    hideBanner();
    this.host.run('startShift');
  }

  setSpeed(speed: Speed): void {
    this.host.run('setSpeed', { speed });
  }

  endShift(): void {
    this.host.run('finishShift');
  }

  private apply(effects: readonly EngineEffect[], views: PanelViews): void {
    for (const effect of effects) {
      switch (effect.kind) {
        case 'timer':
          if (effect.running === true) this.timer.start();
          else this.timer.stop();
          break;
        case 'screen':
          this.showEngineScreen(String(effect.name));
          break;
      }
    }
    if (views.topbar) renderTopbar(views.topbar as TopbarView);
  }

  private showEngineScreen(name: string): void {
    const id = SCREENS[name];
    if (id && document.getElementById(id)) {
      showScreen(id);
      return;
    }
    // Screens this page does not have yet (the end-of-shift report) lead back to the menu.
    showScreen('mainMenu');
    showMenuPage('homePage');
  }
}
