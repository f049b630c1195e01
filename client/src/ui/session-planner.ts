// The SESSION CONTROL page: the station planner over the session template
// that the engine keeps in memory (and writes to the store on save, reset and
// the recommended room). Every button runs one engine operation; the page is
// drawn from panel("sessionPlanner").

import type { EngineHost } from '../engine/runtime';
import type { SessionPlannerView } from '../engine/views-training';
import { isEngineError, repaints } from '../engine/engine';
import { reportError, showBanner } from './banners';
import { byId, element, setText, syncKeyedChildren, syncOptions } from './dom';
import { drawStationEditor, readStationEditor } from './session-editor';

/** The template's own settings: field of the view → control id. */
const SETTINGS = [
  ['name', 'sessionNameInput'],
  ['hostName', 'sessionHostInput'],
  ['disconnectPolicy', 'sessionDisconnectPolicy'],
  ['serviceInformation', 'sessionServiceInfo'],
  ['stationAssignmentMode', 'sessionAssignmentMode'],
  ['gateway', 'sessionGatewayMode'],
] as const;

export class SessionPlanner {
  constructor(private readonly host: EngineHost) {
    host.onEffects((effects) => {
      if (repaints(effects, ['sessionPlanner']) && this.host.loaded) this.render(false);
    });
  }

  wire(): void {
    const on = (id: string, action: () => void) => byId(id).addEventListener('click', () => this.guard(action));
    on('createStationBtn', () => this.host.run('createSessionStation'));
    on('applyStationBtn', () => this.host.run('applySessionStation', readStationEditor(byId('sessionStationEditor'))));
    on('deleteStationBtn', () => this.host.run('deleteSessionStation'));
    on('saveSessionTemplateBtn', () => this.save());
    on('resetSessionTemplateBtn', () => this.afterTemplateChange(() => this.host.run('resetSessionTemplate')));
    on('loadRecommendedSessionBtn', () => this.afterTemplateChange(() => this.host.run('loadRecommendedControlRoom')));
    byId('sessionStationList').addEventListener('click', (event) => {
      const card = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-station-id]') : null;
      if (card?.dataset.stationId) this.guard(() => this.host.run('selectSessionStation', { stationId: card.dataset.stationId }));
    });
    // Opening the page draws it afresh, settings included.
    document.addEventListener('click', (event) => {
      const nav = event.target instanceof Element ? event.target.closest('[data-page="sessionControlPage"]') : null;
      if (nav && this.host.loaded) this.guard(() => this.render(true));
    });
    this.host.ready.then(
      () => this.guard(() => this.render(true)),
      () => undefined, // the page's loader reports the failure
    );
  }

  /** Draws the page; `settings` also refills the template's own fields (kept while the player edits stations). */
  render(settings: boolean): void {
    const view = this.host.panel<SessionPlannerView>('sessionPlanner');
    const choices = view.choices;
    syncOptions(byId<HTMLSelectElement>('sessionDisconnectPolicy'), choices.disconnectPolicy);
    syncOptions(byId<HTMLSelectElement>('sessionServiceInfo'), choices.serviceInformation);
    syncOptions(byId<HTMLSelectElement>('sessionAssignmentMode'), choices.stationAssignmentMode);
    syncOptions(byId<HTMLSelectElement>('sessionGatewayMode'), choices.gateway);
    if (settings) {
      for (const [field, id] of SETTINGS) byId<HTMLInputElement | HTMLSelectElement>(id).value = view[field];
    }

    syncKeyedChildren(
      byId('sessionStationList'),
      view.stations,
      (s) => s.id,
      () => {
        const card = element('button', { className: 'station-card' });
        card.type = 'button';
        card.append(
          element('span', { className: 'station-name' }),
          element('span', { className: 'station-detail' }),
          element('span', { className: 'station-scope' }),
        );
        return card;
      },
      (card, s) => {
        card.dataset.stationId = s.id;
        card.classList.toggle('selected', s.selected);
        card.classList.toggle('gateway', s.gateway);
        card.setAttribute('aria-pressed', String(s.selected));
        const [name, detail, scope] = card.children as unknown as HTMLElement[];
        setText(name!, s.name);
        setText(detail!, s.detail);
        setText(scope!, `${s.services} • ${s.roles}`);
      },
    );

    const editor = byId('sessionStationEditor');
    const empty = byId('sessionStationEmpty');
    empty.hidden = view.editor !== null;
    setText(empty, view.emptyText ?? '');
    editor.hidden = view.editor === null;
    byId<HTMLButtonElement>('applyStationBtn').disabled = view.editor === null;
    byId<HTMLButtonElement>('deleteStationBtn').disabled = view.editor === null;
    if (view.editor) {
      drawStationEditor(editor, view.editor, { visibilityMode: choices.visibilityMode, occupantType: choices.occupantType });
    }
  }

  private save(): void {
    const args: Record<string, string> = {};
    for (const [field, id] of SETTINGS) args[field] = byId<HTMLInputElement | HTMLSelectElement>(id).value;
    const result = this.host.run<{ status: string }>('saveSessionTemplate', args);
    setText(byId('sessionTemplateStatus'), result.status);
    this.render(true);
  }

  private afterTemplateChange(action: () => void): void {
    action();
    setText(byId('sessionTemplateStatus'), '');
    this.render(true);
  }

  private guard(action: () => void): void {
    try {
      action();
    } catch (err) {
      // A refusal is the player's to read; anything else is a fault.
      if (isEngineError(err) && err.kind === 'refused') {
        if (!err.silent) showBanner(err.message);
      } else {
        reportError(err);
      }
    }
  }
}
