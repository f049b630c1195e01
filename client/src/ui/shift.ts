// The shift's life on the page: configure → (briefing, sign-on) → start →
// 250 ms steps → end. The engine owns the shift and says what the page must
// do through its effects: which screen to show, when the tick timer runs,
// which panels to repaint. This module asks the engine to act and carries out
// those effects.

import type { EngineEffect } from '../engine/engine';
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

/** Panels drawn from the "topbar" view model. */
const TOPBAR_PANELS = new Set(['topbar', 'clocks', 'all']);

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
    host.onEffects((effects) => this.apply(effects));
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

  private apply(effects: readonly EngineEffect[]): void {
    let repaintTopbar = false;
    for (const effect of effects) {
      switch (effect.kind) {
        case 'timer':
          if (effect.running === true) this.timer.start();
          else this.timer.stop();
          break;
        case 'screen':
          this.showEngineScreen(String(effect.name));
          break;
        case 'repaint':
          repaintTopbar ||= Array.isArray(effect.panels) && effect.panels.some((p) => TOPBAR_PANELS.has(String(p)));
          break;
      }
    }
    if (repaintTopbar) renderTopbar(this.host.panel<TopbarView>('topbar'));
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
