// View models of the control-room staff (engine/src/staff/staff_panels.cpp).

export interface StaffChoice {
  readonly value: string;
  readonly label: string;
}

export interface StaffBar {
  readonly label: string;
  readonly percent: number;
}

/** One row of the CONTROL ROOM STAFF panel; the duplicate viewers read its simple fields. */
export interface StaffRowView {
  readonly id: string;
  readonly name: string;
  readonly role: string;
  readonly status: string;
  readonly statusText: string;
  readonly fatigue: number;
  readonly workload: number;
  readonly skill: number;
  readonly absent: boolean;
  readonly onBreak: boolean;
  readonly bars: readonly StaffBar[];
  readonly meta: string;
  readonly roles: readonly StaffChoice[];
  readonly roleEnabled: boolean;
  readonly stationId: string;
  readonly stations: readonly StaffChoice[];
  readonly stationEnabled: boolean;
  readonly canBreak: boolean;
  readonly breakRequested: boolean;
}

export interface StaffPanelView {
  readonly title: string;
  readonly pressure: string;
  readonly visible: boolean;
  readonly rows: readonly StaffRowView[];
  readonly empty: string;
  readonly profileLabel: string;
  readonly breakLabel: string;
}

/** One colleague on the briefing's staffing preview. */
export interface StaffingRowView {
  readonly id: string;
  readonly name: string;
  readonly line: string;
  readonly status: string;
  readonly role: string;
  readonly roles: readonly StaffChoice[];
  readonly roleEnabled: boolean;
  readonly stationId: string;
  readonly stations: readonly StaffChoice[];
  readonly stationEnabled: boolean;
}

export interface StaffingPreviewView {
  readonly rows: readonly StaffingRowView[];
  readonly profileLabel: string;
}

export interface StaffProfileView {
  readonly visible: boolean;
  readonly id?: string;
  readonly name?: string;
  readonly lines?: readonly string[];
  readonly performanceTitle?: string;
  readonly performance?: readonly string[];
  readonly skillsTitle?: string;
  readonly skills?: readonly StaffBar[];
  readonly careerTitle?: string;
  readonly career?: readonly string[];
  readonly qualificationsTitle?: string;
  readonly qualifications?: readonly string[];
}
