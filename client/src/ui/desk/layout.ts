// The workstation layout record: where each window of the desk sits, on which
// of the three virtual monitors, and the duplicate viewers. Pure data and
// rules (no DOM), so the window manager and the unit tests share them.
//
//   const layout = defaultLayout();
//   const stored = parseLayout(localStorage.getItem(LAYOUT_KEY)); // null when unreadable
//   const entry = normaliseEntry({ ...layout.windows[0]!, x: -7, width: 371 }); // x 0, width 372

export const LAYOUT_KEY = 'qk_cc_workstation_layout_v13';
export const GRID = 12;
export const MIN_WIDTH = 260;
export const MIN_HEIGHT = 160;
export const MONITORS = ['MONITOR-1', 'MONITOR-2', 'MONITOR-3'] as const;
export type Monitor = (typeof MONITORS)[number];

export interface WindowEntry {
  id: string;
  kind: string;
  monitor: Monitor;
  x: number;
  y: number;
  width: number;
  height: number;
  minimized: boolean;
}

export interface WorkstationLayout {
  activeMonitor: Monitor;
  windows: WindowEntry[];
  duplicates: WindowEntry[];
}

type Row = readonly [id: string, kind: string, monitor: 1 | 2 | 3, x: number, y: number, width: number, height: number];

const DEFAULT_WINDOWS: readonly Row[] = [
  ['queue', 'CALL_QUEUE', 1, 0, 0, 300, 620],
  ['call', 'CALL_HANDLER', 1, 312, 0, 650, 620],
  ['cad', 'CAD', 1, 974, 0, 430, 620],
  ['resources', 'RESOURCES', 2, 0, 0, 360, 620],
  ['map', 'MAP', 2, 372, 0, 1032, 620],
  ['radio', 'RADIO', 3, 0, 0, 430, 620],
  ['cover', 'COVER', 3, 442, 0, 300, 300],
  ['hospitals', 'HOSPITALS', 3, 754, 0, 330, 300],
  ['custody', 'CUSTODY', 3, 1096, 0, 308, 300],
  ['staff', 'STAFF', 3, 442, 312, 480, 308],
  ['network', 'NETWORK', 3, 934, 312, 470, 308],
];

/** Kinds a duplicate viewer can mirror, with the window manager's button labels. */
export const DUPLICATE_KINDS: ReadonlyArray<{ readonly kind: string; readonly label: string }> = [
  { kind: 'CALL_QUEUE', label: 'CALLS' },
  { kind: 'RESOURCES', label: 'RESOURCES' },
  { kind: 'RADIO', label: 'RADIO' },
  { kind: 'HOSPITALS', label: 'HOSPITALS' },
  { kind: 'COVER', label: 'COVER' },
  { kind: 'INCIDENT_SUMMARY', label: 'INCIDENT SUMMARY' },
  { kind: 'STAFF', label: 'STAFF' },
];

/** The window manager's focus buttons, in menu order. */
export const FOCUS_TARGETS: ReadonlyArray<{ readonly id: string; readonly label: string }> = [
  { id: 'queue', label: 'CALL QUEUE' },
  { id: 'call', label: 'CALL HANDLER' },
  { id: 'cad', label: 'CAD' },
  { id: 'resources', label: 'RESOURCES' },
  { id: 'map', label: 'MAP' },
  { id: 'radio', label: 'RADIO' },
  { id: 'cover', label: 'COVER' },
  { id: 'hospitals', label: 'HOSPITALS' },
  { id: 'custody', label: 'CUSTODY' },
  { id: 'network', label: 'NETWORK' },
  { id: 'staff', label: 'CONTROL STAFF' },
];

export function defaultLayout(): WorkstationLayout {
  return {
    activeMonitor: 'MONITOR-1',
    windows: DEFAULT_WINDOWS.map(([id, kind, monitor, x, y, width, height]) => ({
      id,
      kind,
      monitor: MONITORS[monitor - 1]!,
      x,
      y,
      width,
      height,
      minimized: false,
    })),
    duplicates: [],
  };
}

export function isMonitor(value: unknown): value is Monitor {
  return (MONITORS as readonly unknown[]).includes(value);
}

export function nextMonitor(monitor: Monitor): Monitor {
  return MONITORS[(MONITORS.indexOf(monitor) + 1) % MONITORS.length]!;
}

/** "M1", "M2", "M3". */
export function monitorLabel(monitor: Monitor): string {
  return `M${MONITORS.indexOf(monitor) + 1}`;
}

/** The nearest multiple of the grid step. */
export function snap(value: number): number {
  return Math.round(value / GRID) * GRID;
}

function finite(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/**
 * An entry as the desk keeps it: position and size on the grid, x and y at
 * least 0, at least 260 × 160, a known monitor, `minimized` true or false.
 * The minimum applies after rounding, so it always holds.
 */
export function normaliseEntry(entry: Partial<WindowEntry> & { id: string; kind: string }): WindowEntry {
  return {
    id: entry.id,
    kind: entry.kind,
    monitor: isMonitor(entry.monitor) ? entry.monitor : 'MONITOR-1',
    x: Math.max(0, snap(finite(entry.x, 0))),
    y: Math.max(0, snap(finite(entry.y, 0))),
    width: Math.max(MIN_WIDTH, snap(finite(entry.width, MIN_WIDTH))),
    height: Math.max(MIN_HEIGHT, snap(finite(entry.height, MIN_HEIGHT))),
    minimized: entry.minimized === true,
  };
}

function entryOf(value: unknown): WindowEntry | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  if (typeof record.id !== 'string' || typeof record.kind !== 'string') return null;
  return normaliseEntry(record as Partial<WindowEntry> & { id: string; kind: string });
}

/**
 * A stored layout text as a layout, or null when it cannot be read or has no
 * `windows` list (the desk then keeps the layout it has). Entries without an
 * id or kind are dropped; the rest are normalised.
 */
export function parseLayout(text: string | null): WorkstationLayout | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  if (!Array.isArray(record.windows)) return null;
  const list = (items: unknown): WindowEntry[] =>
    Array.isArray(items) ? items.map(entryOf).filter((e): e is WindowEntry => e !== null) : [];
  return {
    activeMonitor: isMonitor(record.activeMonitor) ? record.activeMonitor : 'MONITOR-1',
    windows: list(record.windows),
    duplicates: list(record.duplicates),
  };
}

/** The id of a new duplicate viewer: "mirror-", the kind in lower case, "-", the creation time. */
export function duplicateId(kind: string, nowMs: number, taken: ReadonlySet<string>): string {
  let ms = nowMs;
  while (taken.has(`mirror-${kind.toLowerCase()}-${ms}`)) ms += 1;
  return `mirror-${kind.toLowerCase()}-${ms}`;
}

/** A new viewer on the active monitor, cascading 24 pixels down and right per existing viewer from 48, 48. */
export function newDuplicate(layout: WorkstationLayout, kind: string, nowMs: number): WindowEntry {
  const offset = 48 + 24 * layout.duplicates.length;
  const taken = new Set(layout.duplicates.map((d) => d.id));
  return normaliseEntry({
    id: duplicateId(kind, nowMs, taken),
    kind,
    monitor: layout.activeMonitor,
    x: offset,
    y: offset,
    width: 390,
    height: 300,
    minimized: false,
  });
}

/**
 * The default desk fitted into a smaller workspace area (width × height in
 * pixels): on each monitor the windows' positions and sizes shrink in
 * proportion, keep their minimum size, and are pushed right (then down) past
 * any neighbour they would now overlap; the largest proportion whose result
 * fits is taken. A desk that already fits is unchanged. Windows that cannot
 * fit even at their minimum run past the edge (the workspace area scrolls).
 */
export function fitLayout(layout: WorkstationLayout, width: number, height: number): WorkstationLayout {
  const fitted = layout.windows.map((w) => ({ ...w }));
  for (const monitor of MONITORS) {
    const on = fitted.filter((w) => w.monitor === monitor);
    if (on.length === 0) continue;
    fitAxis(on, 'x', width);
    fitAxis(on, 'y', height);
  }
  return { ...layout, windows: fitted.map(normaliseEntry) };
}

type Axis = 'x' | 'y';
const SIZE: Record<Axis, 'width' | 'height'> = { x: 'width', y: 'height' };
const ACROSS: Record<Axis, Axis> = { x: 'y', y: 'x' };
/** The minimum sizes as whole grid steps, so that no later rounding widens a window. */
const GRID_MIN: Record<Axis, number> = { x: Math.ceil(MIN_WIDTH / GRID) * GRID, y: Math.ceil(MIN_HEIGHT / GRID) * GRID };

function fitAxis(on: WindowEntry[], axis: Axis, limit: number): void {
  const size = SIZE[axis];
  const extent = (list: readonly WindowEntry[]) => Math.max(...list.map((w) => w[axis] + w[size]));
  if (extent(on) <= limit) return;
  const original = on.map((w) => ({ at: w[axis], size: w[size] }));
  let scale = limit / extent(on);
  for (;;) {
    on.forEach((w, i) => {
      const start = Math.floor((original[i]!.at * scale) / GRID) * GRID;
      const end = Math.floor(((original[i]!.at + original[i]!.size) * scale) / GRID) * GRID;
      w[axis] = start;
      w[size] = Math.max(GRID_MIN[axis], end - start);
    });
    pushApart(on, axis);
    if (extent(on) <= limit || scale < 0.2) return;
    scale -= 0.02;
  }
}

/** Along one axis, a window that overlaps an earlier one (whose span across meets its own) moves past it. */
function pushApart(on: WindowEntry[], axis: Axis): void {
  const size = SIZE[axis];
  const across = ACROSS[axis];
  const acrossSize = SIZE[across];
  const ordered = [...on].sort((a, b) => a[axis] - b[axis] || a[across] - b[across]);
  ordered.forEach((w, i) => {
    for (const earlier of ordered.slice(0, i)) {
      const meet = w[across] < earlier[across] + earlier[acrossSize] && earlier[across] < w[across] + w[acrossSize];
      if (meet && w[axis] < earlier[axis] + earlier[size] + GRID) w[axis] = earlier[axis] + earlier[size] + GRID;
    }
  });
}
