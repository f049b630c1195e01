// The end-of-shift report screen.

import type { ReportCardView, ReportView } from '../engine/views-story';
import { byId, element } from './dom';

function statCard(card: ReportCardView): HTMLElement {
  const node = element('div', { className: 'stat-card', data: { label: card.label } });
  node.append(element('span', { className: 'stat-value', text: card.value }), element('span', { className: 'stat-label', text: card.label }));
  return node;
}

export function renderReport(view: ReportView): void {
  if (!view.visible) return;
  byId('reportTitle').textContent = view.title ?? '';
  byId('reportStats').replaceChildren(...[...(view.cards ?? []), ...(view.staffCards ?? [])].map(statCard));
  byId('reportOutcome').textContent = view.outcome ?? '';
  byId('nextChapterBtn').hidden = view.nextChapter !== true;
}
