// The pre-shift briefing screen.

import type { StaffingPreviewView, StaffingRowView } from '../engine/views-staff';
import type { BriefingView } from '../engine/views-story';
import { byId, element, syncKeyedChildren } from './dom';
import { fillSelect, staffControl, staffSelect } from './staff-panel';

/** What the staffing preview's choices do: change the pre-shift list, open a profile. */
export interface StaffingControls {
  run(op: string, args: object): unknown;
  preview(): StaffingPreviewView;
  openProfile(id: string): void;
  profileLabel: string;
}

function lines(container: HTMLElement, texts: readonly string[], className = 'card-line'): void {
  container.replaceChildren(...texts.map((text) => element('div', { className, text })));
}

/**
 * The briefing's CONTROL ROOM STAFFING: each colleague with their line, a role
 * and a workstation choice (changes go to the pre-shift list at once) and a
 * PROFILE button.
 */
export function renderStaffingPreview(rows: readonly StaffingRowView[], controls: StaffingControls): void {
  const preview = byId('staffingPreview');
  const redraw = () => renderStaffingPreview(controls.preview().rows, controls);
  syncKeyedChildren(
    preview,
    rows,
    (row) => row.id,
    (row) => {
      const node = element('div', { className: 'staffing-row' });
      const who = element('div', { className: 'staffing-who' });
      who.append(element('span', { className: 'staffing-name' }), element('span', { className: 'staffing-line' }));
      const role = staffSelect('staff-role', `Role of ${row.name}`, (value) =>
        staffControl(() => {
          controls.run('assignStaffRole', { id: row.id, role: value });
          redraw();
        }),
      );
      const station = staffSelect('staff-station', `Workstation of ${row.name}`, (value) =>
        staffControl(() => {
          controls.run('assignStaffStation', { id: row.id, stationId: value });
          redraw();
        }),
      );
      const profile = element('button', { className: 'staff-profile-btn', text: controls.profileLabel });
      profile.type = 'button';
      profile.addEventListener('click', () => controls.openProfile(row.id));
      node.append(who, role, station, profile);
      return node;
    },
    (node, row) => {
      node.dataset.status = row.status;
      node.querySelector<HTMLElement>('.staffing-name')!.textContent = row.name;
      node.querySelector<HTMLElement>('.staffing-line')!.textContent = row.line;
      fillSelect(node.querySelector<HTMLSelectElement>('.staff-role')!, row.roles, row.role, row.roleEnabled);
      fillSelect(node.querySelector<HTMLSelectElement>('.staff-station')!, row.stations, row.stationId, row.stationEnabled);
    },
  );
  preview.parentElement!.hidden = rows.length === 0;
}

export function renderBriefing(view: BriefingView, staffing: StaffingControls): void {
  byId('briefTitle').textContent = view.title;
  byId('briefSubtitle').textContent = view.subtitle;
  lines(byId('dispatcherCard'), view.dispatcher);
  const shift = byId('shiftCard');
  lines(shift, view.shift);
  const pathway = element('div', { className: 'pathway' });
  lines(pathway, view.pathway, 'pathway-line');
  shift.append(pathway);
  byId('briefingText').textContent = view.briefingText;
  byId('rosterPreview').replaceChildren(
    ...view.roster.map((unit) => {
      const row = element('div', { className: 'roster-entry' });
      row.append(
        element('span', { className: 'roster-title', text: unit.title }),
        element('span', { className: 'roster-crew', text: unit.crew }),
        element('span', { className: 'roster-hours', text: unit.hours }),
      );
      return row;
    }),
  );
  renderStaffingPreview(staffing.preview().rows, staffing);
}
