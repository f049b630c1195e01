// The roster (RESOURCES / ROSTER) and the two CAD strips that speak about
// resources: the capability recommendation and the destination options.

import type { CapabilityView, DestinationView, ResourceRowView, ResourcesView } from '../engine/views-workspace';
import { byId, drawnFrom, element, setText, syncKeyedChildren } from './dom';
import { setOp } from './op-buttons';

/** A token safe for a CSS attribute value: "ON SCENE" → "on-scene". */
export function token(text: string): string {
  return text.trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
}

function createRow(): HTMLElement {
  const row = element('div', { className: 'unit-row' });
  const head = element('div', { className: 'unit-head' });
  head.append(
    element('span', { className: 'unit-callsign' }),
    element('span', { className: 'service-badge' }),
    element('button', { className: 'dispatch-btn primary' }),
  );
  const foot = element('div', { className: 'unit-foot' });
  foot.append(element('span', { className: 'unit-crew' }), element('span', { className: 'unit-shift' }));
  const extra = element('div', { className: 'unit-extra' });
  extra.append(element('div', { className: 'unit-chips' }), element('div', { className: 'unit-actions' }));
  row.append(head, element('div', { className: 'unit-line' }), foot, extra);
  return row;
}

function updateRow(row: HTMLElement, unit: ResourceRowView, incidentId: string | null): void {
  if (drawnFrom(row, [unit, incidentId])) return;
  row.dataset.unitId = unit.unitId;
  row.dataset.status = token(unit.status);
  row.dataset.capability = unit.capability ?? '';
  setText(row.querySelector<HTMLElement>('.unit-callsign')!, unit.callsign);
  const badge = row.querySelector<HTMLElement>('.service-badge')!;
  setText(badge, unit.service);
  badge.dataset.service = unit.service;
  setText(row.querySelector<HTMLElement>('.unit-line')!, unit.line);
  const crew = row.querySelector<HTMLElement>('.unit-crew')!;
  setText(crew, unit.crew);
  crew.classList.toggle('break-due', unit.breakDue);
  setText(row.querySelector<HTMLElement>('.unit-shift')!, unit.shift);

  const dispatch = row.querySelector<HTMLButtonElement>('.dispatch-btn')!;
  setText(dispatch, unit.dispatch.label);
  dispatch.disabled = !unit.dispatch.enabled;
  setOp(dispatch, 'dispatchUnit', incidentId ? { unitId: unit.unitId, incidentId } : { unitId: unit.unitId });

  const chips = row.querySelector<HTMLElement>('.unit-chips')!;
  syncKeyedChildren(chips, unit.chips, (c) => c, (c) => element('span', { className: 'chip', text: c }), () => {});
  chips.hidden = unit.chips.length === 0;

  const actions = row.querySelector<HTMLElement>('.unit-actions')!;
  syncKeyedChildren(
    actions,
    unit.actions,
    (a) => a.op,
    () => element('button', { className: 'small-btn' }),
    (button, a) => {
      setText(button, a.label);
      setOp(button, a.op, { unitId: unit.unitId });
    },
  );
  actions.hidden = unit.actions.length === 0;
  row.querySelector<HTMLElement>('.unit-extra')!.hidden = chips.hidden && actions.hidden;
}

export function renderResources(view: ResourcesView): void {
  syncKeyedChildren(byId('resourceList'), view.rows, (r) => r.unitId, createRow, (row, unit) => updateRow(row, unit, view.incidentId));
}

export function renderCapability(view: CapabilityView): void {
  const panel = byId('capabilityPanel');
  panel.hidden = !view.label && view.chips.length === 0;
  setText(panel.querySelector<HTMLElement>('.strip-label') ?? panel.appendChild(element('span', { className: 'strip-label' })), view.label);
  const chips = panel.querySelector<HTMLElement>('.strip-chips') ?? panel.appendChild(element('span', { className: 'strip-chips' }));
  syncKeyedChildren(
    chips,
    view.chips,
    (c) => c.text,
    () => element('span', { className: 'chip' }),
    (chip, c) => {
      setText(chip, c.text);
      chip.dataset.state = c.state;
    },
  );
}

export function renderDestination(view: DestinationView): void {
  const panel = byId('destinationPanel');
  setText(panel, view.text);
  panel.hidden = !view.text;
}
