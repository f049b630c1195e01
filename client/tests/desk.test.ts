import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { defaultLayout, fitLayout, newDuplicate, normaliseEntry, parseLayout, type WindowEntry } from '../src/ui/desk/layout';
import { EMPTY_TEXT, mirrorRows, type MirrorSource } from '../src/ui/desk/mirrors';

const base = { id: 'queue', kind: 'CALL_QUEUE' };

describe('workstation layout', () => {
  test('entries are kept on the 12-pixel grid, inside the area and at least 260 × 160', () => {
    const cases: Array<[Partial<WindowEntry>, Partial<WindowEntry>]> = [
      [{ x: -7, y: -30 }, { x: 0, y: 0 }],
      [{ width: 371, height: 245 }, { width: 372, height: 240 }],
      [{ x: 17, y: 18 }, { x: 12, y: 24 }],
      [{ width: 100, height: 40 }, { width: 260, height: 160 }],
      // 255 rounds to 252, which is still below the minimum.
      [{ width: 255, height: 155 }, { width: 260, height: 160 }],
      [{ monitor: 'MONITOR-9' as never, minimized: 'yes' as never }, { monitor: 'MONITOR-1', minimized: false }],
      // Unreadable numbers fall back to 0 and the minimum, which lies off the grid (260 → 264).
      [{ x: Number.NaN, width: Number.POSITIVE_INFINITY }, { x: 0, width: 264 }],
    ];
    for (const [given, expected] of cases) {
      const entry = normaliseEntry({ ...base, ...given });
      for (const [field, value] of Object.entries(expected)) {
        assert.equal(entry[field as keyof WindowEntry], value, `${JSON.stringify(given)} → ${field}`);
      }
    }
  });

  test('a stored text without a readable windows list is ignored', () => {
    for (const text of [null, '', '{', 'null', '42', '"text"', '{"activeMonitor":"MONITOR-2"}', '{"windows":{}}']) {
      assert.equal(parseLayout(text), null, String(text));
    }
    const parsed = parseLayout(
      JSON.stringify({
        activeMonitor: 'MONITOR-3',
        windows: [{ id: 'map', kind: 'MAP', monitor: 'MONITOR-2', x: 5, y: 7, width: 371, height: 245 }, { kind: 'NO_ID' }, 7],
      }),
    );
    assert.deepEqual(parsed, {
      activeMonitor: 'MONITOR-3',
      windows: [{ id: 'map', kind: 'MAP', monitor: 'MONITOR-2', x: 0, y: 12, width: 372, height: 240, minimized: false }],
      duplicates: [],
    });
  });

  test('duplicate viewers cascade from 48, 48 by 24 on the active monitor', () => {
    const layout = defaultLayout();
    layout.activeMonitor = 'MONITOR-2';
    const offsets: number[] = [];
    for (let n = 0; n < 4; n++) {
      const entry = newDuplicate(layout, 'RADIO', 1000);
      layout.duplicates.push(entry);
      offsets.push(entry.x, entry.y);
      assert.equal(entry.monitor, 'MONITOR-2');
      assert.equal(entry.width, 396, '390 wide rounds to the grid');
      assert.equal(entry.height, 300);
    }
    assert.deepEqual(offsets, [48, 48, 72, 72, 96, 96, 120, 120]);
    assert.equal(new Set(layout.duplicates.map((d) => d.id)).size, 4, 'ids stay unique within one millisecond');
    assert.match(layout.duplicates[0]!.id, /^mirror-radio-1000$/);
  });

  test('the default desk fits a smaller screen without overlapping windows, and is untouched on a large one', () => {
    const normalised = defaultLayout();
    normalised.windows = normalised.windows.map(normaliseEntry);
    assert.deepEqual(fitLayout(defaultLayout(), 1584, 860), normalised);
    for (const [width, height] of [
      [1088, 610],
      [900, 500],
    ] as const) {
      const fitted = fitLayout(defaultLayout(), width, height);
      for (const w of fitted.windows) {
        assert.ok(w.width >= 260 && w.height >= 160, `${w.id} keeps its minimum`);
        assert.equal(w.x % 12, 0);
        assert.equal(w.width % 12, 0);
        for (const other of fitted.windows) {
          if (other === w || other.monitor !== w.monitor) continue;
          const overlap = w.x < other.x + other.width && other.x < w.x + w.width && w.y < other.y + other.height && other.y < w.y + w.height;
          assert.ok(!overlap, `${w.id} overlaps ${other.id} at ${width}×${height}`);
        }
      }
      const m1 = fitted.windows.filter((w) => w.monitor === 'MONITOR-1');
      if (width >= 1088) assert.ok(Math.max(...m1.map((w) => w.x + w.width)) <= width, 'the calls monitor fits across');
    }
  });
});

function source(parts: Partial<{ [K in keyof MirrorSource]: ReturnType<MirrorSource[K]> }>): MirrorSource {
  return {
    incidents: () => parts.incidents ?? [],
    units: () => parts.units ?? [],
    radioMessages: () => parts.radioMessages ?? [],
    hospitals: () => parts.hospitals ?? [],
    coverRows: () => parts.coverRows ?? [],
    staffRows: () => parts.staffRows ?? [],
    selectedIncidentId: () => parts.selectedIncidentId ?? null,
  };
}

describe('duplicate viewer rows', () => {
  test('each kind draws its rows from the shift', () => {
    const shift = source({
      incidents: [
        { id: 'AMB-01001', service: 'AMBULANCE', status: 'WAITING', address: 'Park Street', closed: false, expectedPriority: 'High', expectedType: 'Fall' },
        { id: 'POL-01002', service: 'POLICE', status: 'CLOSED', address: 'Quay', closed: true },
        { id: 'FIR-01003', service: '', status: 'ANSWERED', address: 'Mill Lane', selectedPriority: 'Critical', selectedType: 'House fire' },
      ],
      units: [{ id: 'AMB-12', type: 'DCA', status: 'AVAILABLE', service: 'AMBULANCE' }],
      radioMessages: [
        { id: 1, unitId: 'AMB-12', channel: 'AMB-OPS', text: 'old', ack: false, createdAt: 10 },
        { id: 2, unitId: 'AMB-14', channel: '', text: 'acked', ack: true, createdAt: 30 },
        { id: 3, unitId: 'AMB-15', channel: '', text: 'new', ack: false, createdAt: 20 },
      ],
      hospitals: [{ name: 'Southmead', status: 'OPEN', handoverDelay: 15 }],
      coverRows: [{ name: 'Bristol Central', level: 'GOOD', count: 1 }],
      staffRows: [{ name: 'Priya Shah', role: 'CALL_HANDLER', status: 'AVAILABLE', fatigue: 0.126, workload: 0.5 }],
      selectedIncidentId: 'FIR-01003',
    });
    const rows = (kind: string) => mirrorRows(kind, shift).map((r) => [r.head, r.body]);
    assert.deepEqual(rows('CALL_QUEUE'), [
      ['AMB-01001 • AMBULANCE', 'WAITING — Park Street'],
      ['FIR-01003 • AMBULANCE', 'ANSWERED — Mill Lane'],
    ]);
    assert.deepEqual(rows('RESOURCES'), [['AMB-12 • DCA', 'AVAILABLE — AMBULANCE']]);
    assert.deepEqual(rows('RADIO'), [
      ['AMB-15 • OPS', 'new'],
      ['AMB-12 • AMB-OPS', 'old'],
    ]);
    assert.deepEqual(rows('HOSPITALS'), [['Southmead', 'OPEN • handover 15m']]);
    assert.deepEqual(rows('COVER'), [['Bristol Central • GOOD', '1 local resource(s)']]);
    assert.deepEqual(rows('STAFF'), [['Priya Shah • CALL HANDLER', 'AVAILABLE • fatigue 13% • workload 50%']]);
    assert.deepEqual(rows('INCIDENT_SUMMARY'), [
      ['FIR-01003 • AMBULANCE', 'Mill Lane'],
      ['Critical', 'House fire • ANSWERED'],
    ]);
  });

  test('lists are capped: 20 open calls, 30 units, the 20 newest unread messages', () => {
    const many = <T>(n: number, make: (i: number) => T) => Array.from({ length: n }, (_, i) => make(i));
    const shift = source({
      incidents: many(25, (i) => ({ id: `AMB-${i}`, status: 'WAITING', address: 'x' })),
      units: many(35, (i) => ({ id: `U${i}` })),
      radioMessages: many(25, (i) => ({ unitId: `U${i}`, text: 't', ack: false, createdAt: i })),
    });
    assert.equal(mirrorRows('CALL_QUEUE', shift).length, 20);
    assert.equal(mirrorRows('RESOURCES', shift).length, 30);
    const radio = mirrorRows('RADIO', shift);
    assert.equal(radio.length, 20);
    assert.equal(radio[0]!.head, 'U24 • OPS');
    assert.equal(radio[19]!.head, 'U5 • OPS');
  });

  test('an empty shift gives no rows, and every kind has its empty text', () => {
    const empty = source({ selectedIncidentId: 'AMB-gone' });
    for (const kind of ['CALL_QUEUE', 'RESOURCES', 'RADIO', 'HOSPITALS', 'COVER', 'STAFF', 'INCIDENT_SUMMARY']) {
      assert.deepEqual(mirrorRows(kind, empty), [], kind);
      assert.ok(EMPTY_TEXT[kind], `${kind} has an empty text`);
    }
    assert.equal(EMPTY_TEXT.STAFF, 'No control-room staff.');
    assert.equal(EMPTY_TEXT.INCIDENT_SUMMARY, 'No active incident.');
  });
});
