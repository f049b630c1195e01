// The LIVE OPERATIONS MAP panel: the MapLibre map with the engine's markers,
// cover rings and active route, the nearest-unit line, the layer filters and
// the address search. The engine says what is on the map (`panel("map")`);
// this module only draws it and passes the player's choices back.
//
//   const liveMap = new LiveMap(host);
//   liveMap.wire();
//   // then: the engine's {kind:"map", action:"init"} effect creates the map
//   // (50 ms after a shift start or a recovery), and every repaint of "map"
//   // or "all" redraws it from one view model:
//   liveMap.redraw();          // = liveMap.render(host.panel('map'))
//
// The renderer is the page's global `maplibregl` (loaded before the game);
// without it the panel shows its offline notice and nothing else is drawn.
// The map opens on the configured online style and falls back to the
// offline basemap shipped with the client when that style or its tiles fail,
// or do not finish within a few seconds.
//
// Markers are kept by key and only moved, restyled or retitled when their
// row changes, so a busy shift costs a few property writes per step; while
// the map has no room on screen (its desk window on another monitor) the
// steps do not hand its view over at all, and it is drawn afresh when it
// shows.

import type * as MapLibre from 'maplibre-gl';
import type { EngineEffect, PanelViews } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import { isEngineError } from '../engine/engine';
import { reportError, showBanner } from '../ui/banners';
import { byId, element, setText } from '../ui/dom';
import { GeoServices } from './geo-services';
import { MapSettingsSection } from './map-settings';
import {
  HIDDEN,
  INCIDENT_POPUP,
  RESTRICTED,
  placeable,
  SELECTED,
  type AddressResultView,
  type IncidentPopupView,
  type MapLayer,
  type MapSettings,
  type MapView,
  type MarkerRow,
  type RingRow,
  type SearchChoiceView,
} from './map-view';

declare global {
  interface Window {
    QK_MAP?: LiveMapFacade;
  }
}

/** The map renderer that vendor/maplibre-gl.js publishes; absent when it did not load. */
function mapRenderer(): typeof MapLibre | undefined {
  return (globalThis as unknown as { maplibregl?: typeof MapLibre }).maplibregl;
}

const CENTER: [number, number] = [-2.7, 51.34];
const ZOOM = 8.35;
const MIN_ZOOM = 7;
const MAX_ZOOM = 18;
/** How long the online style and its first tiles may take before the offline basemap is used. */
const ONLINE_STYLE_TIMEOUT_MS = 5000;
const ROUTE_SOURCE = 'active-route';
const ROUTE_LAYER = 'active-route-line';
const EASE_MS = 650;
const EASE_MIN_ZOOM = 11;
const RESIZE_DELAY_MS = 80;

export const MAP_STATUS = {
  connecting: 'CONNECTING…',
  live: 'LIVE OSM MAP',
  offline: 'OFFLINE BASEMAP',
  issue: 'MAP CONNECTION ISSUE',
  fallback: 'FALLBACK ROUTING',
} as const;
type StatusKey = keyof typeof MAP_STATUS;

const DEFAULT_SETTINGS: MapSettings = {
  mapStyleUrl: 'https://tiles.openfreemap.org/styles/liberty',
  offlineMapStyleUrl: 'basemap/style.json',
  routingServiceUrl: '',
  geocoderUrl: '',
  geoTimeoutMs: 10000,
};

/** The map and geo settings of the engine's record, each checked, else its default. */
export function mapSettingsFrom(record: unknown): MapSettings {
  const r = (record && typeof record === 'object' ? record : {}) as Record<string, unknown>;
  const text = (key: keyof MapSettings, fallback: string, emptyAllowed: boolean): string => {
    const value = r[key];
    return typeof value === 'string' && (emptyAllowed || value !== '') ? value : fallback;
  };
  const timeout = r.geoTimeoutMs;
  return {
    mapStyleUrl: text('mapStyleUrl', DEFAULT_SETTINGS.mapStyleUrl, false),
    offlineMapStyleUrl: text('offlineMapStyleUrl', DEFAULT_SETTINGS.offlineMapStyleUrl, false),
    routingServiceUrl: text('routingServiceUrl', '', true),
    geocoderUrl: text('geocoderUrl', '', true),
    geoTimeoutMs: typeof timeout === 'number' && timeout > 0 ? timeout : DEFAULT_SETTINGS.geoTimeoutMs,
  };
}

/** What the page and its tests may ask of the map. */
export interface LiveMapFacade {
  readonly ready: boolean;
  readonly status: string;
  /** "online" or "offline": which style the map shows. */
  readonly style: string;
  /** Redraws the panel from the engine's view (one view model fetch). */
  redraw(): void;
  /** Geo requests sent and not yet answered. */
  readonly geoInFlight: number;
  /** Where the map looks, once it exists. */
  camera(): { lng: number; lat: number; zoom: number } | null;
  /** The route line drawn for the selected incident: its provider and number of points. */
  readonly drawnRoute: { provider: string; points: number } | null;
  /**
   * Redraws so far and their time (ms) in drawing and in fetching the view
   * model (benchmarks); a step's redraw draws the view model its own
   * crossing handed over, so only the map's own redraws fetch.
   */
  readonly upkeep: { readonly redraws: number; readonly viewMs: number; readonly drawMs: number };
}

interface MarkerEntry {
  readonly marker: MapLibre.Marker;
  readonly el: HTMLElement;
  lng: number;
  lat: number;
  type: string;
  restricted: boolean;
  selected: boolean;
  label: string;
  title: string;
  hidden: boolean;
  popup: MapLibre.Popup | null;
  incidentId: string | null;
}

interface RingEntry {
  readonly marker: MapLibre.Marker;
  readonly el: HTMLElement;
  style: string;
  hidden: boolean;
}

function resolveUrl(url: string): string {
  try {
    return new URL(url, document.baseURI).href;
  } catch {
    return url;
  }
}

export class LiveMap {
  private map_: MapLibre.Map | null = null;
  private ready_ = false;
  private status_: StatusKey = 'connecting';
  private style_: 'online' | 'offline' = 'online';
  /** The online style loaded its first tiles: later errors keep it. */
  private onlineConfirmed_ = false;
  private styleTimer_: ReturnType<typeof setTimeout> | null = null;
  private readonly markers_ = new Map<string, MarkerEntry>();
  private readonly rings_ = new Map<string, RingEntry>();
  private placeLabels_: MapLibre.Marker[] = [];
  private routeKey_ = '';
  private drawnRoute_: { provider: string; points: number } | null = null;
  private readonly upkeep_ = { redraws: 0, viewMs: 0, drawMs: 0 };
  private readonly popupTexts_ = new WeakMap<MapLibre.Popup, string>();
  private easedIncident_: string | null = null;
  private settings_: MapSettings = DEFAULT_SETTINGS;
  private view_: MapView | null = null;
  /**
   * Whether the map has room on screen. While it has none (its desk window
   * on another monitor, minimised or closed) the steps do not hand its view
   * over, and one handed over all the same (a redraw of every panel) leaves
   * its markers, rings and route where they are and is kept here; as soon as
   * the map is shown again it is drawn from the state as it is then, before
   * the browser paints it.
   */
  private shown_ = true;
  private pending_: MapView | null = null;
  private readonly geo_: GeoServices;

  constructor(private readonly host: EngineHost) {
    this.geo_ = new GeoServices(host, () => this.settings_);
    host.watch(['map']);
    host.onEffects((effects, views) => this.apply(effects, views));
  }

  get facade(): LiveMapFacade {
    const self = this;
    return Object.freeze({
      get ready() {
        return self.ready_;
      },
      get status() {
        return MAP_STATUS[self.status_];
      },
      get style() {
        return self.style_;
      },
      redraw: () => self.redraw(),
      get geoInFlight() {
        return self.geo_.inFlight;
      },
      camera: () => {
        const map = self.map_;
        if (!map) return null;
        const { lng, lat } = map.getCenter();
        return { lng, lat, zoom: map.getZoom() };
      },
      get drawnRoute() {
        return self.drawnRoute_;
      },
      get upkeep() {
        return { ...self.upkeep_ };
      },
    });
  }

  wire(): void {
    if (typeof ResizeObserver !== 'undefined') {
      new ResizeObserver((entries) => this.resized(entries[entries.length - 1]!.contentRect)).observe(byId('map'));
    }
    const toolbar = byId('mapToolbar');
    toolbar.addEventListener('change', (event) => {
      const box = event.target instanceof HTMLInputElement ? event.target : null;
      const layer = box?.dataset.mapLayer as MapLayer | undefined;
      if (box && layer) this.act('setMapFilter', { layer, on: box.checked });
    });
    byId('addressSearchBtn').addEventListener('click', () => this.searchAddress());
    byId('addressSearchInput').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.searchAddress();
      }
    });
    byId('addressResults').addEventListener('click', (event) => {
      const row = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-result-index]') : null;
      const result = row ? this.view_?.search.results[Number(row.dataset.resultIndex)] : undefined;
      if (result) this.selectSearchResult(result);
    });
  }

  private apply(effects: readonly EngineEffect[], views: PanelViews): void {
    let init = false;
    for (const effect of effects) {
      if (effect.kind === 'map' && effect.action === 'init') {
        this.initLiveMap();
        init = true;
      } else if (effect.kind === 'presentation') {
        // The workspace layout may have changed.
        setTimeout(() => this.resize(), RESIZE_DELAY_MS);
      } else if (effect.kind === 'mapSettings') {
        this.settings_ = mapSettingsFrom(effect.settings);
      }
    }
    // The operation hands the map's view model over when it changed; a new
    // map draws the current one.
    const view = views.map as MapView | undefined;
    if (view) this.draw(view, 0, false);
    else if (init) this.redraw();
  }

  private resized(box: DOMRectReadOnly): void {
    const shown = box.width > 0 && box.height > 0;
    if (shown === this.shown_) return;
    this.shown_ = shown;
    if (!shown) {
      this.host.unwatch(['map']);
      return;
    }
    this.host.watch(['map']);
    this.pending_ = null;
    this.redraw();
  }

  private loadSettings(): void {
    try {
      this.settings_ = mapSettingsFrom(this.host.panel<{ values: unknown }>('mapSettings').values);
    } catch {
      this.settings_ = DEFAULT_SETTINGS;
    }
  }

  // ------------------------------------------------------------ map start ---

  initLiveMap(): void {
    this.loadSettings();
    const renderer = mapRenderer();
    if (!renderer) {
      this.setStatus('fallback');
      this.showOffline(true);
      return;
    }
    this.removeMap();
    this.setStatus('connecting');
    try {
      const map = new renderer.Map({
        container: 'map',
        style: resolveUrl(this.settings_.mapStyleUrl),
        center: CENTER,
        zoom: ZOOM,
        minZoom: MIN_ZOOM,
        maxZoom: MAX_ZOOM,
        attributionControl: { compact: true },
      });
      this.map_ = map;
      this.style_ = 'online';
      this.onlineConfirmed_ = false;
      map.addControl(new renderer.NavigationControl({ showCompass: false }), 'top-right');
      map.on('load', () => this.onLoad(map));
      map.on('style.load', () => this.onStyleLoad(map));
      map.on('idle', () => {
        if (map === this.map_ && this.style_ === 'online' && this.ready_) this.confirmOnline();
      });
      map.on('error', () => this.onError(map));
      this.styleTimer_ = setTimeout(() => {
        if (map === this.map_ && !this.onlineConfirmed_) this.useOfflineStyle(map);
      }, ONLINE_STYLE_TIMEOUT_MS);
    } catch (err) {
      this.map_ = null;
      this.setStatus('fallback');
      this.showOffline(true);
      console.warn('live map could not start:', err);
    }
  }

  private removeMap(): void {
    if (this.styleTimer_ !== null) clearTimeout(this.styleTimer_);
    this.styleTimer_ = null;
    for (const entry of this.markers_.values()) entry.marker.remove();
    for (const entry of this.rings_.values()) entry.marker.remove();
    this.clearPlaceLabels();
    this.markers_.clear();
    this.rings_.clear();
    if (this.map_) {
      try {
        this.map_.remove();
      } catch {
        // A map that fails to go away is dropped all the same.
      }
    }
    this.map_ = null;
    this.ready_ = false;
    this.routeKey_ = '';
    this.drawnRoute_ = null;
    this.easedIncident_ = null;
  }

  private onLoad(map: MapLibre.Map): void {
    if (map !== this.map_) return;
    this.ready_ = true;
    this.showOffline(false);
    this.setStatus(this.style_ === 'online' ? 'live' : 'offline');
    this.ensureRouteLayer(map);
    this.redraw();
  }

  private onStyleLoad(map: MapLibre.Map): void {
    if (map !== this.map_) return;
    // A new style drops the route layer; the markers are elements and stay.
    this.routeKey_ = '';
    this.ensureRouteLayer(map);
    if (this.style_ === 'offline') this.addPlaceLabels(map);
    if (this.ready_) {
      this.setStatus(this.style_ === 'online' ? 'live' : 'offline');
      if (this.view_) this.drawRoute(this.view_);
    }
  }

  private onError(map: MapLibre.Map): void {
    if (map !== this.map_) return;
    if (this.style_ === 'online' && !this.onlineConfirmed_) {
      if (!this.ready_) this.setStatus('issue');
      this.useOfflineStyle(map);
    } else if (this.style_ === 'offline' && !this.ready_) {
      // Neither style can be drawn: the map stays empty.
      this.setStatus('fallback');
      this.showOffline(true);
    }
  }

  private confirmOnline(): void {
    this.onlineConfirmed_ = true;
    if (this.styleTimer_ !== null) clearTimeout(this.styleTimer_);
    this.styleTimer_ = null;
  }

  private useOfflineStyle(map: MapLibre.Map): void {
    if (this.style_ === 'offline') return;
    this.style_ = 'offline';
    this.confirmOnline();
    try {
      map.setStyle(resolveUrl(this.settings_.offlineMapStyleUrl));
    } catch (err) {
      this.setStatus('fallback');
      this.showOffline(true);
      console.warn('offline basemap could not load:', err);
    }
  }

  /** Town names of the offline basemap: elements, since it has no glyphs. */
  private addPlaceLabels(map: MapLibre.Map): void {
    this.clearPlaceLabels();
    const renderer = mapRenderer();
    const labels = (map.getStyle()?.metadata as Record<string, unknown> | undefined)?.['korvane:labels'];
    if (!renderer || !Array.isArray(labels)) return;
    for (const label of labels as { name?: unknown; lng?: unknown; lat?: unknown; rank?: unknown }[]) {
      if (typeof label.name !== 'string' || typeof label.lng !== 'number' || typeof label.lat !== 'number') continue;
      const el = element('div', { className: `map-place-label rank-${Number(label.rank) || 1}`, text: label.name });
      this.placeLabels_.push(new renderer.Marker({ element: el, anchor: 'top' }).setLngLat([label.lng, label.lat]).addTo(map));
    }
  }

  private clearPlaceLabels(): void {
    for (const label of this.placeLabels_) label.remove();
    this.placeLabels_ = [];
  }

  private ensureRouteLayer(map: MapLibre.Map): void {
    try {
      if (!map.isStyleLoaded() || map.getSource(ROUTE_SOURCE)) return;
      map.addSource(ROUTE_SOURCE, { type: 'geojson', data: emptyLine() as MapLibre.GeoJSONSourceSpecification['data'] });
      map.addLayer({
        id: ROUTE_LAYER,
        type: 'line',
        source: ROUTE_SOURCE,
        layout: { 'line-join': 'round', 'line-cap': 'round' },
        paint: { 'line-color': '#f2bd57', 'line-width': 5, 'line-opacity': 0.9 },
      });
    } catch (err) {
      console.warn('route layer:', err);
    }
  }

  private setStatus(key: StatusKey): void {
    this.status_ = key;
    const status = byId('mapProviderStatus');
    setText(status, MAP_STATUS[key]);
    status.dataset.state = key;
  }

  private showOffline(shown: boolean): void {
    byId('mapOffline').hidden = !shown;
  }

  resize(): void {
    if (!this.ready_ || !this.map_) return;
    try {
      this.map_.resize();
    } catch {
      // A map being removed has nothing to resize.
    }
  }

  // --------------------------------------------------------------- redraw ---

  /** The map panel's redraw: one view model, then the panel and the map. */
  redraw(): void {
    if (!this.host.loaded) return;
    try {
      const t0 = performance.now();
      const view = this.host.panel<MapView>('map');
      this.draw(view, performance.now() - t0);
    } catch (err) {
      reportError(err);
    }
  }

  /**
   * Draws a view model; `viewMs` is what fetching it cost (none when an
   * operation handed it over). Unless `whenHidden`, a map with no room on
   * screen keeps the view for when it is shown.
   */
  private draw(view: MapView, viewMs: number, whenHidden = true): void {
    try {
      const t1 = performance.now();
      this.render(view, whenHidden);
      this.upkeep_.redraws += 1;
      this.upkeep_.viewMs += viewMs;
      this.upkeep_.drawMs += performance.now() - t1;
    } catch (err) {
      reportError(err);
    }
  }

  render(view: MapView, whenHidden = true): void {
    this.view_ = view;
    this.renderRouteInfo(view);
    this.renderFilters(view);
    this.renderSearch(view);
    const map = this.map_;
    if (!this.ready_ || !map) return;
    if (!this.shown_ && !whenHidden) {
      this.pending_ = view;
      return;
    }
    this.pending_ = null;
    this.syncRings(view.rings, map);
    this.syncMarkers(view.markers, map);
    this.drawRoute(view);
    this.easeToSelection(view, map);
  }

  private renderRouteInfo(view: MapView): void {
    const info = byId('routeInfo');
    const text = view.routeInfo?.text ?? '';
    const badge = view.routeInfo?.badge ?? '';
    if (info.dataset.text === text && info.dataset.badge === badge) return;
    info.dataset.text = text;
    info.dataset.badge = badge;
    if (!view.routeInfo) {
      info.replaceChildren();
      return;
    }
    info.replaceChildren(
      element('span', { className: 'route-info-text', text }),
      element('span', { className: `route-badge ${badge === 'LIVE' ? 'live' : 'est'}`, text: badge }),
    );
  }

  private renderFilters(view: MapView): void {
    for (const box of byId('mapToolbar').querySelectorAll<HTMLInputElement>('input[data-map-layer]')) {
      const on = view.filters[box.dataset.mapLayer as MapLayer];
      if (typeof on === 'boolean' && box.checked !== on) box.checked = on;
    }
  }

  private renderSearch(view: MapView): void {
    const list = byId('addressResults');
    const search = view.search;
    list.hidden = !search.visible;
    const key = search.visible ? JSON.stringify([search.message, search.results]) : '';
    if (list.dataset.key === key) return;
    list.dataset.key = key;
    if (!search.visible) {
      list.replaceChildren();
      return;
    }
    if (search.message) {
      list.replaceChildren(element('div', { className: 'address-message', text: search.message }));
      return;
    }
    list.replaceChildren(
      ...search.results.map((result, index) => {
        const row = element('button', { className: 'address-result', data: { resultIndex: String(index) } });
        row.type = 'button';
        row.append(element('strong', { text: result.name }));
        if (result.detail) row.append(element('span', { text: result.detail }));
        return row;
      }),
    );
  }

  private syncMarkers(rows: readonly MarkerRow[], map: MapLibre.Map): void {
    const renderer = mapRenderer()!;
    const touched = new Set<string>();
    for (const [key, type, lng, lat, label, title, flags] of rows) {
      // Not touched: a marker that moved somewhere it cannot be placed is taken off.
      if (!placeable(lng, lat)) continue;
      touched.add(key);
      const restricted = (flags & RESTRICTED) !== 0;
      const selected = (flags & SELECTED) !== 0;
      const hidden = (flags & HIDDEN) !== 0;
      let entry = this.markers_.get(key);
      if (!entry) {
        const el = element('div', { className: 'cad-map-marker', text: label });
        el.classList.add(type);
        el.classList.toggle('restricted', restricted);
        el.classList.toggle('selected', selected);
        el.title = title;
        el.dataset.key = key;
        if (hidden) el.style.display = 'none';
        const marker = new renderer.Marker({ element: el, anchor: 'center' }).setLngLat([lng, lat]);
        let popup: MapLibre.Popup | null = null;
        let incidentId: string | null = null;
        if (flags & INCIDENT_POPUP) {
          incidentId = key.slice(key.indexOf(':') + 1);
          const incidentPopup = new renderer.Popup({ offset: 18, closeButton: true });
          const id = incidentId;
          incidentPopup.on('open', () => this.fillIncidentPopup(incidentPopup, id, true));
          popup = incidentPopup;
          marker.setPopup(popup);
        } else if (!key.startsWith('suspect:') && !key.startsWith('search:')) {
          popup = new renderer.Popup({ offset: 18, closeButton: false }).setText(title);
          marker.setPopup(popup);
        }
        marker.addTo(map);
        // The renderer puts its own classes on the element; ours are kept beside them.
        entry = { marker, el, lng, lat, type, restricted, selected, label, title, hidden, popup, incidentId };
        this.markers_.set(key, entry);
        continue;
      }
      if (entry.lng !== lng || entry.lat !== lat) {
        entry.marker.setLngLat([lng, lat]);
        entry.lng = lng;
        entry.lat = lat;
      }
      if (entry.type !== type) {
        entry.el.classList.replace(entry.type, type);
        entry.type = type;
      }
      if (entry.restricted !== restricted) {
        entry.el.classList.toggle('restricted', restricted);
        entry.restricted = restricted;
      }
      if (entry.selected !== selected) {
        entry.el.classList.toggle('selected', selected);
        entry.selected = selected;
      }
      if (entry.label !== label) {
        entry.el.textContent = label;
        entry.label = label;
      }
      if (entry.title !== title) {
        entry.el.title = title;
        entry.title = title;
        if (entry.popup && !entry.incidentId) entry.popup.setText(title);
      }
      if (entry.hidden !== hidden) {
        entry.el.style.display = hidden ? 'none' : '';
        entry.hidden = hidden;
        if (hidden && entry.popup?.isOpen()) entry.popup.remove();
      }
      // The incident popup shows the incident as it is now.
      if (entry.incidentId && entry.popup?.isOpen()) this.fillIncidentPopup(entry.popup, entry.incidentId, false);
    }
    for (const [key, entry] of this.markers_) {
      if (touched.has(key)) continue;
      try {
        entry.marker.remove();
      } catch {
        // Already gone with its map.
      }
      this.markers_.delete(key);
    }
  }

  private syncRings(rows: readonly RingRow[], map: MapLibre.Map): void {
    const renderer = mapRenderer()!;
    for (const [key, lng, lat, diameter, style, hidden] of rows) {
      if (!placeable(lng, lat)) continue;
      let entry = this.rings_.get(key);
      if (!entry) {
        const el = element('div', { className: 'cover-map-ring', data: { key } });
        el.style.width = `${diameter}px`;
        el.style.height = `${diameter}px`;
        const marker = new renderer.Marker({ element: el, anchor: 'center' }).setLngLat([lng, lat]).addTo(map);
        entry = { marker, el, style: '', hidden: false };
        this.rings_.set(key, entry);
      }
      if (entry.style !== style) {
        entry.el.classList.toggle('amber', style === 'amber');
        entry.el.classList.toggle('red', style === 'red');
        entry.style = style;
      }
      if (entry.hidden !== hidden) {
        entry.el.style.display = hidden ? 'none' : '';
        entry.hidden = hidden;
      }
    }
  }

  private drawRoute(view: MapView): void {
    const map = this.map_;
    if (!this.ready_ || !map) return;
    const source = map.getSource(ROUTE_SOURCE) as MapLibre.GeoJSONSource | undefined;
    if (!source) return;
    const route = view.route;
    const key = route ? `${route.provider}|${JSON.stringify(route.coordinates)}` : '';
    if (key === this.routeKey_) return;
    this.routeKey_ = key;
    this.drawnRoute_ = route ? { provider: route.provider, points: route.coordinates.length } : null;
    source.setData(
      route
        ? lineFeature(
            route.coordinates.filter(([lng, lat]) => placeable(lng, lat)).map(([lng, lat]) => [lng, lat]),
            { provider: route.provider, unit: route.unit },
          )
        : emptyLine(),
    );
  }

  private easeToSelection(view: MapView, map: MapLibre.Map): void {
    const selected = view.selectedIncident;
    const id = selected?.id ?? null;
    if (id === this.easedIncident_) return;
    this.easedIncident_ = id;
    if (!selected || !placeable(selected.lng, selected.lat)) return;
    const reduced = document.body.classList.contains('reduced-motion');
    map.easeTo({
      center: [selected.lng, selected.lat],
      zoom: Math.max(EASE_MIN_ZOOM, map.getZoom()),
      duration: reduced ? 0 : EASE_MS,
    });
  }

  // ------------------------------------------------------------- popups ---

  /** Fills an incident popup; a sync leaves it alone while its texts are unchanged, so a press on its button is not lost. */
  private fillIncidentPopup(popup: MapLibre.Popup, incidentId: string, opened: boolean): void {
    let view: IncidentPopupView | null;
    try {
      view = this.host.run<IncidentPopupView | null>('mapIncidentPopup', { id: incidentId });
    } catch (err) {
      reportError(err);
      return;
    }
    if (!view) {
      popup.remove();
      return;
    }
    const key = `${view.heading}\n${view.address}\n${view.state}`;
    if (!opened && this.popupTexts_.get(popup) === key) return;
    this.popupTexts_.set(popup, key);
    const node = element('div', { className: 'incident-popup' });
    const button = element('button', { className: 'primary', text: view.button, data: { openIncident: view.incidentId } });
    button.type = 'button';
    button.addEventListener('click', () => this.openFullIncident(view!.incidentId, popup));
    node.append(
      element('strong', { text: view.heading }),
      element('div', { className: 'incident-popup-address', text: view.address }),
      element('div', { className: 'incident-popup-state', text: view.state }),
      button,
    );
    popup.setDOMContent(node);
  }

  /** OPEN FULL INCIDENT: select the incident and bring the CAD to the front. */
  private openFullIncident(incidentId: string, popup: MapLibre.Popup): void {
    if (!this.act('selectIncident', { id: incidentId })) return;
    popup.remove();
    const workstation = (window as { QK_WORKSTATION?: { focusWindow?: (id: string) => void } }).QK_WORKSTATION;
    if (typeof workstation?.focusWindow === 'function') {
      workstation.focusWindow('cad');
    } else {
      const cad = document.querySelector<HTMLElement>('[data-workspace-id="cad"]');
      cad?.scrollIntoView({ block: 'nearest' });
      document.getElementById('cadType')?.focus({ preventScroll: true });
    }
  }

  // ------------------------------------------------------------- search ---

  searchAddress(): void {
    const input = byId<HTMLInputElement>('addressSearchInput');
    if (!input.value.trim()) return;
    this.act('searchAddress', { text: input.value });
  }

  selectSearchResult(result: AddressResultView): void {
    const choice = this.act<SearchChoiceView>('selectSearchResult', {
      name: result.name,
      detail: result.detail,
      lat: result.lat,
      lon: result.lon,
    });
    if (!choice) return;
    if (this.ready_ && this.map_) {
      const reduced = document.body.classList.contains('reduced-motion');
      this.map_.flyTo({
        center: [choice.flyTo.lng, choice.flyTo.lat],
        zoom: choice.flyTo.zoom,
        duration: reduced ? 0 : choice.flyTo.durationMs,
      });
    }
    const question = choice.question;
    if (!question || !window.confirm(question.text)) return;
    const moved = this.act<{ address: string }>('useSearchLocation', {
      incidentId: question.incidentId,
      name: result.name,
      detail: result.detail,
      lat: result.lat,
      lon: result.lon,
    });
    const address = document.getElementById('cadAddress');
    if (moved && address instanceof HTMLInputElement) address.value = moved.address;
  }

  /** Runs a map operation: a refusal goes to the operations banner, a fault to the error banner. */
  private act<T = unknown>(op: string, args: object): T | null {
    try {
      return this.host.run<T>(op, args);
    } catch (err) {
      if (isEngineError(err) && err.kind === 'refused') {
        if (!err.silent) showBanner(err.message);
      } else {
        reportError(err);
      }
      return null;
    }
  }
}

type RouteData = Parameters<MapLibre.GeoJSONSource['setData']>[0];

function lineFeature(coordinates: number[][], properties: Record<string, string> = {}): RouteData {
  return { type: 'Feature', properties, geometry: { type: 'LineString', coordinates } } as RouteData;
}

function emptyLine(): RouteData {
  return lineFeature([]);
}

/** Creates the map panel's controller and publishes `QK_MAP`. */
export function startLiveMap(host: EngineHost): LiveMap {
  const liveMap = new LiveMap(host);
  liveMap.wire();
  new MapSettingsSection(host).wire();
  window.QK_MAP = liveMap.facade;
  return liveMap;
}
