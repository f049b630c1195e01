// The CAD INCIDENT panel: the CAD form, supervisor, linked CADs, history,
// service CAD detail and the live incident timeline, each from its view model.
//
// The form's inputs belong to the player while they type: a repaint fills
// them only when the incident shown changes or when `refill` is asked for
// (after a select or a save); otherwise it leaves their values alone.

import type {
  CadView,
  HistoryView,
  LinkedCadView,
  ServiceCadFieldView,
  ServiceCadView,
  SupervisorView,
  TimelineView,
} from '../engine/views';
import { byId, drawnFrom, element, setText, syncOptions } from './dom';

/** What `saveCad` needs from the form, besides the incident id. */
export interface CadFormValues {
  readonly type: string;
  readonly priority: string;
  readonly patient: string;
  readonly age: string;
  readonly address: string;
  readonly cad: string;
  readonly serviceCad: Readonly<Record<string, string>>;
}

const TEXT_FIELDS = [
  ['cadPatient', 'patient'],
  ['cadAge', 'age'],
  ['cadAddress', 'address'],
  ['cadText', 'cad'],
] as const;

let formIncidentId: string | null | undefined;

/** The CAD panel's buttons by the engine operation each runs. */
const CAD_BUTTONS: Readonly<Record<string, string>> = {
  saveCad: 'saveCadBtn',
  declareMajorIncident: 'majorIncidentBtn',
  closeCad: 'closeCadBtn',
};

export function renderCad(view: CadView, refill: boolean): void {
  const fill = refill || view.incidentId !== formIncidentId;
  formIncidentId = view.incidentId;
  setText(byId('cadIncidentId'), view.incidentId ?? '');
  const enabled = view.incidentId !== null;

  for (const [id, field] of [
    ['cadType', view.type],
    ['cadPriority', view.priority],
  ] as const) {
    const select = byId<HTMLSelectElement>(id);
    setText(byId(`${id}Label`), field.label);
    syncOptions(select, field.options ?? []);
    if (fill) select.value = field.value;
    select.disabled = !enabled;
  }
  byId('cadPriority').dataset.priority = byId<HTMLSelectElement>('cadPriority').value;

  for (const [id, key] of TEXT_FIELDS) {
    const field = view[key];
    const input = byId<HTMLInputElement | HTMLTextAreaElement>(id);
    setText(byId(`${id}Label`), field.label);
    if (field.placeholder !== undefined) input.placeholder = field.placeholder;
    if (fill) input.value = field.value;
    input.disabled = !enabled;
  }

  for (const button of view.buttons) {
    const id = CAD_BUTTONS[button.op];
    if (!id) continue;
    const node = byId<HTMLButtonElement>(id);
    setText(node, button.label);
    node.disabled = !button.enabled;
  }

  const feedback = byId('cadFeedback');
  setText(feedback, view.feedback.text);
  feedback.className = `cad-feedback ${view.feedback.style}`;
  feedback.hidden = !view.feedback.text;
}

export function readCadForm(): CadFormValues {
  const serviceCad: Record<string, string> = {};
  for (const control of byId('serviceCadPanel').querySelectorAll<HTMLInputElement | HTMLSelectElement>('[data-field-id]')) {
    serviceCad[control.dataset.fieldId!] = control.value;
  }
  return {
    type: byId<HTMLSelectElement>('cadType').value,
    priority: byId<HTMLSelectElement>('cadPriority').value,
    patient: byId<HTMLInputElement>('cadPatient').value,
    age: byId<HTMLInputElement>('cadAge').value,
    address: byId<HTMLInputElement>('cadAddress').value,
    cad: byId<HTMLTextAreaElement>('cadText').value,
    serviceCad,
  };
}

function labelled(label: string, text: string): HTMLElement[] {
  return [element('strong', { text: label }), element('span', { text: ` ${text}` })];
}

export function renderSupervisor(view: SupervisorView): void {
  const panel = byId('supervisorPanel');
  if (drawnFrom(panel, view)) return;
  panel.hidden = !view.visible;
  panel.replaceChildren(...(view.visible ? labelled(view.label, view.text) : []));
}

export function renderLinkedCad(view: LinkedCadView): void {
  const panel = byId('linkedCadPanel');
  if (drawnFrom(panel, view)) return;
  panel.hidden = !view.visible;
  if (!view.visible) {
    panel.replaceChildren();
    return;
  }
  const buttons = view.buttons.map((b) => {
    const button = element('button', { className: 'linked-btn', text: b.label, data: { selectIncident: b.args.id } });
    button.classList.toggle('closed', b.closed === true);
    return button;
  });
  panel.replaceChildren(...labelled(view.label, view.text), ...buttons);
}

export function renderHistory(view: HistoryView): void {
  const panel = byId('historyPanel');
  if (drawnFrom(panel, view)) return;
  panel.hidden = !view.visible;
  panel.replaceChildren(
    ...(view.visible ? [element('strong', { text: view.title }), ...view.lines.map((line) => element('div', { text: line }))] : []),
  );
}

function fieldValue(field: ServiceCadFieldView): string {
  return typeof field.value === 'boolean' ? String(field.value) : field.value;
}

function createField(field: ServiceCadFieldView): HTMLElement {
  const row = element('label', { className: 'service-field' });
  row.append(element('span', { text: field.label }));
  let control: HTMLInputElement | HTMLSelectElement;
  if (field.options) {
    control = document.createElement('select');
    syncOptions(control, field.options);
  } else {
    control = document.createElement('input');
    control.type = 'text';
    control.autocomplete = 'off';
  }
  control.dataset.fieldId = field.id;
  row.append(control);
  return row;
}

export function renderServiceCad(view: ServiceCadView, refill: boolean): void {
  const panel = byId('serviceCadPanel');
  const shape = JSON.stringify([view.incidentId ?? null, view.title, view.sections.map((s) => [s.title, s.fields.map((f) => f.id)])]);
  const rebuilt = panel.dataset.shape !== shape;
  if (rebuilt) {
    panel.dataset.shape = shape;
    const parts: HTMLElement[] = [element('div', { className: 'section-title', text: view.title })];
    if (view.message) parts.push(element('div', { className: 'placeholder', text: view.message }));
    for (const section of view.sections) {
      const box = element('div', { className: 'service-section' });
      box.append(element('div', { className: 'service-section-title', text: section.title }), ...section.fields.map(createField));
      parts.push(box);
    }
    panel.replaceChildren(...parts);
  }
  const fields = new Map(view.sections.flatMap((s) => s.fields.map((f) => [f.id, f] as const)));
  for (const control of panel.querySelectorAll<HTMLInputElement | HTMLSelectElement>('[data-field-id]')) {
    const field = fields.get(control.dataset.fieldId!);
    if (!field) continue;
    // Every change is stored at once, so only the control being typed in can be ahead of the engine.
    const value = fieldValue(field);
    if ((rebuilt || refill || control !== document.activeElement) && control.value !== value) control.value = value;
  }
}

export function renderTimeline(view: TimelineView): void {
  const panel = byId('incidentTimelinePanel');
  if (drawnFrom(panel, view)) return;
  panel.hidden = !view.visible;
  if (!view.visible) {
    panel.replaceChildren();
    return;
  }
  const entries = view.entries.length
    ? view.entries.map((e) => {
        const row = element('div', { className: `timeline-entry kind-${e.kind}` });
        row.append(element('span', { className: 'timeline-time', text: e.time }), element('span', { text: e.text }));
        return row;
      })
    : [element('div', { className: 'placeholder', text: view.empty })];
  const title = element('div', { className: 'section-title timeline-title' });
  title.append(element('span', { text: view.title }));
  if (view.badge) title.append(element('span', { className: 'timeline-badge', text: view.badge }));
  for (const chip of view.chips) title.append(element('span', { className: 'timeline-chip', text: chip }));
  panel.replaceChildren(title, ...entries);
}
