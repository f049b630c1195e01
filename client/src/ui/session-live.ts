// The in-shift SESSION window (sessionLiveModal): the running session's
// stations, with live changes applied through the engine's local session
// authority. Opened by the top bar's SESSION button, closed by its "×".

import { isEngineError, repaints } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import type { LiveSessionView } from '../engine/views-training';
import { reportError, showBanner } from './banners';
import { byId, element, setText, syncOptions } from './dom';
import { drawStationEditor, readStationEditor } from './session-editor';

const SUMMARY: ReadonlyArray<readonly [keyof NonNullable<LiveSessionView['summary']>, string]> = [
  ['services', 'SERVICES'],
  ['roles', 'ROLES'],
  ['geography', 'GEOGRAPHY'],
  ['resourceIds', 'RESOURCES'],
  ['talkgroups', 'TALKGROUPS'],
  ['visibility', 'VISIBILITY'],
];

export class SessionLiveWindow {
  constructor(private readonly host: EngineHost) {
    host.onEffects((effects) => {
      if (this.modal().hidden) return;
      if (repaints(effects, ['liveSession'])) this.render();
    });
  }

  wire(): void {
    // The top bar's button may not be on every build of the page.
    document.getElementById('sessionLiveBtn')?.addEventListener('click', () => this.guard(() => this.open()));
    byId('sessionLiveCloseBtn').addEventListener('click', () => this.close());
    byId('liveStationSelect').addEventListener('change', (event) => {
      const stationId = (event.target as HTMLSelectElement).value;
      this.guard(() => this.host.run('selectLiveStation', { stationId }));
    });
    byId('liveApplyBtn').addEventListener('click', () =>
      this.guard(() => {
        const stationId = byId<HTMLSelectElement>('liveStationSelect').value;
        this.host.run('updateStation', { stationId, ...readStationEditor(byId('liveStationEditor')) });
      }),
    );
    byId('liveSaveTemplateBtn').addEventListener('click', () => this.guard(() => this.host.run('saveLiveTemplate')));
  }

  open(): void {
    this.render();
    this.modal().hidden = false;
  }

  close(): void {
    this.modal().hidden = true;
  }

  render(): void {
    const view = this.host.panel<LiveSessionView>('liveSession');
    const message = byId('sessionLiveMessage');
    const body = byId('sessionLiveBody');
    message.hidden = view.available;
    body.hidden = !view.available;
    setText(message, view.message ?? '');
    if (!view.available) return;

    byId('sessionLiveTiles').replaceChildren(
      ...(view.tiles ?? []).map((tile) => {
        const node = element('div', { className: 'live-tile' });
        node.append(element('span', { className: 'live-tile-label', text: tile.label }), element('strong', { text: tile.value }));
        return node;
      }),
    );
    const stations = byId<HTMLSelectElement>('liveStationSelect');
    syncOptions(stations, (view.stations ?? []).map((s) => ({ value: s.id, label: s.name })));
    stations.value = view.managedStationId ?? '';
    syncOptions(byId<HTMLSelectElement>('livePlayerSelect'), view.players ?? []);

    const summary = byId('liveStationSummary');
    summary.replaceChildren(
      ...SUMMARY.flatMap(([field, label]) => [
        element('dt', { text: label }),
        element('dd', { text: view.summary?.[field] ?? '' }),
      ]),
    );
    byId<HTMLButtonElement>('liveApplyBtn').disabled = view.running !== true;
    byId<HTMLButtonElement>('liveSaveTemplateBtn').disabled = view.running !== true;
    if (view.editor) drawStationEditor(byId('liveStationEditor'), view.editor, { visibilityMode: view.visibilityChoices ?? [] });
  }

  private modal(): HTMLElement {
    return byId('sessionLiveModal');
  }

  private guard(action: () => void): void {
    try {
      action();
    } catch (err) {
      if (isEngineError(err) && err.kind === 'refused') {
        if (!err.silent) showBanner(err.message);
      } else {
        reportError(err);
      }
    }
  }
}
