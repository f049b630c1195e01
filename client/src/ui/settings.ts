// The settings page and the page's presentation marks. The engine owns the
// settings record: this module draws its view, sends SAVE SETTINGS with what
// the controls show, and puts the engine's presentation marks on the body.

import type { EngineEffect } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import type { SettingsControlView, SettingsView } from '../engine/views-shell';
import { reportError } from './banners';
import { byId, element } from './dom';

/** Body classes that come from the settings; everything else on the body is left alone. */
const PRESENTATION_MARK = /^(high-contrast|reduced-motion|ui-\d+|workspace-[a-z]+)$/;

/** Clears every presentation mark and sets the given ones. */
export function applyPresentationMarks(body: HTMLElement, marks: readonly string[]): void {
  for (const name of [...body.classList]) {
    if (PRESENTATION_MARK.test(name)) body.classList.remove(name);
  }
  for (const mark of marks) {
    if (PRESENTATION_MARK.test(mark)) body.classList.add(mark);
  }
}

function optionValue(value: string | boolean): string {
  return String(value);
}

function renderControl(control: SettingsControlView): HTMLElement[] {
  if (control.kind === 'checkbox') {
    const label = element('label', { className: 'check-setting' });
    const box = element('input');
    box.type = 'checkbox';
    box.id = control.id;
    box.dataset.arg = control.arg;
    box.checked = control.value === true;
    label.append(box, document.createTextNode(` ${control.label}`));
    return [element('span', { className: 'form-label' }), label];
  }
  const label = element('label', { text: control.label });
  label.htmlFor = control.id;
  const select = element('select');
  select.id = control.id;
  select.dataset.arg = control.arg;
  select.dataset.kind = typeof control.value === 'boolean' ? 'boolean' : 'text';
  for (const option of control.options ?? []) {
    const node = element('option', { text: option.label });
    node.value = optionValue(option.value);
    select.append(node);
  }
  select.value = optionValue(control.value);
  return [label, select];
}

/** Reads the page's controls into saveGlobalSettings arguments. */
export function readSettingsControls(container: HTMLElement): Record<string, string | boolean> {
  const args: Record<string, string | boolean> = {};
  for (const control of container.querySelectorAll<HTMLInputElement | HTMLSelectElement>('[data-arg]')) {
    const arg = control.dataset.arg!;
    if (control instanceof HTMLInputElement) args[arg] = control.checked;
    else args[arg] = control.dataset.kind === 'boolean' ? control.value === 'true' : control.value;
  }
  return args;
}

/** A little after the engine's longest interface delay on the menu (900 ms). */
const PUMP_AFTER_MS = 950;

export class SettingsPage {
  private pumpTimer_: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly host: EngineHost) {
    host.onEffects((effects) => this.apply(effects));
  }

  wire(): void {
    byId('saveSettingsBtn').addEventListener('click', () => this.save());
  }

  /** Fills the controls from the stored settings. */
  render(): void {
    const view = this.host.panel<SettingsView>('settings');
    const container = byId('settingsControls');
    container.replaceChildren(...view.controls.flatMap(renderControl));
  }

  save(): void {
    try {
      this.host.run('saveGlobalSettings', readSettingsControls(byId('settingsControls')));
    } catch (err) {
      reportError(err);
    }
  }

  private pumpLater(): void {
    if (this.pumpTimer_ !== null) clearTimeout(this.pumpTimer_);
    this.pumpTimer_ = setTimeout(() => {
      this.pumpTimer_ = null;
      try {
        this.host.run('pump');
      } catch (err) {
        reportError(err);
      }
    }, PUMP_AFTER_MS);
  }

  private apply(effects: readonly EngineEffect[]): void {
    let repaint = false;
    for (const effect of effects) {
      if (effect.kind === 'presentation' && Array.isArray(effect.marks)) {
        applyPresentationMarks(document.body, effect.marks.map(String));
      } else if ((effect.kind === 'buttonLabel' || effect.kind === 'status') && typeof effect.id === 'string' && typeof effect.text === 'string') {
        const node = document.getElementById(effect.id);
        if (node) node.textContent = effect.text;
        // "SETTINGS SAVED" turns back after a real-time delay of the engine's,
        // which the shift's tick would fire; on the menu no tick runs.
        if (effect.kind === 'buttonLabel') this.pumpLater();
      } else if (effect.kind === 'repaint' && Array.isArray(effect.panels)) {
        repaint ||= effect.panels.includes('settings');
      }
    }
    if (repaint) this.render();
  }
}
