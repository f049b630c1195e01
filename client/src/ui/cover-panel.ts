// AREA COVER rows and the RELOCATE / STANDBY dialog of one available unit.

import type { CoverView, StandbyView } from '../engine/views-workspace';
import { byId, element, setText, syncKeyedChildren } from './dom';
import { setOp } from './op-buttons';
import { token } from './resources-panel';

export function renderCover(view: CoverView): void {
  syncKeyedChildren(
    byId('coverList'),
    view.rows,
    (z) => z.zoneId,
    () => {
      const row = element('div', { className: 'cover-row' });
      const head = element('div', { className: 'card-head' });
      head.append(element('span', { className: 'cover-name' }), element('span', { className: 'status-pill' }));
      row.append(head, element('div', { className: 'cover-text' }));
      return row;
    },
    (row, z) => {
      row.dataset.level = token(z.level);
      setText(row.querySelector<HTMLElement>('.cover-name')!, z.name);
      setText(row.querySelector<HTMLElement>('.status-pill')!, z.level);
      setText(row.querySelector<HTMLElement>('.cover-text')!, z.text);
    },
  );
}

/**
 * Shows or hides the standby dialog. Returns true when it has just opened,
 * so the caller can move the keyboard focus into it.
 */
export function renderStandby(view: StandbyView): boolean {
  const modal = byId('standbyModal');
  const wasOpen = !modal.hidden;
  modal.hidden = !view.open;
  if (!view.open) return false;
  setText(byId('standbyTitle'), view.title);
  setText(byId('standbyUnitLine'), view.unitLine);
  const close = byId<HTMLButtonElement>('closeStandbyModal');
  setText(close, view.close);
  setOp(close, 'closeStandbyModal');
  syncKeyedChildren(
    byId('standbyPoints'),
    view.points,
    (p) => p.standbyId,
    () => {
      const button = element('button', { className: 'standby-point' });
      button.append(element('strong', { className: 'point-name' }), element('span', { className: 'point-estimate' }));
      return button;
    },
    (button, p) => {
      setText(button.querySelector<HTMLElement>('.point-name')!, p.name);
      setText(button.querySelector<HTMLElement>('.point-estimate')!, p.estimate);
      setOp(button, 'relocateUnit', { unitId: view.unitId, standbyId: p.standbyId });
    },
  );
  return !wasOpen;
}
