// The CONTROL ROOM STAFF panel with its pressure badge, the staff profile
// dialog and the controls over the colleagues (role, workstation, break),
// shared with the briefing's staffing preview. The engine owns every rule
// and text; this module draws its view models and sends the player's choices.

import { isEngineError } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import type { StaffBar, StaffChoice, StaffPanelView, StaffProfileView, StaffRowView } from '../engine/views-staff';
import { reportError, showBanner } from './banners';
import { byId, drawnFrom, element, setText, syncKeyedChildren, syncOptions } from './dom';

/** Runs a control; a refusal goes to the operations banner, a fault to the error banner. */
export function staffControl(action: () => void): void {
  try {
    action();
  } catch (err) {
    if (isEngineError(err) && err.kind === 'refused') showBanner(err.message);
    else reportError(err);
  }
}

/** A labelled choice list whose change runs `onChange` with the chosen value. */
export function staffSelect(className: string, label: string, onChange: (value: string) => void): HTMLSelectElement {
  const select = element('select', { className });
  select.setAttribute('aria-label', label);
  select.addEventListener('change', () => onChange(select.value));
  return select;
}

export function fillSelect(select: HTMLSelectElement, choices: readonly StaffChoice[], value: string, enabled: boolean): void {
  syncOptions(select, choices);
  // Choosing the option already chosen still costs the browser a fresh
  // selection (and a style pass) on every step; only a change is made.
  if (document.activeElement !== select && (select.selectedIndex < 0 || select.value !== value)) select.value = value;
  if (select.disabled !== !enabled) select.disabled = !enabled;
}

const barWidth = (view: StaffBar): string => `${Math.max(0, Math.min(100, view.percent))}%`;

function bar(view: StaffBar): HTMLElement {
  const row = element('div', { className: 'staff-bar', data: { bar: view.label } });
  const fill = element('span', { className: 'staff-bar-fill' });
  fill.style.width = barWidth(view);
  const track = element('span', { className: 'staff-bar-track' });
  track.append(fill);
  row.append(
    element('span', { className: 'staff-bar-label', text: view.label }),
    track,
    element('span', { className: 'staff-bar-value', text: `${view.percent}%` }),
  );
  return row;
}

/**
 * Brings a list of bars in line with `views`: bars with the same labels in
 * the same order keep their elements and only their fill and value change
 * (a colleague's fatigue moves on most steps); any other list is drawn anew.
 */
export function syncBars(container: HTMLElement, views: readonly StaffBar[]): void {
  const rows = container.children;
  const kept = rows.length === views.length && views.every((view, i) => (rows[i] as HTMLElement).dataset.bar === view.label);
  if (!kept) {
    container.replaceChildren(...views.map(bar));
    return;
  }
  views.forEach((view, i) => {
    const row = rows[i] as HTMLElement;
    const fill = row.querySelector<HTMLElement>('.staff-bar-fill')!;
    const width = barWidth(view);
    if (fill.style.width !== width) fill.style.width = width;
    setText(row.querySelector<HTMLElement>('.staff-bar-value')!, `${view.percent}%`);
  });
}

export class StaffProfileModal {
  constructor(private readonly host: EngineHost) {}

  wire(): void {
    byId('closeStaffProfileModal').addEventListener('click', () => this.close());
    // The open profile follows its colleague (the engine marks it with the staff panel).
    this.host.watch(['staffProfile']);
    this.host.onEffects((_effects, views) => {
      const view = views.staffProfile as StaffProfileView | undefined;
      if (view && !byId('staffProfileModal').hidden) staffControl(() => this.render(view));
    });
  }

  open(id: string): void {
    staffControl(() => {
      this.render(this.host.run<StaffProfileView>('showStaffProfile', { id }));
      byId('staffProfileModal').hidden = false;
      byId('closeStaffProfileModal').focus();
    });
  }

  close(): void {
    byId('staffProfileModal').hidden = true;
    staffControl(() => this.host.run('closeStaffProfileModal'));
  }

  private render(view: StaffProfileView): void {
    if (!view.visible) {
      byId('staffProfileModal').hidden = true;
      return;
    }
    byId('staffProfileTitle').textContent = view.name ?? '';
    const section = (title: string | undefined, body: HTMLElement[]) => {
      const block = element('div', { className: 'staff-profile-section' });
      block.append(element('div', { className: 'section-title', text: title ?? '' }), ...body);
      return block;
    };
    const lines = (texts: readonly string[] | undefined) =>
      (texts ?? []).map((text) => element('div', { className: 'staff-profile-line', text }));
    const chips = element('div', { className: 'staff-chips' });
    chips.append(...(view.qualifications ?? []).map((q) => element('span', { className: 'staff-chip', text: q })));
    byId('staffProfileContent').replaceChildren(
      element('div', { className: 'staff-profile-lines' }),
      section(view.performanceTitle, lines(view.performance)),
      section(view.skillsTitle, (view.skills ?? []).map(bar)),
      section(view.careerTitle, lines(view.career)),
      section(view.qualificationsTitle, [chips]),
    );
    byId('staffProfileContent').firstElementChild!.append(...lines(view.lines));
  }
}

export class StaffPanel {
  constructor(
    private readonly host: EngineHost,
    private readonly profile: StaffProfileModal,
  ) {}

  wire(): void {
    this.host.watch(['staff']);
    this.host.onEffects((_effects, views) => {
      const view = views.staff as StaffPanelView | undefined;
      if (view) staffControl(() => this.render(view));
    });
  }

  repaint(): void {
    this.render(this.host.panel<StaffPanelView>('staff'));
  }

  private render(view: StaffPanelView): void {
    const badge = byId('staffPressureBadge');
    badge.hidden = !view.visible;
    setText(badge, view.pressure);
    badge.dataset.level = view.pressure;
    const list = byId('staffList');
    if (!view.visible) {
      list.replaceChildren(element('div', { className: 'empty-note', text: view.empty }));
      return;
    }
    syncKeyedChildren(list, view.rows, (row) => row.id, (row) => this.createRow(row), (node, row) => this.updateRow(node, row, view));
  }

  private createRow(row: StaffRowView): HTMLElement {
    const node = element('div', { className: 'staff-row' });
    const head = element('div', { className: 'staff-row-head' });
    head.append(element('span', { className: 'staff-name' }), element('span', { className: 'staff-status' }));
    const controls = element('div', { className: 'staff-controls' });
    const role = staffSelect('staff-role', `Role of ${row.name}`, (value) =>
      staffControl(() => this.host.run('assignStaffRole', { id: row.id, role: value })),
    );
    const station = staffSelect('staff-station', `Workstation of ${row.name}`, (value) =>
      staffControl(() => this.host.run('assignStaffStation', { id: row.id, stationId: value })),
    );
    const profile = element('button', { className: 'staff-profile-btn' });
    profile.type = 'button';
    profile.addEventListener('click', () => this.profile.open(row.id));
    const rest = element('button', { className: 'staff-break-btn' });
    rest.type = 'button';
    rest.addEventListener('click', () => staffControl(() => this.host.run('sendStaffBreak', { id: row.id })));
    controls.append(role, station, profile, rest);
    node.append(head, element('div', { className: 'staff-bars' }), element('div', { className: 'staff-meta' }), controls);
    return node;
  }

  private updateRow(node: HTMLElement, row: StaffRowView, view: StaffPanelView): void {
    // A row with a control in use is drawn again, so its choices follow the
    // engine once the player leaves it.
    const same = drawnFrom(node, [row, view.profileLabel, view.breakLabel]);
    if (same && !node.contains(document.activeElement)) return;
    node.dataset.status = row.status;
    node.classList.toggle('absent', row.absent);
    node.classList.toggle('on-break', row.onBreak);
    setText(node.querySelector<HTMLElement>('.staff-name')!, row.name);
    setText(node.querySelector<HTMLElement>('.staff-status')!, row.statusText);
    syncBars(node.querySelector<HTMLElement>('.staff-bars')!, row.bars);
    setText(node.querySelector<HTMLElement>('.staff-meta')!, row.meta);
    fillSelect(node.querySelector<HTMLSelectElement>('.staff-role')!, row.roles, row.role, row.roleEnabled);
    fillSelect(node.querySelector<HTMLSelectElement>('.staff-station')!, row.stations, row.stationId, row.stationEnabled);
    setText(node.querySelector<HTMLElement>('.staff-profile-btn')!, view.profileLabel);
    const rest = node.querySelector<HTMLButtonElement>('.staff-break-btn')!;
    setText(rest, view.breakLabel);
    rest.hidden = !row.canBreak;
    rest.classList.toggle('requested', row.breakRequested);
  }
}
