// What a duplicate viewer shows: rows of a bold first line over a second
// line, built from the live shift as the engine reports it (state records and
// panel view models). No DOM, so the rows can be checked without a page.
//
//   const rows = mirrorRows('RADIO', source);   // [{ head: 'AMB-12 • AMB-OPS', body: '...' }]
//   if (rows.length === 0) show(EMPTY_TEXT.RADIO);

export interface MirrorRow {
  readonly head: string;
  readonly body: string;
}

/** What a viewer reads; each reader is asked only by the kinds that need it. */
export interface MirrorSource {
  incidents(): readonly IncidentRecord[];
  units(): readonly UnitRecord[];
  radioMessages(): readonly RadioRecord[];
  hospitals(): readonly HospitalRecord[];
  /** The cover panel's rows (zone name, level, local resources). */
  coverRows(): readonly CoverRecord[];
  /** The staff panel's rows; none while the engine has no staff panel. */
  staffRows(): readonly StaffRecord[];
  selectedIncidentId(): string | null;
}

export interface IncidentRecord {
  readonly id: string;
  readonly service?: string;
  readonly status?: string;
  readonly address?: string;
  readonly closed?: boolean;
  readonly selectedPriority?: string;
  readonly expectedPriority?: string;
  readonly selectedType?: string;
  readonly expectedType?: string;
}
export interface UnitRecord {
  readonly id: string;
  readonly type?: string;
  readonly status?: string;
  readonly service?: string;
}
export interface RadioRecord {
  readonly id?: number;
  readonly unitId?: string;
  readonly channel?: string;
  readonly text?: string;
  readonly ack?: boolean;
  readonly createdAt?: number;
}
export interface HospitalRecord {
  readonly name?: string;
  readonly status?: string;
  readonly handoverDelay?: number;
}
export interface CoverRecord {
  readonly name?: string;
  readonly level?: string;
  readonly count?: number;
}
export interface StaffRecord {
  readonly name?: string;
  readonly role?: string;
  readonly status?: string;
  readonly fatigue?: number | string;
  readonly workload?: number | string;
}

export const EMPTY_TEXT: Readonly<Record<string, string>> = {
  CALL_QUEUE: 'No open calls.',
  RESOURCES: 'No resources.',
  RADIO: 'No unread radio.',
  HOSPITALS: 'No hospitals.',
  COVER: 'No cover data.',
  STAFF: 'No control-room staff.',
  INCIDENT_SUMMARY: 'No active incident.',
};

const text = (value: unknown): string => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));

/** Underscores as spaces, as role and status names are shown. */
const spaced = (value: unknown): string => text(value).replaceAll('_', ' ');

/** A share between 0 and 1 as a whole percentage; a text the engine already wrote stays as it is. */
export function percent(value: number | string | undefined): string {
  if (typeof value === 'string') return value;
  if (typeof value !== 'number' || !Number.isFinite(value)) return '0%';
  return `${Math.round(value * 100)}%`;
}

export function mirrorRows(kind: string, source: MirrorSource): MirrorRow[] {
  switch (kind) {
    case 'CALL_QUEUE':
      return source
        .incidents()
        .filter((i) => i.closed !== true)
        .slice(0, 20)
        .map((i) => ({ head: `${i.id} • ${i.service || 'AMBULANCE'}`, body: `${text(i.status)} — ${text(i.address)}` }));
    case 'RESOURCES':
      return source
        .units()
        .slice(0, 30)
        .map((u) => ({ head: `${u.id} • ${text(u.type)}`, body: `${text(u.status)} — ${text(u.service)}` }));
    case 'RADIO':
      return source
        .radioMessages()
        .map((m, index) => ({ m, index }))
        .filter(({ m }) => m.ack !== true)
        // Newest first; messages of the same moment by their order in the list, later first.
        .sort((a, b) => (b.m.createdAt ?? 0) - (a.m.createdAt ?? 0) || b.index - a.index)
        .slice(0, 20)
        .map(({ m }) => ({ head: `${text(m.unitId)} • ${m.channel || 'OPS'}`, body: text(m.text) }));
    case 'HOSPITALS':
      return source
        .hospitals()
        .map((h) => ({ head: text(h.name), body: `${text(h.status)} • handover ${finiteOr(h.handoverDelay)}m` }));
    case 'COVER':
      return source
        .coverRows()
        .map((c) => ({ head: `${text(c.name)} • ${text(c.level)}`, body: `${finiteOr(c.count)} local resource(s)` }));
    case 'STAFF':
      return source.staffRows().map((s) => ({
        head: `${text(s.name)} • ${spaced(s.role)}`,
        body: `${spaced(s.status)} • fatigue ${percent(s.fatigue)} • workload ${percent(s.workload)}`,
      }));
    case 'INCIDENT_SUMMARY': {
      const id = source.selectedIncidentId();
      const incident = id === null ? undefined : source.incidents().find((i) => i.id === id);
      if (!incident) return [];
      return [
        { head: `${incident.id} • ${incident.service || 'AMBULANCE'}`, body: text(incident.address) },
        {
          head: incident.selectedPriority || text(incident.expectedPriority),
          body: `${incident.selectedType || text(incident.expectedType)} • ${text(incident.status)}`,
        },
      ];
    }
    default:
      return [];
  }
}

function finiteOr(value: unknown): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '0';
}
