// The recovery prompt: offered over the menu at start-up when an interrupted
// shift was autosaved. The engine decides what is offered and what the
// prompt reads; RECOVER SHIFT and DISCARD are its operations.

import { repaints, type EngineEffect } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import type { RecoveryPromptView } from '../engine/views-shell';
import { reportError } from './banners';
import { byId, setText } from './dom';

export class RecoveryPrompt {
  constructor(private readonly host: EngineHost) {
    host.onEffects((effects) => this.apply(effects));
  }

  wire(): void {
    byId('recoverShiftBtn').addEventListener('click', () => this.act('recoverActiveShift'));
    byId('discardRecoveryBtn').addEventListener('click', () => this.act('discardRecovery'));
  }

  /** The start-up check: deletes a stale or unreadable autosave, else offers it. */
  check(): void {
    this.host.run('checkRecovery');
    this.render();
  }

  render(): void {
    const view = this.host.panel<RecoveryPromptView>('recoveryPrompt');
    const prompt = byId('recoveryPrompt');
    if (view.visible) {
      setText(byId('recoveryTitle'), view.title ?? '');
      setText(byId('recoveryText'), view.text ?? '');
    }
    const opening = prompt.hidden && view.visible;
    prompt.hidden = !view.visible;
    if (opening) byId('recoverShiftBtn').focus();
  }

  private act(op: string): void {
    try {
      this.host.run(op);
    } catch (err) {
      reportError(err);
    }
    this.render();
  }

  private apply(effects: readonly EngineEffect[]): void {
    if (repaints(effects, ['recoveryPrompt']) && this.host.loaded) this.render();
  }
}
