// Police custody, the major-incident command drawer and the CAD's command
// strip. Each is drawn from its engine panel; a desk without police or fire
// simply has nothing in them.

import type { CommandDrawerView, CustodyView, MajorIncidentView } from '../engine/views-workspace';
import { byId, element, setText, syncKeyedChildren } from './dom';
import { setOp } from './op-buttons';

export function renderCustody(view: CustodyView): void {
  syncKeyedChildren(
    byId('custodyList'),
    view.cards,
    (c) => c.id,
    () => {
      const card = element('div', { className: 'custody-card' });
      const head = element('div', { className: 'card-head' });
      head.append(element('span', { className: 'custody-name' }), element('span', { className: 'status-pill' }));
      const meter = element('div', { className: 'occupancy-meter' });
      meter.append(element('span', { className: 'occupancy-fill' }));
      card.append(head, element('div', { className: 'custody-occupancy' }), meter);
      return card;
    },
    (card, c) => {
      card.dataset.status = c.statusStyle;
      setText(card.querySelector<HTMLElement>('.custody-name')!, c.name);
      setText(card.querySelector<HTMLElement>('.status-pill')!, c.status);
      setText(card.querySelector<HTMLElement>('.custody-occupancy')!, c.occupancy);
      const meter = card.querySelector<HTMLElement>('.occupancy-meter')!;
      meter.setAttribute('role', 'meter');
      meter.setAttribute('aria-valuemin', '0');
      meter.setAttribute('aria-valuemax', '100');
      meter.setAttribute('aria-valuenow', String(c.percent));
      meter.setAttribute('aria-label', c.occupancy);
      card.querySelector<HTMLElement>('.occupancy-fill')!.style.width = `${Math.max(0, Math.min(100, c.percent))}%`;
    },
  );
}

export function renderCommandDrawer(view: CommandDrawerView): void {
  byId('commandDrawer').hidden = !view.visible;
  syncKeyedChildren(
    byId('commandList'),
    view.commandList,
    (c) => c.masterId,
    () => {
      const card = element('div', { className: 'command-card' });
      card.append(
        element('strong', { className: 'command-title' }),
        element('div', { className: 'command-incidents' }),
        element('div', { className: 'command-levels' }),
        element('button', { className: 'small-btn command-btn' }),
      );
      return card;
    },
    (card, c) => {
      setText(card.querySelector<HTMLElement>('.command-title')!, c.title);
      setText(card.querySelector<HTMLElement>('.command-incidents')!, c.incidents);
      syncKeyedChildren(
        card.querySelector<HTMLElement>('.command-levels')!,
        c.levels,
        (l) => l.label,
        () => {
          const level = element('span', { className: 'command-level' });
          level.append(element('span', { className: 'level-label' }), element('span', { className: 'level-state' }));
          return level;
        },
        (level, l) => {
          level.dataset.state = l.state.toLowerCase().replace(/[^a-z0-9]+/g, '-');
          setText(level.querySelector<HTMLElement>('.level-label')!, l.label);
          setText(level.querySelector<HTMLElement>('.level-state')!, l.state);
        },
      );
      const button = card.querySelector<HTMLButtonElement>('.command-btn')!;
      button.hidden = c.button === null;
      if (c.button) {
        setText(button, c.button.label);
        setOp(button, c.button.op, c.button.args);
      }
    },
  );
}

export function renderMajorIncident(view: MajorIncidentView): void {
  const panel = byId('majorIncidentPanel');
  panel.hidden = !view.visible;
  panel.classList.toggle('major', view.major);
  const label = panel.querySelector<HTMLElement>('.strip-label') ?? panel.appendChild(element('strong', { className: 'strip-label' }));
  const text = panel.querySelector<HTMLElement>('.strip-text') ?? panel.appendChild(element('span', { className: 'strip-text' }));
  const mark = panel.querySelector<HTMLElement>('.strip-mark') ?? panel.appendChild(element('span', { className: 'strip-mark' }));
  setText(label, view.label ?? '');
  setText(text, [view.masterId, view.text].filter(Boolean).join(' • '));
  setText(mark, view.mark ?? '');
  mark.hidden = !view.mark;
}
