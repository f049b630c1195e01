// RADIO TRAFFIC: the open-message counter, the talkgroup filter and the
// cards of open messages, each with ACK and its actions.

import type { RadioView } from '../engine/views-workspace';
import { byId, drawnFrom, element, setText, syncKeyedChildren, syncOptions } from './dom';
import { setOp } from './op-buttons';

export function renderRadio(view: RadioView): void {
  setText(byId('radioPanelTitle'), view.title);
  const count = byId('radioCount');
  setText(count, String(view.radioCount));
  count.classList.toggle('has-open', view.radioCount > 0);

  const filter = byId<HTMLSelectElement>('radioChannelFilter');
  syncOptions(filter, view.radioChannelFilter.options);
  if (filter.value !== view.radioChannelFilter.value) filter.value = view.radioChannelFilter.value;
  filter.dataset.op = view.radioChannelFilter.op;
  filter.dataset.arg = view.radioChannelFilter.arg;

  syncKeyedChildren(
    byId('radioQueue'),
    view.radioQueue,
    (m) => String(m.id),
    () => {
      const card = element('div', { className: 'radio-card' });
      const head = element('div', { className: 'card-head' });
      head.append(element('span', { className: 'radio-head' }), element('span', { className: 'talkgroup-badge' }));
      card.append(head, element('div', { className: 'radio-text' }), element('div', { className: 'radio-buttons' }));
      return card;
    },
    (card, m) => {
      if (drawnFrom(card, m)) return;
      card.classList.toggle('unread', m.unread);
      card.classList.toggle('urgent', m.urgent);
      card.classList.toggle('missed', m.missed);
      setText(card.querySelector<HTMLElement>('.radio-head')!, m.head);
      const badge = card.querySelector<HTMLElement>('.talkgroup-badge')!;
      setText(badge, m.channel);
      badge.dataset.channel = m.channel;
      setText(card.querySelector<HTMLElement>('.radio-text')!, m.text);
      syncKeyedChildren(
        card.querySelector<HTMLElement>('.radio-buttons')!,
        m.buttons,
        (b) => `${b.op}:${JSON.stringify(b.args)}`,
        () => element('button', { className: 'small-btn' }),
        (button, b) => {
          setText(button, b.label);
          button.classList.toggle('ack-btn', b.op === 'ackRadio');
          setOp(button, b.op, b.args);
        },
      );
    },
  );
}
