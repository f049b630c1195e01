// HOSPITAL NETWORK: one card per hospital, coloured by its status.

import type { HospitalsView } from '../engine/views-workspace';
import { byId, drawnFrom, element, setText, syncKeyedChildren } from './dom';
import { token } from './resources-panel';

export function renderHospitals(view: HospitalsView): void {
  syncKeyedChildren(
    byId('hospitalList'),
    view.cards,
    (h) => h.hospitalId,
    () => {
      const card = element('div', { className: 'hospital-card' });
      const head = element('div', { className: 'card-head' });
      head.append(element('span', { className: 'hospital-name' }), element('span', { className: 'status-pill' }));
      card.append(head, element('div', { className: 'hospital-caps' }), element('div', { className: 'hospital-pressure' }));
      return card;
    },
    (card, h) => {
      if (drawnFrom(card, h)) return;
      card.dataset.status = token(h.status);
      setText(card.querySelector<HTMLElement>('.hospital-name')!, h.name);
      setText(card.querySelector<HTMLElement>('.status-pill')!, h.status);
      setText(card.querySelector<HTMLElement>('.hospital-caps')!, h.capabilities);
      setText(card.querySelector<HTMLElement>('.hospital-pressure')!, h.pressure);
    },
  );
}
