// The workstation side of a shared shift on the WebAssembly engine: the view
// checksum, views from a real session authority applied in order (late,
// damaged, gapped and unnumbered views), the local simulation idle, remote
// actions instead of local changes, and the watchdog.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { before, describe, test } from 'node:test';
import vm from 'node:vm';
import { paths } from '../paths.mjs';
import { KorvaneEngine, type EngineEffect } from '../src/engine/engine';

const STATION = 'LOCAL-001';

function factory(): KorvaneWasm.Factory {
  for (const file of [paths.engineJs, paths.engineWasm, paths.dataJs]) {
    assert.ok(fs.existsSync(file), `${file} is missing: build the engine and the catalogue first`);
  }
  return createRequire(import.meta.url)(paths.engineJs) as KorvaneWasm.Factory;
}

let catalogue = '';
function catalogueJson(): string {
  if (catalogue) return catalogue;
  const sandbox: { QK_DATA?: unknown } = {};
  vm.runInNewContext(fs.readFileSync(paths.dataJs, 'utf8'), sandbox);
  catalogue = JSON.stringify(sandbox.QK_DATA);
  return catalogue;
}

function engine(seed: number): Promise<KorvaneEngine> {
  return KorvaneEngine.create(factory(), {
    catalogueJson: catalogueJson(),
    seed,
    manualClockMs: 1_700_000_000_000,
    wasmBinary: fs.readFileSync(paths.engineWasm),
  });
}

/** FNV-1a over UTF-16 code units, each mixed in whole: the reference the engine must match. */
function fnv1a(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

interface View {
  snapshotSeq: number;
  checksum: string;
  simTime: number;
  incidents: Array<Record<string, unknown> & { id: string; status: string; _revision: number; questions: unknown[][] }>;
  units: Array<{ id: string; status: string }>;
  [field: string]: unknown;
}

const DEFINITION = {
  id: 'SESSION-TEST',
  name: 'Test Room',
  stationAssignmentMode: 'HOST_ASSIGN',
  gatewayEnabled: false,
  stations: [
    {
      id: STATION,
      name: 'Combined Control',
      services: ['AMBULANCE', 'POLICE', 'FIRE'],
      roles: ['CALL_HANDLING', 'DISPATCH'],
      permissions: ['VIEW_INCIDENTS', 'ANSWER_CALLS', 'UPDATE_CAD', 'DISPATCH_AMBULANCE', 'ACK_RADIO', 'VIEW_HOSPITALS'],
    },
  ],
};

function remoteActions(effects: readonly EngineEffect[]): Array<{ action: unknown; data: unknown }> {
  return effects.filter((e) => e.kind === 'remoteAction').map((e) => ({ action: e.action, data: e.data }));
}

describe('shared-shift workstation', () => {
  let authority: KorvaneEngine;
  let guest: KorvaneEngine;
  const viewAt = (snapshotSeq: number): View =>
    authority.run<View>('stationView', { stationId: STATION, revision: 9, authorityRevision: 4, snapshotSeq }).result;
  const checksum = (view: object): string => guest.run<{ checksum: string }>('v22SimpleChecksum', { view }).result.checksum;
  const apply = (view: object, stationId = STATION) =>
    guest.run<{ applied: boolean; resync: string | null; badge: { text: string; style: string } | null }>('mpOnSnapshot', {
      stationId,
      snapshot: view,
    });

  before(async () => {
    authority = await engine(11);
    authority.run('prepareCustom', { services: ['AMBULANCE', 'POLICE', 'FIRE'] });
    authority.run('startShift');
    for (let i = 0; i < 3; i++) authority.run('spawnIncident', {});
    guest = await engine(12);
    guest.run('enterDedicatedShift', {
      definition: DEFINITION,
      stationId: STATION,
      shiftMinutes: 30,
      difficulty: 'Standard',
      playerId: 'PLAYER-2',
      sessionCode: 'ABC123',
      operatorName: 'Dispatcher Two',
      isHolder: false,
    });
  });

  test('the checksum of an empty view at time 0, of the text abc, and of text beyond one code unit', () => {
    assert.equal(checksum({}), '8d0f9b12');
    assert.equal(checksum({ simTime: 0, incidents: [], units: [], radioMessages: [] }), '8d0f9b12');
    assert.equal(guest.run<{ checksum: string }>('v22SimpleChecksum', { text: 'abc' }).result.checksum, '1a47e90b');
    assert.equal(fnv1a('0###'), '8d0f9b12');
    const view = {
      simTime: 68461.75,
      incidents: [{ id: 'AMB-01001', status: 'CALL ACTIVE — é 🚑', _revision: 3 }],
      units: [{ id: 'AMB-01', status: 'MOBILE', incidentId: 'AMB-01001' }, { id: 'AMB-02', status: 'AVAILABLE' }],
      radioMessages: [{ id: 4, ack: true }, { id: 5, ack: false }],
    };
    assert.equal(checksum(view), fnv1a('68461#AMB-01001:CALL ACTIVE — é 🚑:3#AMB-01:MOBILE:AMB-01001|AMB-02:AVAILABLE:#4:1|5:0'));
  });

  test('the workstation enters the shift idle, as the station, with time the server’s', () => {
    assert.equal(guest.get('/multiplayerRole'), 'GUEST');
    assert.equal(guest.get('/dedicatedMode'), true);
    assert.equal(guest.get('/running'), true);
    assert.equal(guest.get('/speed'), 0);
    assert.equal(guest.get('/shiftLength'), 30);
    assert.equal(guest.panel<{ gameMode: string }>('topbar').gameMode, 'DEDICATED SERVER • Combined Control');
    const before = guest.get<number>('/simTime');
    for (let i = 0; i < 8; i++) guest.run('gameTick');
    assert.equal(guest.get('/simTime'), before, 'the main step moves nothing');
    assert.equal(guest.get<unknown[]>('/incidents').length, 0, 'no call is generated here');
    const speed = guest.run('setSpeed', { speed: 4 });
    assert.equal(guest.get('/speed'), 0);
    assert.ok(speed.effects.some((e) => e.kind === 'banner' && e.text === 'Simulation time is controlled by the dedicated server.'));
  });

  test('a view of the authority verifies, carries nothing hidden, and replaces the copy', () => {
    const view = viewAt(5);
    assert.equal(view.checksum, checksum(view));
    assert.ok(view.incidents.length > 0);
    for (const incident of view.incidents) {
      for (const hidden of ['expectedType', 'expectedPriority', 'truth', 'freeMap', 'callerPersonality']) {
        assert.equal(hidden in incident, false, `${hidden} left the authority`);
      }
      for (const question of incident.questions) assert.equal(question[2], null);
    }
    const result = apply(view);
    assert.equal(result.result.applied, true);
    assert.deepEqual(result.result.badge, { text: 'SYNCED', style: 'good' });
    assert.equal(result.result.resync, null);
    assert.deepEqual(
      guest.get<Array<{ id: string }>>('/incidents').map((i) => i.id),
      view.incidents.map((i) => i.id),
    );
    assert.equal(guest.get('/simTime'), view.simTime);
    assert.equal(guest.get('/multiplayerSnapshotSeq'), 5);
    assert.equal(guest.get('/multiplayerSnapshotRevision'), 4, 'the authority revision, not the session revision');
    assert.equal(guest.get<unknown[]>('/units').length, view.units.length);
  });

  test('late, repeated, damaged, gapped, unnumbered and misaddressed views', () => {
    const seqNow = guest.get<number>('/multiplayerSnapshotSeq');
    assert.equal(apply(viewAt(seqNow)).result.applied, false, 'repeated');
    assert.equal(apply(viewAt(seqNow - 1)).result.applied, false, 'late');

    const damaged = viewAt(seqNow + 1);
    damaged.incidents[0]!.status = 'TAMPERED';
    assert.deepEqual(apply(damaged).result, { applied: false, resync: 'checksum-mismatch', badge: null });
    assert.equal(guest.get('/multiplayerSnapshotSeq'), seqNow);

    const unchecked = viewAt(seqNow + 1) as Partial<View>;
    delete unchecked.checksum;
    assert.equal(apply(unchecked).result.applied, true, 'a view without a checksum is applied unchecked');

    const gapped = apply(viewAt(seqNow + 5)).result;
    assert.equal(gapped.applied, true);
    assert.equal(gapped.resync, 'snapshot-gap');

    const unnumbered = { ...viewAt(0) } as Partial<View>;
    delete unnumbered.snapshotSeq;
    assert.equal(apply(unnumbered).result.applied, true);
    assert.equal(guest.get('/multiplayerSnapshotSeq'), seqNow + 6, 'counted as previous + 1');

    assert.equal(apply(viewAt(seqNow + 20), 'AMB-CALL').result.applied, false, 'another station’s view');
  });

  test('operations become remote actions; the copy changes only with the next view', () => {
    const seq = guest.get<number>('/multiplayerSnapshotSeq');
    const view = viewAt(seq + 1);
    const target = view.incidents.find((i) => i.answered !== true)!;
    target._revision = 4;
    view.checksum = checksum(view);
    assert.equal(apply(view).result.applied, true);

    const selected = guest.run('selectIncident', { id: target.id });
    assert.deepEqual(remoteActions(selected.effects), [{ action: 'TAKE_CALL', data: { incidentId: target.id } }]);
    assert.equal(guest.get('/selectedIncidentId'), target.id);
    const copy = guest.get<Array<{ id: string; answered: boolean }>>('/incidents').find((i) => i.id === target.id)!;
    assert.equal(copy.answered, false, 'the call is answered by the authority, not here');

    const saved = guest.run('saveCad', { incidentId: target.id, patient: '  Sam Jones  ', cad: ' Fall at home. ' });
    const [save] = remoteActions(saved.effects);
    assert.equal(save?.action, 'SAVE_CAD');
    const data = save!.data as Record<string, unknown>;
    assert.equal(data.incidentId, target.id);
    assert.equal(data.patient, 'Sam Jones');
    assert.equal(data.cad, 'Fall at home.');
    assert.deepEqual(guest.run('mpActionPayload', { action: 'SAVE_CAD', data }).result, {
      action: 'SAVE_CAD',
      data,
      expectedSnapshotSeq: seq + 1,
      expectedIncidentRevision: 4,
    });
    assert.equal(
      guest.run<{ expectedIncidentRevision: unknown }>('mpActionPayload', { action: 'ACK_RADIO', data: { radioId: 1 } }).result
        .expectedIncidentRevision,
      null,
    );

    const unit = view.units[0]!;
    const dispatched = guest.run('dispatchUnit', { unitId: unit.id, incidentId: target.id });
    assert.deepEqual(remoteActions(dispatched.effects), [{ action: 'DISPATCH_UNIT', data: { incidentId: target.id, unitId: unit.id } }]);

    const asked = guest.run('askFreeQuestion', { incidentId: target.id, text: '  is he breathing?  ' });
    assert.deepEqual(remoteActions(asked.effects), [
      { action: 'ASK_FREE_QUESTION', data: { incidentId: target.id, text: 'is he breathing?' } },
    ]);
    assert.deepEqual(remoteActions(guest.run('askFreeQuestion', { incidentId: target.id, text: '   ' }).effects), []);

    // A CAD the copy shows closed is refused here and nothing is sent.
    const closedView = viewAt(seq + 2);
    const closing = closedView.incidents.find((i) => i.id === target.id)!;
    closing.closed = true;
    closedView.checksum = checksum(closedView);
    apply(closedView);
    assert.throws(() => guest.run('closeCad', { incidentId: target.id }), { message: `${target.id} is already closed.` });
  });

  test('the watchdog: WAITING after 3 s without a view, STALE with a resynchronisation after 6.5 s', () => {
    apply(viewAt(guest.get<number>('/multiplayerSnapshotSeq') + 1));
    const watch = () => guest.run<{ badge: { text: string; style: string } | null; resync: string | null }>('v22ClientWatchdog').result;
    guest.run('advanceReal', { ms: 3000 });
    assert.deepEqual(watch(), { badge: null, resync: null });
    guest.run('advanceReal', { ms: 1 });
    assert.deepEqual(watch(), { badge: { text: 'WAITING', style: 'warn' }, resync: null });
    guest.run('advanceReal', { ms: 3500 });
    assert.deepEqual(watch(), { badge: { text: 'STALE', style: 'bad' }, resync: 'watchdog-timeout' });
    apply(viewAt(guest.get<number>('/multiplayerSnapshotSeq') + 1));
    assert.deepEqual(watch(), { badge: null, resync: null });
  });

  test('leaving puts every shared-shift field back and stops the shift here', () => {
    const left = guest.run('leaveDedicated');
    assert.ok(left.effects.some((e) => e.kind === 'timer' && e.running === false));
    assert.equal(guest.get('/multiplayerRole'), null);
    assert.equal(guest.get('/dedicatedMode'), false);
    assert.equal(guest.get('/dedicatedAuthority'), 'OFFLINE');
    assert.equal(guest.get('/running'), false);
    assert.throws(() => guest.run('mpActionPayload', { action: 'END_CALL', data: {} }), { message: 'Not connected as a multiplayer client.' });
  });
});
