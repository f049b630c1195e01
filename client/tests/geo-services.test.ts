import assert from 'node:assert/strict';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { after, before, describe, test } from 'node:test';
import type { EngineEffect } from '../src/engine/engine';
import type { EngineHost } from '../src/engine/runtime';
import { GeoServices, defaultServiceBase, serviceUrl } from '../src/map/geo-services';
import type { MapSettings } from '../src/map/map-view';

/** The engine side: delivers effects and records the answer operations run. */
class RecordingHost {
  readonly answers: { op: string; args: Record<string, unknown> }[] = [];
  private listener: ((effects: readonly EngineEffect[]) => void) | null = null;
  loaded = true;
  running = false;
  onEffects(listener: (effects: readonly EngineEffect[]) => void): void {
    this.listener = listener;
  }
  deliver(effects: EngineEffect[]): void {
    this.running = true;
    this.listener?.(effects);
    this.running = false;
  }
  run(op: string, args: Record<string, unknown>): unknown {
    assert.equal(this.running, false, `${op} ran inside the operation that asked`);
    this.answers.push({ op, args });
    return { accepted: true };
  }
  async answered(count: number): Promise<void> {
    for (let i = 0; i < 200 && this.answers.length < count; i++) await new Promise((r) => setTimeout(r, 10));
    assert.equal(this.answers.length, count);
  }
}

function settings(fields: Partial<MapSettings>): MapSettings {
  return { mapStyleUrl: 'x', offlineMapStyleUrl: 'y', routingServiceUrl: '', geocoderUrl: '', geoTimeoutMs: 2000, ...fields };
}

describe('geo services', () => {
  let server: http.Server;
  let base = '';
  const seen: string[] = [];
  before(async () => {
    server = http.createServer((req, res) => {
      seen.push(req.url ?? '');
      if (req.url?.startsWith('/slow/')) return; // never answers
      if (req.url?.startsWith('/down/')) {
        res.writeHead(503, { 'Content-Type': 'application/json' }).end('{"error":"down"}');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ code: 'Ok', url: req.url }));
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  after(() => {
    server.closeAllConnections();
    server.close();
  });

  test('each request goes to its service and comes back as the answer operation, after the asking operation', async () => {
    const host = new RecordingHost();
    new GeoServices(host as unknown as EngineHost, () => settings({ routingServiceUrl: `${base}/osrm/`, geocoderUrl: `${base}/photon` }));
    host.deliver([
      { kind: 'repaint', panels: ['map'] },
      { kind: 'routeRequest', requestId: 4, path: '/route/v1/driving/-2.5,51.4;-2.3,51.3?overview=full', timeoutMs: 2000 },
      { kind: 'durationTableRequest', requestId: 5, path: '/table/v1/driving/-2.5,51.4;-2.3,51.3?sources=0' },
      { kind: 'geocodeRequest', requestId: 6, path: '/api/?q=Temple%20Meads&limit=6' },
    ]);
    await host.answered(3);
    const byOp = Object.fromEntries(host.answers.map((a) => [a.op, a.args]));
    assert.deepEqual(Object.keys(byOp).sort(), ['durationTableAnswer', 'geocodeAnswer', 'liveRouteAnswer']);
    assert.equal(byOp.liveRouteAnswer!.requestId, 4);
    assert.equal(byOp.liveRouteAnswer!.status, 200);
    assert.equal(JSON.parse(String(byOp.liveRouteAnswer!.body)).url, '/osrm/route/v1/driving/-2.5,51.4;-2.3,51.3?overview=full');
    assert.equal(JSON.parse(String(byOp.geocodeAnswer!.body)).url, '/photon/api/?q=Temple%20Meads&limit=6');
    assert.equal(byOp.durationTableAnswer!.requestId, 5);
  });

  test('failures are answers: no service, an error status, a time-out, a refused connection', async () => {
    const host = new RecordingHost();
    let current = settings({});
    new GeoServices(host as unknown as EngineHost, () => current);
    // A page that did not come over http(s) has no default service.
    host.deliver([{ kind: 'geocodeRequest', requestId: 1, path: '/api/?q=x' }]);
    await host.answered(1);
    assert.deepEqual(host.answers[0], { op: 'geocodeAnswer', args: { requestId: 1, error: 'No geo service is configured' } });

    current = settings({ routingServiceUrl: `${base}/down`, geoTimeoutMs: 150 });
    host.deliver([{ kind: 'durationTableRequest', requestId: 2, path: '/table/v1/driving/1,2;3,4' }]);
    await host.answered(2);
    assert.deepEqual(host.answers[1]!.args, { requestId: 2, status: 503, body: '{"error":"down"}' });

    current = settings({ routingServiceUrl: `${base}/slow`, geoTimeoutMs: 150 });
    host.deliver([{ kind: 'routeRequest', requestId: 3, path: '/route/v1/driving/1,2;3,4', timeoutMs: 120 }]);
    await host.answered(3);
    assert.deepEqual(host.answers[2]!.args, { requestId: 3, error: 'Timeout' });

    current = settings({ routingServiceUrl: 'http://127.0.0.1:9' });
    host.deliver([{ kind: 'routeRequest', requestId: 7, path: '/route/v1/driving/1,2;3,4', timeoutMs: 2000 }]);
    await host.answered(4);
    assert.equal(host.answers[3]!.args.requestId, 7);
    assert.equal(typeof host.answers[3]!.args.error, 'string');

    // Requests the engine would never make are left alone.
    host.deliver([{ kind: 'routeRequest', requestId: 0, path: '/x' }, { kind: 'routeRequest', requestId: 8, path: 'http://elsewhere/' }]);
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(host.answers.length, 4);
  });

  test('the default service is the page\'s own server over http(s) only', () => {
    assert.equal(defaultServiceBase('osrm', { protocol: 'https:', origin: 'https://play.example.org' }), 'https://play.example.org/geo/osrm');
    assert.equal(defaultServiceBase('photon', { protocol: 'http:', origin: 'http://127.0.0.1:8080' }), 'http://127.0.0.1:8080/geo/photon');
    assert.equal(defaultServiceBase('osrm', { protocol: 'file:', origin: 'null' }), '');
    assert.equal(defaultServiceBase('osrm', { protocol: 'korvane:', origin: 'korvane://app' }), '');
    assert.equal(serviceUrl('http://h/geo/osrm//', '/route/v1/x'), 'http://h/geo/osrm/route/v1/x');
  });
});
