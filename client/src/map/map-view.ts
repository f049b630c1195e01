// The engine's view model of the live map panel (`panel("map")`) and the
// results of the map's operations, as far as the page reads them. Every text
// is shown as the engine gives it.

/** Marker row: [key, type, lng, lat, label, title, flags]. */
export type MarkerRow = readonly [string, string, number, number, string, string, number];
/** Cover ring row: [key, lng, lat, diameter in pixels, style ("", "amber", "red"), hidden]. */
export type RingRow = readonly [string, number, number, number, string, boolean];

/**
 * Whether the renderer can place a point: finite numbers, latitude -90..90,
 * longitude -180..180. The renderer throws on any other latitude, which would
 * stop the whole redraw; a row that cannot be placed is left off the map.
 */
export function placeable(lng: unknown, lat: unknown): boolean {
  return (
    typeof lng === 'number' &&
    typeof lat === 'number' &&
    Number.isFinite(lng) &&
    Number.isFinite(lat) &&
    Math.abs(lat) <= 90 &&
    Math.abs(lng) <= 180
  );
}

/** Marker flags. */
export const RESTRICTED = 1;
export const SELECTED = 2;
export const HIDDEN = 4;
export const INCIDENT_POPUP = 8;

export interface AddressResultView {
  readonly name: string;
  readonly detail: string;
  readonly lat: number;
  readonly lon: number;
}

export interface AddressSearchView {
  readonly visible: boolean;
  /** A single line in place of results ("Searching…", "No matching…"), or empty. */
  readonly message: string;
  readonly results: readonly AddressResultView[];
}

export type MapLayer = 'unit' | 'incident' | 'hospital' | 'station' | 'cover' | 'police' | 'fire' | 'suspect';

export interface MapView {
  readonly title: string;
  readonly routeInfo: { readonly text: string; readonly badge: 'LIVE' | 'EST' } | null;
  readonly selectedIncident: { readonly id: string; readonly lng: number; readonly lat: number } | null;
  readonly markers: readonly MarkerRow[];
  readonly rings: readonly RingRow[];
  readonly route: { readonly unit: string; readonly provider: string; readonly coordinates: readonly (readonly [number, number])[] } | null;
  readonly filters: Readonly<Record<MapLayer, boolean>>;
  readonly search: AddressSearchView;
}

/** `mapIncidentPopup`: null when the incident is gone. */
export interface IncidentPopupView {
  readonly incidentId: string;
  readonly heading: string;
  readonly address: string;
  readonly state: string;
  readonly button: string;
}

/** `selectSearchResult`. */
export interface SearchChoiceView {
  readonly flyTo: { readonly lng: number; readonly lat: number; readonly zoom: number; readonly durationMs: number };
  readonly question: { readonly incidentId: string; readonly text: string } | null;
}

/** The map and geo-service settings of the stored settings record. */
export interface MapSettings {
  readonly mapStyleUrl: string;
  readonly offlineMapStyleUrl: string;
  readonly routingServiceUrl: string;
  readonly geocoderUrl: string;
  readonly geoTimeoutMs: number;
}
