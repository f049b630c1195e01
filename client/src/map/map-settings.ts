// The settings page's LIVE MAP AND GEO SERVICES section: the style and
// service addresses from the engine's "mapSettings" view, saved with
// SAVE MAP SETTINGS (saveMapSettings). The live map takes the saved values
// from the operation's "mapSettings" effect.

import { isEngineError, type EngineEffect } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import { reportError, showBanner } from '../ui/banners';
import { byId, element, setText } from '../ui/dom';

interface ControlView {
  readonly id: string;
  readonly label: string;
  readonly kind: 'text' | 'select';
  readonly arg: string;
  readonly value: string;
  readonly placeholder?: string;
  readonly options?: readonly { readonly value: string; readonly label: string }[];
}

interface MapSettingsView {
  readonly title: string;
  readonly controls: readonly ControlView[];
  readonly saveButton: { readonly label: string };
}

function renderControl(control: ControlView): HTMLElement[] {
  const label = element('label', { text: control.label });
  label.htmlFor = control.id;
  if (control.kind === 'select') {
    const select = element('select');
    select.id = control.id;
    select.dataset.arg = control.arg;
    for (const option of control.options ?? []) {
      const node = element('option', { text: option.label });
      node.value = option.value;
      select.append(node);
    }
    select.value = control.value;
    return [label, select];
  }
  const input = element('input');
  input.type = 'text';
  input.id = control.id;
  input.dataset.arg = control.arg;
  input.spellcheck = false;
  input.autocomplete = 'off';
  input.placeholder = control.placeholder ?? '';
  input.value = control.value;
  return [label, input];
}

export class MapSettingsSection {
  constructor(private readonly host: EngineHost) {
    host.onEffects((effects) => this.apply(effects));
  }

  wire(): void {
    byId('saveMapSettingsBtn').addEventListener('click', () => this.save());
    // Drawn whenever the settings page opens.
    for (const button of document.querySelectorAll<HTMLElement>('[data-page="settingsPage"]')) {
      button.addEventListener('click', () => this.render());
    }
  }

  render(): void {
    if (!this.host.loaded) return;
    try {
      const view = this.host.panel<MapSettingsView>('mapSettings');
      setText(byId('mapSettingsTitle'), view.title);
      setText(byId('saveMapSettingsBtn'), view.saveButton.label);
      byId('mapSettingsControls').replaceChildren(...view.controls.flatMap(renderControl));
    } catch (err) {
      reportError(err);
    }
  }

  save(): void {
    const args: Record<string, string> = {};
    for (const control of byId('mapSettingsControls').querySelectorAll<HTMLInputElement | HTMLSelectElement>('[data-arg]')) {
      args[control.dataset.arg!] = control.value.trim();
    }
    try {
      this.host.run('saveMapSettings', args);
    } catch (err) {
      if (isEngineError(err) && err.kind === 'refused') showBanner(err.message);
      else reportError(err);
    }
  }

  private apply(effects: readonly EngineEffect[]): void {
    if (effects.some((e) => e.kind === 'repaint' && Array.isArray(e.panels) && e.panels.includes('mapSettings'))) this.render();
  }
}
