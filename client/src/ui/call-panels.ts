// The call queue, the call handler, the control network and the engine status
// badge, each drawn from its engine view model. The renderers only draw;
// clicks are wired once by the workspace through data attributes.

import type { ActiveCallView, CallView, EngineStatusView, NetworkView, QueueCardView, QueueView } from '../engine/views';
import { byId, element, setText, syncKeyedChildren } from './dom';

interface CardParts {
  readonly id: HTMLElement;
  readonly badge: HTMLElement;
  readonly wait: HTMLElement;
  readonly preview: HTMLElement;
  readonly status: HTMLElement;
}

/** Each card's parts, and the card view it was last drawn from. */
const cardParts = new WeakMap<HTMLElement, CardParts>();
const cardDrawn = new WeakMap<HTMLElement, QueueCardView>();

/** A status text → a colour class: the words that carry meaning for a call handler. */
export function statusTone(status: string): string {
  const text = status.toUpperCase();
  if (text.includes('CLOSED') || text.includes('LINKED TO')) return 'tone-done';
  if (text.includes('DISCONNECTED') || text.includes('ABANDON')) return 'tone-lost';
  if (text.includes('CONDITION CHANGED') || text.includes('WAITING') || text.includes('RINGING')) return 'tone-urgent';
  if (text.includes('CALL ACTIVE') || text.includes('CONNECTED')) return 'tone-live';
  return 'tone-open';
}

function createCard(): HTMLElement {
  const card = element('div', { className: 'queue-card' });
  card.setAttribute('role', 'button');
  card.tabIndex = 0;
  const head = element('div', { className: 'card-head' });
  const parts: CardParts = {
    id: element('span', { className: 'card-id' }),
    badge: element('span', { className: 'service-badge' }),
    wait: element('span', { className: 'card-wait' }),
    preview: element('div', { className: 'card-preview' }),
    status: element('div', { className: 'card-status' }),
  };
  head.append(parts.id, parts.badge, parts.wait);
  card.append(head, parts.preview, parts.status);
  cardParts.set(card, parts);
  return card;
}

/** Draws a card, touching only what changed since it was last drawn (most steps: its wait). */
function updateCard(card: HTMLElement, view: QueueCardView): void {
  const last = cardDrawn.get(card);
  cardDrawn.set(card, view);
  const parts = cardParts.get(card)!;
  if (last?.wait !== view.wait) setText(parts.wait, view.wait);
  if (last && last.id === view.id && last.serviceBadge === view.serviceBadge && last.preview === view.preview &&
      last.status === view.status && last.selected === view.selected && last.duplicate === view.duplicate &&
      last.callback === view.callback && last.remote === view.remote && last.gateway === view.gateway) {
    return;
  }
  card.dataset.incidentId = view.id;
  setText(parts.id, view.id);
  setText(parts.badge, view.serviceBadge);
  parts.badge.dataset.service = view.serviceBadge;
  setText(parts.preview, view.preview);
  setText(parts.status, view.status);
  parts.status.className = `card-status ${statusTone(view.status)}`;
  card.classList.toggle('selected', view.selected);
  card.classList.toggle('duplicate', view.duplicate);
  card.classList.toggle('callback', view.callback);
  card.classList.toggle('remote', view.remote);
  card.classList.toggle('gateway', view.gateway);
  card.setAttribute('aria-pressed', String(view.selected));
}

export function renderQueue(view: QueueView): void {
  setText(byId('queueCount'), String(view.count));
  syncKeyedChildren(byId('callQueue'), view.cards, (c) => c.id, createCard, updateCard);
}

function lineTone(lineState: string): string {
  return `line-${lineState.toLowerCase() || 'none'}`;
}

/** Who is on the line: the caller's label, and for a procedural caller its tag and personality flags. */
function renderCaller(active: ActiveCallView): void {
  const caller = byId('activeCallCaller');
  const parts: HTMLElement[] = [element('span', { className: 'caller-label', text: `Caller: ${active.caller.label}` })];
  if (active.caller.procedural) parts.push(element('span', { className: 'caller-tag', text: 'LIVE WORLD' }));
  for (const flag of active.caller.flags) parts.push(element('span', { className: 'caller-flag', text: flag }));
  const signature = [active.caller.label, active.caller.procedural, ...active.caller.flags].join('|');
  if (caller.dataset.signature !== signature) {
    caller.dataset.signature = signature;
    caller.replaceChildren(...parts);
  }
  caller.hidden = !active.caller.label;
}

/** The newest evolution of the call, above the conversation, until a newer one replaces it. */
function renderEvolution(active: ActiveCallView): void {
  const banner = byId('evolutionBanner');
  const evolution = active.evolution;
  banner.hidden = evolution === null;
  if (!evolution) {
    delete banner.dataset.signature;
    return;
  }
  const signature = [evolution.time, evolution.text, evolution.review].join('|');
  if (banner.dataset.signature === signature) return;
  banner.dataset.signature = signature;
  const head = element('div', { className: 'evolution-head' });
  head.append(element('span', { text: evolution.title }), element('span', { text: `+${evolution.time}` }));
  if (evolution.review) head.append(element('span', { className: 'evolution-review', text: evolution.review }));
  banner.replaceChildren(head, element('div', { className: 'evolution-text', text: evolution.text }));
}

/** Draws the call panel; returns the id of the call shown (null for none). */
export function renderCall(view: CallView): string | null {
  setText(byId('callPanelTitle'), view.title);
  const dup = byId('dupBadge');
  setText(dup, view.duplicateBadge);
  dup.hidden = !view.duplicateBadge;
  const line = byId('lineStateBadge');
  setText(line, view.lineState);
  line.hidden = !view.lineState;
  line.className = `badge line-badge ${lineTone(view.lineState)}`;

  const active = view.active;
  const noCall = byId('noCall');
  setText(noCall, view.placeholder ?? '');
  noCall.hidden = active !== null;
  const area = byId('activeCall');
  area.hidden = active === null;
  if (!active) return null;

  const callChanged = area.dataset.incidentId !== active.id;
  area.dataset.incidentId = active.id;
  setText(byId('activeCallId'), active.id);
  setText(byId('activeCallAge'), active.callAge);
  setText(byId('activeCallLocation'), active.location);
  renderCaller(active);
  renderEvolution(active);

  const conversation = byId('conversation');
  if (callChanged || conversation.childElementCount !== active.conversation.length) {
    conversation.replaceChildren(
      ...active.conversation.map((line) => {
        const entry = element('div', { className: `turn speaker-${line.speaker.toLowerCase().replace(/\s+/g, '-')}` });
        if (line.text.startsWith('UPDATE: ')) entry.classList.add('update');
        entry.append(element('span', { className: 'speaker', text: line.speaker }), element('span', { className: 'said', text: line.text }));
        return entry;
      }),
    );
    conversation.scrollTop = conversation.scrollHeight;
  }

  setText(byId('questionsTitle'), active.questionsTitle);
  syncKeyedChildren(
    byId('questionButtons'),
    active.questions,
    (q) => q.key,
    (q) => element('button', { className: 'question-btn', data: { questionKey: q.key } }),
    (button, q) => {
      setText(button, q.label);
      button.disabled = !q.enabled;
    },
  );

  const input = byId<HTMLInputElement>('freeQuestionInput');
  input.placeholder = active.freeQuestion.placeholder;
  input.disabled = !active.freeQuestion.enabled;
  if (callChanged) input.value = '';
  const ask = byId<HTMLButtonElement>('askFreeBtn');
  setText(ask, active.freeQuestion.button);
  ask.disabled = !active.freeQuestion.enabled;
  const end = byId<HTMLButtonElement>('endCallBtn');
  setText(end, active.endButton.label);
  end.disabled = !active.endButton.enabled;
  return active.id;
}

export function renderNetwork(view: NetworkView): void {
  const button = byId<HTMLButtonElement>('routingProtocolBtn');
  setText(button, view.routingButton.label);
  button.classList.toggle('active', view.routingButton.active);
  button.setAttribute('aria-pressed', String(view.routingButton.active));
  syncKeyedChildren(
    byId('networkList'),
    view.cards,
    (c) => c.id ?? c.name,
    () => {
      const card = element('div', { className: 'network-card' });
      const head = element('div', { className: 'card-head' });
      head.append(element('span', { className: 'network-name' }), element('span', { className: 'network-status' }));
      card.append(head, element('div', { className: 'network-text' }));
      return card;
    },
    (card, c) => {
      setText(card.querySelector<HTMLElement>('.network-name')!, c.name);
      const status = card.querySelector<HTMLElement>('.network-status')!;
      setText(status, c.status);
      status.className = `network-status style-${c.style}`;
      setText(card.querySelector<HTMLElement>('.network-text')!, c.text);
    },
  );
}

export function renderEngineStatus(view: EngineStatusView): void {
  const badge = byId('engineStatus');
  setText(badge, [view.line1, view.line2].filter(Boolean).join(' • '));
  badge.hidden = !view.line1 && !view.line2;
  badge.classList.toggle('denied', view.denied);
}
