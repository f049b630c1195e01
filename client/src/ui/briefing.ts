// The pre-shift briefing screen.

import type { BriefingView } from '../engine/views-story';
import { byId, element } from './dom';

function lines(container: HTMLElement, texts: readonly string[], className = 'card-line'): void {
  container.replaceChildren(...texts.map((text) => element('div', { className, text })));
}

export function renderBriefing(view: BriefingView): void {
  byId('briefTitle').textContent = view.title;
  byId('briefSubtitle').textContent = view.subtitle;
  lines(byId('dispatcherCard'), view.dispatcher);
  const shift = byId('shiftCard');
  lines(shift, view.shift);
  const pathway = element('div', { className: 'pathway' });
  lines(pathway, view.pathway, 'pathway-line');
  shift.append(pathway);
  byId('briefingText').textContent = view.briefingText;
  byId('rosterPreview').replaceChildren(
    ...view.roster.map((unit) => {
      const row = element('div', { className: 'roster-entry' });
      row.append(
        element('span', { className: 'roster-title', text: unit.title }),
        element('span', { className: 'roster-crew', text: unit.crew }),
        element('span', { className: 'roster-hours', text: unit.hours }),
      );
      return row;
    }),
  );
  byId('staffingPreview').replaceChildren(
    ...view.staffing.map((member) => element('div', { className: 'card-line', text: [member.name, member.line].filter(Boolean).join(' • ') })),
  );
  byId('staffingPreview').parentElement!.hidden = view.staffing.length === 0;
}
