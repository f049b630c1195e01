// The SCENARIOS page: one card per built-in scenario.

import type { ScenariosView } from '../engine/views-story';
import { byId, element } from './dom';

export function renderScenarioCards(view: ScenariosView, choose: (key: string) => void): void {
  const cards = view.cards.map((card) => {
    const button = element('button', { className: 'scenario-card', data: { scenario: card.key } });
    button.type = 'button';
    button.append(
      element('span', { className: 'scenario-title', text: card.title }),
      element('span', { className: 'scenario-line', text: card.line }),
    );
    button.addEventListener('click', () => choose(card.key));
    return button;
  });
  byId('scenarioCards').replaceChildren(...cards);
}
