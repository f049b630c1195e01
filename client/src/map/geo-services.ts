// Carries the engine's live routing and address-search requests to the
// routing service (OSRM: routes and duration tables) and the geocoder
// (Photon), and hands each reply back as the engine's answer operation. The
// engine decides what a reply means; this module only fetches.
//
//   const geo = new GeoServices(host, () => settings);
//   // from then on every routeRequest / durationTableRequest / geocodeRequest
//   // effect is fetched and answered (liveRouteAnswer, durationTableAnswer,
//   // geocodeAnswer), or answered as failed when no service is configured.
//
// Requests are plain GETs without credentials. Without a configured address
// the page's own server answers (/geo/osrm, /geo/photon) when the page came
// over http(s); a page opened from a file or the desktop bundle has no
// service and every request fails at once, so routing stays on the fallback
// engine.

import type { EngineEffect } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import type { MapSettings } from './map-view';

const ANSWERS: Readonly<Record<string, string>> = {
  routeRequest: 'liveRouteAnswer',
  durationTableRequest: 'durationTableAnswer',
  geocodeRequest: 'geocodeAnswer',
};

/** The page's own server's geo endpoints, when the page was served over http(s). */
export function defaultServiceBase(
  kind: 'osrm' | 'photon',
  location: Pick<Location, 'protocol' | 'origin'> | undefined = globalThis.location,
): string {
  if (!location || (location.protocol !== 'http:' && location.protocol !== 'https:')) return '';
  return `${location.origin}/geo/${kind}`;
}

/** The base address with the request's path (which starts with "/"). */
export function serviceUrl(base: string, path: string): string {
  return base.replace(/\/+$/, '') + path;
}

export interface GeoAnswer {
  readonly requestId: number;
  readonly error?: string;
  readonly status?: number;
  readonly body?: string;
}

export class GeoServices {
  /** Requests sent and not yet answered (tests and benchmarks read it). */
  inFlight = 0;

  constructor(
    private readonly host: EngineHost,
    private readonly settings: () => MapSettings,
    private readonly fetcher: typeof fetch = (input, init) => fetch(input, init),
  ) {
    host.onEffects((effects) => this.take(effects));
  }

  private take(effects: readonly EngineEffect[]): void {
    for (const effect of effects) {
      const answerOp = ANSWERS[effect.kind];
      if (!answerOp) continue;
      const requestId = Number(effect.requestId);
      const path = typeof effect.path === 'string' ? effect.path : '';
      if (!Number.isInteger(requestId) || requestId < 1 || !path.startsWith('/')) continue;
      const settings = this.settings();
      const geocode = effect.kind === 'geocodeRequest';
      const base = geocode
        ? settings.geocoderUrl || defaultServiceBase('photon')
        : settings.routingServiceUrl || defaultServiceBase('osrm');
      const timeoutMs = typeof effect.timeoutMs === 'number' ? effect.timeoutMs : settings.geoTimeoutMs;
      this.inFlight += 1;
      void this.request(base, path, timeoutMs).then((answer) => {
        this.inFlight -= 1;
        this.answer(answerOp, { requestId, ...answer });
      });
    }
  }

  /** Never rejects: a failure is an answer with `error`. Always settles after the current operation. */
  private async request(base: string, path: string, timeoutMs: number): Promise<Omit<GeoAnswer, 'requestId'>> {
    // The answer must not run inside the operation whose effects asked.
    await Promise.resolve();
    if (!base) return { error: 'No geo service is configured' };
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    try {
      const reply = await this.fetcher(serviceUrl(base, path), {
        method: 'GET',
        credentials: 'omit',
        cache: 'no-store',
        signal: controller.signal,
      });
      const body = await reply.text();
      return { status: reply.status, body };
    } catch (err) {
      return { error: controller.signal.aborted ? 'Timeout' : err instanceof Error ? err.message || 'Request failed' : 'Request failed' };
    } finally {
      clearTimeout(timer);
    }
  }

  private answer(op: string, answer: GeoAnswer): void {
    if (!this.host.loaded) return;
    try {
      this.host.run(op, answer);
    } catch (err) {
      // A late or superseded answer is refused quietly by the engine; nothing to show.
      console.warn(`${op} ${answer.requestId}:`, err);
    }
  }
}
