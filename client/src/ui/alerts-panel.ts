// The system-message drawer: open alerts, newest first, each with its
// ACKNOWLEDGE button. The drawer stays out of the way until there is
// something to read; the player may fold it to its header.

import type { AlertsView } from '../engine/views-workspace';
import { byId, element, setText, syncKeyedChildren } from './dom';
import { setOp } from './op-buttons';

export function renderAlerts(view: AlertsView): void {
  const drawer = byId('alertsDrawer');
  drawer.hidden = !view.hasAlerts;
  drawer.classList.toggle('has-alerts', view.hasAlerts);
  setText(byId('alertCount'), String(view.alertCount));
  syncKeyedChildren(
    byId('alertsList'),
    view.alertsList,
    (a) => String(a.id),
    () => {
      const item = element('div', { className: 'alert-item' });
      item.append(element('strong', { className: 'alert-heading' }), element('div', { className: 'alert-message' }), element('button', { className: 'small-btn' }));
      return item;
    },
    (item, a) => {
      item.classList.toggle('urgent', a.urgent);
      item.classList.toggle('missed', a.missed);
      setText(item.querySelector<HTMLElement>('.alert-heading')!, a.heading);
      setText(item.querySelector<HTMLElement>('.alert-message')!, a.message);
      const button = item.querySelector<HTMLButtonElement>('button')!;
      setText(button, a.button.label);
      setOp(button, a.button.op, a.button.args);
    },
  );
}

/** Folds the drawer to its header or opens it again. */
export function toggleAlertsDrawer(): void {
  const drawer = byId('alertsDrawer');
  const folded = drawer.classList.toggle('folded');
  byId('alertsFoldBtn').setAttribute('aria-expanded', String(!folded));
}
