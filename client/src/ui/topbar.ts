// The game screen's top bar: mode label, speed buttons, clocks, END SHIFT.
// Painted from the engine's "topbar" view model on every step. The engine
// status badge beside it has its own view model (call-panels.ts).

import type { Speed, TopbarView } from '../engine/views';
import { byId, element, setText } from './dom';

export function renderTopbar(view: TopbarView): void {
  setText(byId('gameModeLabel'), view.gameMode);
  setText(byId('simClock'), view.simClock);
  setText(byId('shiftClock'), view.shiftClock);
  const end = byId<HTMLButtonElement>('endShiftBtn');
  if (end.disabled !== !view.running) end.disabled = !view.running;

  const controls = byId('speedControls');
  const existing = [...controls.querySelectorAll<HTMLButtonElement>('button[data-speed]')];
  const sameButtons =
    existing.length === view.speedButtons.length &&
    existing.every((button, i) => button.dataset.speed === String(view.speedButtons[i]!.speed));
  const buttons = sameButtons
    ? existing
    : view.speedButtons.map((b) => element('button', { className: 'speed-btn', data: { speed: String(b.speed) } }));
  if (!sameButtons) controls.replaceChildren(...buttons);

  view.speedButtons.forEach((b, i) => {
    const button = buttons[i]!;
    setText(button, b.label);
    button.classList.toggle('active', b.active);
    // Written only when they change: the clocks change on every step, the buttons seldom.
    if (button.getAttribute('aria-pressed') !== String(b.active)) button.setAttribute('aria-pressed', String(b.active));
    if (button.disabled !== !view.running) button.disabled = !view.running;
  });
}

/** Calls `onSpeed` when a speed button is pressed (buttons may be rebuilt; the listener stays). */
export function wireSpeedControls(onSpeed: (speed: Speed) => void): void {
  byId('speedControls').addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest<HTMLButtonElement>('button[data-speed]') : null;
    if (!button || button.disabled) return;
    onSpeed(Number(button.dataset.speed) as Speed);
  });
}
