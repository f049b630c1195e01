// The station editor that the SESSION CONTROL page and the in-shift SESSION
// window share: drawn from the engine's editor view, read back as the
// arguments of applySessionStation / updateStation.

import type { CheckView, ChoiceView, StationEditorView } from '../engine/views-training';
import { element, syncOptions } from './dom';

/** What the editor sends back; the planner also sends id, name and occupant. */
export interface StationForm {
  id?: string;
  name?: string;
  occupantType?: string;
  visibilityMode: string;
  services: string[];
  roles: string[];
  permissions: string[];
  geography: string;
  resourceIds: string;
  talkgroups: string;
}

export interface EditorChoices {
  readonly visibilityMode: readonly ChoiceView[];
  /** Present on the planner, which also edits the station's id, name and occupant. */
  readonly occupantType?: readonly ChoiceView[];
}

const CHECK_GROUPS = ['services', 'roles', 'permissions'] as const;
const TEXT_FIELDS = ['geography', 'resourceIds', 'talkgroups'] as const;
const TEXT_LABELS: Readonly<Record<(typeof TEXT_FIELDS)[number] | 'id' | 'name', string>> = {
  id: 'Station ID',
  name: 'Station name',
  geography: 'Geography',
  resourceIds: 'Resource pool',
  talkgroups: 'Talkgroups',
};
const GROUP_TITLES: Readonly<Record<(typeof CHECK_GROUPS)[number], string>> = {
  services: 'Services',
  roles: 'Roles',
  permissions: 'Permissions',
};

function textRow(form: HTMLElement, field: keyof typeof TEXT_LABELS, value: string): void {
  const label = element('label', { className: 'form-label', text: TEXT_LABELS[field] });
  const input = element('input', { data: { field } });
  input.type = 'text';
  input.autocomplete = 'off';
  input.value = value;
  label.htmlFor = input.id = `${form.id}-${field}`;
  form.append(label, input);
}

function selectRow(form: HTMLElement, field: string, title: string, choices: readonly ChoiceView[], value: string): void {
  const label = element('label', { className: 'form-label', text: title });
  const select = element('select', { data: { field } });
  syncOptions(select, choices);
  select.value = value;
  label.htmlFor = select.id = `${form.id}-${field}`;
  form.append(label, select);
}

function checkGroup(group: (typeof CHECK_GROUPS)[number], items: readonly CheckView[]): HTMLElement {
  const box = element('fieldset', { className: `check-group check-${group}`, data: { group } });
  box.append(element('legend', { text: GROUP_TITLES[group] }));
  for (const item of items) {
    const label = element('label', { className: 'check' });
    const input = element('input', { data: { value: item.value } });
    input.type = 'checkbox';
    input.checked = item.checked;
    label.append(input, document.createTextNode(` ${item.label}`));
    box.append(label);
  }
  return box;
}

/** Replaces the editor's fields with the station's. `host` needs an id (it prefixes the field ids). */
export function drawStationEditor(host: HTMLElement, view: StationEditorView, choices: EditorChoices): void {
  const fields = element('div', { className: 'form-grid station-fields' });
  fields.id = `${host.id}-fields`;
  if (choices.occupantType) {
    textRow(fields, 'id', view.id);
    textRow(fields, 'name', view.name);
    selectRow(fields, 'occupantType', 'Occupant', choices.occupantType, view.occupantType);
  }
  selectRow(fields, 'visibilityMode', 'Visibility', choices.visibilityMode, view.visibilityMode);
  for (const field of TEXT_FIELDS) textRow(fields, field, view[field]);
  const groups = element('div', { className: 'check-groups' });
  for (const group of CHECK_GROUPS) groups.append(checkGroup(group, view[group]));
  host.replaceChildren(fields, groups);
}

export function readStationEditor(host: HTMLElement): StationForm {
  const value = (field: string): string | undefined =>
    host.querySelector<HTMLInputElement | HTMLSelectElement>(`[data-field="${field}"]`)?.value;
  const checked = (group: string): string[] =>
    [...host.querySelectorAll<HTMLInputElement>(`[data-group="${group}"] input[type="checkbox"]`)]
      .filter((box) => box.checked)
      .map((box) => box.dataset.value ?? '');
  const form: StationForm = {
    visibilityMode: value('visibilityMode') ?? '',
    services: checked('services'),
    roles: checked('roles'),
    permissions: checked('permissions'),
    geography: value('geography') ?? '',
    resourceIds: value('resourceIds') ?? '',
    talkgroups: value('talkgroups') ?? '',
  };
  for (const field of ['id', 'name', 'occupantType'] as const) {
    const v = value(field);
    if (v !== undefined) form[field] = v;
  }
  return form;
}
