// The live map panel: what the map shows (markers of stations, hospitals,
// open incidents, units, suspects and pursuits, the cover rings, the route of
// the unit committed to the selected incident, the nearest-unit line and the
// address search results), and the map's own operations (layer filters,
// choosing a search result and moving the selected incident there, and the
// incident popup). The page draws this view as it is; the renderer, its
// style and the markers' elements are the page's.
//
// Marker rows are arrays, not objects, because a busy shift lists a few
// hundred of them every step:
//   [key, type, lng, lat, label, title, flags]
// flags: 1 restricted (a hospital that is not open), 2 the selected
// incident, 4 hidden by the filters, 8 the marker has the incident popup.
//
// The map's own settings (the online and offline style addresses, the
// routing service and geocoder addresses and their time-out) are a record of
// their own in the local store ("qk_cc_map_settings_v1"), shown and saved by
// the settings page's LIVE MAP section ("mapSettings", saveMapSettings).
#include <algorithm>
#include <cmath>

#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/dispatch.h"
#include "korvane/police.h"
#include "korvane/routes.h"
#include "ops/registry.h"

namespace korvane {
namespace {

constexpr int RESTRICTED = 1;
constexpr int SELECTED = 2;
constexpr int HIDDEN = 4;
constexpr int INCIDENT_POPUP = 8;

const std::vector<std::string> LAYERS{"unit", "incident", "hospital", "station", "cover", "police", "fire", "suspect"};

bool* layerFlag(MapFilters& f, std::string_view layer) {
  if (layer == "unit") return &f.unit;
  if (layer == "incident") return &f.incident;
  if (layer == "hospital") return &f.hospital;
  if (layer == "station") return &f.station;
  if (layer == "cover") return &f.cover;
  if (layer == "police") return &f.police;
  if (layer == "fire") return &f.fire;
  if (layer == "suspect") return &f.suspect;
  return nullptr;
}

// Whether a marker of this base type ("unit", "incident", "hospital",
// "station") and service passes the layer switches.
bool markerVisible(const MapFilters& f, std::string_view type, std::string_view service) {
  if (type == "unit" && !f.unit) return false;
  if (type == "incident" && !f.incident) return false;
  if (type == "hospital" && !f.hospital) return false;
  if (type == "station" && !f.station) return false;
  if (service == "POLICE" && !f.police) return false;
  if (service == "FIRE" && !f.fire) return false;
  return true;
}

// Units and incidents take their service's marker style.
std::string serviceType(std::string_view type, std::string_view service) {
  if (service == "POLICE") return "police-" + std::string(type);
  if (service == "FIRE") return "fire-" + std::string(type);
  return std::string(type);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string unitLabel(const Unit& unit) {
  if (unit.service == Service::Fire) return "F";
  if (startsWith(unit.id, "RRV")) return "R";
  if (startsWith(unit.id, "HART")) return "H";
  if (startsWith(unit.id, "P")) return "P";
  if (startsWith(unit.id, "ARV")) return "A";
  if (startsWith(unit.id, "TRF")) return "T";
  std::string label = unit.id;
  if (startsWith(label, "AMB ")) label.erase(0, 4);
  return label;
}

// Coordinates in the map's order: longitude, then latitude.
Json marker(std::string key, std::string type, double lat, double lon, std::string label, std::string title,
            int flags) {
  return Json::array({std::move(key), std::move(type), lon, lat, std::move(label), std::move(title), flags});
}

const Incident* selectedIncident(const GameState& s) {
  return s.selectedIncidentId ? findIncident(s, *s.selectedIncidentId) : nullptr;
}

Json markers(World& world) {
  GameState& s = world.state;
  const MapFilters& f = s.mapFilters;
  Json out = Json::array();
  const Json& stations = world.catalogue().dataset("stations");
  if (stations.is_array()) {
    for (const auto& station : stations) {
      out.push_back(marker("station:" + getString(station, "id"), "station", getNumber(station, "lat"),
                           getNumber(station, "lon"), "S", getString(station, "name"),
                           markerVisible(f, "station", "") ? 0 : HIDDEN));
    }
  }
  for (const auto& h : s.hospitals) {
    const bool open = h.status == HospitalStatus::Open;
    int flags = (open ? 0 : RESTRICTED) | (markerVisible(f, "hospital", "") ? 0 : HIDDEN);
    out.push_back(marker("hospital:" + h.id, "hospital", h.lat, h.lon, open ? "H" : "!", h.name + " — " + h.status.str(),
                         flags));
  }
  const Incident* selected = selectedIncident(s);
  for (const auto& inc : s.incidents) {
    if (inc.closed) continue;
    int flags = INCIDENT_POPUP | (selected == &inc ? SELECTED : 0) |
                (markerVisible(f, "incident", inc.service.text()) ? 0 : HIDDEN);
    out.push_back(marker("incident:" + inc.id, serviceType("incident", inc.service.text()), inc.lat, inc.lon, "!",
                         inc.id + " — " + inc.address, flags));
  }
  for (const auto& unit : s.units) {
    if (unit.status == UnitStatus::NotStarted) continue;
    out.push_back(marker("unit:" + unit.id, serviceType("unit", unit.service.text()), unit.lat, unit.lon, unitLabel(unit),
                         unit.id + " — " + unit.status.str(), markerVisible(f, "unit", unit.service.text()) ? 0 : HIDDEN));
  }
  for (const auto& suspect : s.suspects) {
    if (!suspect.active) continue;
    const bool pursuit = isPursuitIncident(world, suspect.incidentId);
    out.push_back(marker("suspect:" + suspect.id, pursuit ? "pursuit" : "suspect", suspect.lat, suspect.lon,
                         pursuit ? "V" : "S", suspect.description.value_or(""), f.suspect ? 0 : HIDDEN));
  }
  if (s.searchMarker.is_object()) {
    out.push_back(marker("search:result", "search-marker", getNumber(s.searchMarker, "lat"),
                         getNumber(s.searchMarker, "lon"), "?", getString(s.searchMarker, "name"), 0));
  }
  return out;
}

// [key, lng, lat, diameter in pixels, style ("", "amber", "red"), hidden]
Json coverRings(World& world) {
  Json out = Json::array();
  const Json& zones = world.catalogue().dataset("coverZones");
  if (!zones.is_array()) return out;
  for (const auto& zone : zones) {
    const std::string level = coverStatus(world.state, zone).level;
    const double diameter = std::max(70.0, std::min(150.0, 10 * getNumber(zone, "radiusKm")));
    const std::string style = level == "RED" ? "red" : level == "AMBER" ? "amber" : "";
    out.push_back(Json::array({"cover:" + getString(zone, "id"), getNumber(zone, "lon"), getNumber(zone, "lat"),
                               diameter, style, !world.state.mapFilters.cover}));
  }
  return out;
}

// The route of the first unit committed to the selected incident that has one.
Json activeRoute(const GameState& s) {
  const Incident* incident = selectedIncident(s);
  if (!incident) return nullptr;
  for (const auto& unit : s.units) {
    if (unit.incidentId != incident->id) continue;
    const auto& route = unit.movement.route;
    if (!route || route->points.empty()) continue;
    Json coordinates = Json::array();
    for (const auto& p : route->points) coordinates.push_back(Json::array({p.lon, p.lat}));
    return {{"unit", unit.id}, {"provider", route->provider}, {"coordinates", std::move(coordinates)}};
  }
  return nullptr;
}

Json routeInfo(World& world) {
  const Incident* incident = selectedIncident(world.state);
  if (!incident) return nullptr;
  auto nearest = nearestAvailableUnit(world, *incident);
  if (!nearest) return nullptr;
  const auto minutes = static_cast<long long>(std::ceil(nearest->route.minutes));
  const bool live = nearest->route.provider == PROVIDER_OSRM;
  return {{"text", "NEAREST " + nearest->unitId + " • " + std::to_string(minutes) + " MIN"},
          {"badge", live ? "LIVE" : "EST"}};
}

Json mapView(World& world) {
  const GameState& s = world.state;
  const MapFilters& f = s.mapFilters;
  const Incident* selected = selectedIncident(s);
  Json focus = nullptr;
  if (selected) focus = {{"id", selected->id}, {"lng", selected->lon}, {"lat", selected->lat}};
  return {{"title", "LIVE OPERATIONS MAP"},
          {"routeInfo", routeInfo(world)},
          {"selectedIncident", std::move(focus)},
          {"markers", markers(world)},
          {"rings", coverRings(world)},
          {"route", activeRoute(s)},
          {"filters",
           {{"unit", f.unit}, {"incident", f.incident}, {"hospital", f.hospital}, {"station", f.station},
            {"cover", f.cover}, {"police", f.police}, {"fire", f.fire}, {"suspect", f.suspect}}},
          {"search", addressResultsView(world)}};
}

void repaintMap(World& world, std::optional<Panel> also = std::nullopt) {
  std::vector<Panel> panels{Panel::Map};
  if (also) panels.push_back(*also);
  world.repaint(panels);
}

// ------------------------------------------------------------ settings ---

constexpr const char* MAP_SETTINGS_KEY = "qk_cc_map_settings_v1";
constexpr const char* DEFAULT_MAP_STYLE_URL = "https://tiles.openfreemap.org/styles/liberty";
constexpr const char* DEFAULT_OFFLINE_MAP_STYLE_URL = "basemap/style.json";
constexpr std::size_t MAX_SERVICE_URL_LENGTH = 500;
constexpr const char* MAP_SETTINGS_NOT_SAVED = "The local store is full: the map settings could not be saved.";
const std::vector<int> GEO_TIMEOUTS{5000, 10000, 20000};

struct MapSettings {
  std::string mapStyleUrl = DEFAULT_MAP_STYLE_URL;
  std::string offlineMapStyleUrl = DEFAULT_OFFLINE_MAP_STYLE_URL;
  // Empty: the game server the page came from (none for a page opened from
  // a file or the desktop bundle).
  std::string routingServiceUrl;
  std::string geocoderUrl;
  int geoTimeoutMs = 10000;  // duration tables and place searches
};

// An address the page may fetch: http(s), or a path of the page's own origin
// ("basemap/style.json", "/geo/osrm"); never another scheme.
std::optional<std::string> checkServiceUrl(const char* field, const std::string& url, bool emptyAllowed) {
  if (url.empty()) {
    if (emptyAllowed) return std::nullopt;
    return std::string(field) + " needs an address.";
  }
  if (url.size() > MAX_SERVICE_URL_LENGTH) return std::string(field) + " is too long.";
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '<' || c == '>' || c == '\\') {
      return std::string(field) + " must be an address without spaces.";
    }
  }
  const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  const auto colon = url.find(':');
  const auto slash = url.find('/');
  const bool path =
      url.rfind("//", 0) != 0 && (colon == std::string::npos || (slash != std::string::npos && slash < colon));
  if (!web && !path) return std::string(field) + " must be an http(s) address or a path.";
  return std::nullopt;
}

// The stored record; a value that is missing or no longer acceptable takes its default.
MapSettings readMapSettings(World& world) {
  MapSettings s;
  auto stored = world.store().get(MAP_SETTINGS_KEY);
  auto record = stored ? parseJson(*stored) : std::nullopt;
  if (!record || !record->is_object()) return s;
  auto url = [&record](const char* key, std::string& out, bool emptyAllowed) {
    const Json* value = member(*record, key);
    if (value && value->is_string() && !checkServiceUrl(key, value->get<std::string>(), emptyAllowed)) {
      out = value->get<std::string>();
    }
  };
  url("mapStyleUrl", s.mapStyleUrl, false);
  url("offlineMapStyleUrl", s.offlineMapStyleUrl, false);
  url("routingServiceUrl", s.routingServiceUrl, true);
  url("geocoderUrl", s.geocoderUrl, true);
  const double timeout = getNumber(*record, "geoTimeoutMs", s.geoTimeoutMs);
  if (std::find(GEO_TIMEOUTS.begin(), GEO_TIMEOUTS.end(), timeout) != GEO_TIMEOUTS.end()) {
    s.geoTimeoutMs = static_cast<int>(timeout);
  }
  return s;
}

Json toJson(const MapSettings& s) {
  Json j = Json::object();
  j["mapStyleUrl"] = s.mapStyleUrl;
  j["offlineMapStyleUrl"] = s.offlineMapStyleUrl;
  j["routingServiceUrl"] = s.routingServiceUrl;
  j["geocoderUrl"] = s.geocoderUrl;
  j["geoTimeoutMs"] = s.geoTimeoutMs;
  return j;
}

Json textControl(const char* id, const char* label, const char* arg, const std::string& value,
                 const char* placeholder) {
  return {{"id", id},     {"label", label}, {"kind", "text"}, {"arg", arg}, {"value", value},
          {"placeholder", placeholder}};
}

Json mapSettingsView(World& world) {
  const MapSettings s = readMapSettings(world);
  Json timeouts = Json::array();
  for (int ms : GEO_TIMEOUTS) {
    timeouts.push_back({{"value", std::to_string(ms)}, {"label", std::to_string(ms / 1000) + " s"}});
  }
  Json controls = Json::array({
      textControl("mapStyleSetting", "Live Map Style", "mapStyleUrl", s.mapStyleUrl, DEFAULT_MAP_STYLE_URL),
      textControl("offlineMapStyleSetting", "Offline Map Style", "offlineMapStyleUrl", s.offlineMapStyleUrl,
                  DEFAULT_OFFLINE_MAP_STYLE_URL),
      textControl("routingServiceSetting", "Routing Service (OSRM)", "routingServiceUrl", s.routingServiceUrl,
                  "this game server"),
      textControl("geocoderSetting", "Address Search (Photon)", "geocoderUrl", s.geocoderUrl, "this game server"),
      Json{{"id", "geoTimeoutSetting"},
           {"label", "Geo Service Time-out"},
           {"kind", "select"},
           {"arg", "geoTimeoutMs"},
           {"value", std::to_string(s.geoTimeoutMs)},
           {"options", std::move(timeouts)}},
  });
  return {{"title", "LIVE MAP AND GEO SERVICES"},
          {"controls", std::move(controls)},
          {"saveButton", {{"id", "saveMapSettingsBtn"}, {"label", "SAVE MAP SETTINGS"}, {"op", "saveMapSettings"}}},
          {"values", toJson(s)}};
}

// --------------------------------------------------------- operations ---

// Each address left out keeps its stored value; empty service addresses mean
// this game server.
Prepared saveMapSettingsOp(World& world, Args& args) {
  MapSettings s = readMapSettings(world);
  args.string("mapStyleUrl", s.mapStyleUrl);
  args.string("offlineMapStyleUrl", s.offlineMapStyleUrl);
  args.string("routingServiceUrl", s.routingServiceUrl);
  args.string("geocoderUrl", s.geocoderUrl);
  std::string timeout = std::to_string(s.geoTimeoutMs);
  args.string("geoTimeoutMs", timeout);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  for (auto error : {checkServiceUrl("Live Map Style", s.mapStyleUrl, false),
                     checkServiceUrl("Offline Map Style", s.offlineMapStyleUrl, false),
                     checkServiceUrl("Routing Service", s.routingServiceUrl, true),
                     checkServiceUrl("Address Search", s.geocoderUrl, true)}) {
    if (error) return Prepared::refuse(*error);
  }
  bool known = false;
  for (int ms : GEO_TIMEOUTS) {
    if (timeout == std::to_string(ms)) {
      s.geoTimeoutMs = ms;
      known = true;
    }
  }
  if (!known) return Prepared::refuse("Geo Service Time-out must be 5, 10 or 20 seconds.");
  return Prepared::accept([s](World& w) {
    Json record = toJson(s);
    // A refused write (a full or blocked store) changes nothing: the live map
    // keeps the settings the next load will read, and the player is told.
    if (!w.store().set(MAP_SETTINGS_KEY, record.dump())) {
      w.showBanner(MAP_SETTINGS_NOT_SAVED);
      return Json{{"saved", false}};
    }
    w.effect(EffectKind::MapSettings, {{"settings", record}});
    w.repaint({Panel::MapSettings});
    w.showBanner("Map settings saved.");
    record["saved"] = true;
    return record;
  });
}

Prepared setMapFilterOp(World&, Args& args) {
  args.require("layer");
  args.require("on");
  std::string layer;
  bool on = true;
  args.string("layer", layer);
  args.boolean("on", on);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (std::find(LAYERS.begin(), LAYERS.end(), layer) == LAYERS.end()) {
    return Prepared::refuse("Unknown map layer: " + layer.substr(0, 40) + ".");
  }
  return Prepared::accept([layer, on](World& w) {
    *layerFlag(w.state.mapFilters, layer) = on;
    repaintMap(w);
    return Json{{"layer", layer}, {"on", on}};
  });
}

struct Place {
  std::string name, detail;
  double lat = 0, lon = 0;
};

std::optional<std::string> readPlace(Args& args, Place& place) {
  for (const char* name : {"name", "lat", "lon"}) args.require(name);
  args.string("name", place.name);
  args.string("detail", place.detail);
  args.number("lat", place.lat);
  args.number("lon", place.lon);
  if (!args.error().empty()) return args.error();
  if (!(place.lat >= -90 && place.lat <= 90)) return std::string("Latitude must be -90 to 90.");
  if (!(place.lon >= -180 && place.lon <= 180)) return std::string("Longitude must be -180 to 180.");
  return std::nullopt;
}

// "NAME, DETAIL" (the detail only when there is one).
std::string placeText(const Place& place) {
  return place.detail.empty() ? place.name : place.name + ", " + place.detail;
}

// Choosing a row of the results list: the list closes, the search marker
// moves to the place and, with an incident selected, the page asks whether
// the incident should move there (useSearchLocation on yes).
Prepared selectSearchResultOp(World&, Args& args) {
  Place place;
  if (auto error = readPlace(args, place)) return Prepared::refuse(*error);
  return Prepared::accept([place](World& w) {
    hideAddressResults(w);
    w.state.searchMarker = {{"lat", place.lat}, {"lon", place.lon}, {"name", place.name}};
    repaintMap(w);
    Json question = nullptr;
    if (const Incident* incident = selectedIncident(w.state)) {
      question = {{"incidentId", incident->id},
                  {"text", "Use \"" + placeText(place) + "\" as the location for " + incident->id + "?"}};
    }
    return Json{{"flyTo", {{"lng", place.lon}, {"lat", place.lat}, {"zoom", 15}, {"durationMs", 700}}},
                {"question", std::move(question)}};
  });
}

// The operator said yes: the incident takes the place's position and
// address, and its live travel estimates are asked again.
Prepared useSearchLocationOp(World& world, Args& args) {
  args.require("incidentId");
  std::string incidentId;
  args.string("incidentId", incidentId);
  Place place;
  if (auto error = readPlace(args, place)) return Prepared::refuse(*error);
  if (!findIncident(world.state, incidentId)) return Prepared::refuseQuietly("No such incident.");
  return Prepared::accept([incidentId, place](World& w) {
    Incident& incident = *findIncident(w.state, incidentId);
    incident.lat = place.lat;
    incident.lon = place.lon;
    incident.address = placeText(place);
    refreshLiveEstimates(w, incidentId);
    w.addLog(incidentId + " LOCATION UPDATED FROM MAP SEARCH");
    w.repaint({Panel::All});
    return Json{{"incidentId", incidentId}, {"address", placeText(place)}};
  });
}

Prepared hideAddressResultsOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    hideAddressResults(w);
    return Json{{"visible", false}};
  });
}

// The popup of an incident marker, made when it is shown.
Prepared mapIncidentPopupOp(World& world, Args& args) {
  args.require("id");
  std::string id;
  args.string("id", id);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  const Incident* found = findIncident(world.state, id);
  if (!found) return Prepared::accept([](World&) { return Json(nullptr); });
  return Prepared::accept([id](World& w) {
    const Incident& inc = *findIncident(w.state, id);
    const std::string service = inc.service.orIfEmpty(Service::Ambulance).str();
    const std::string priority = inc.selectedPriority.empty() ? inc.expectedPriority : inc.selectedPriority;
    return Json{{"incidentId", inc.id},
                {"heading", inc.id + " • " + service},
                {"address", inc.address},
                {"state", priority + " • " + inc.status},
                {"button", "OPEN FULL INCIDENT"}};
  });
}

}  // namespace

const std::vector<PanelEntry>& mapPanels() {
  static const std::vector<PanelEntry> entries{{"map", mapView}, {"mapSettings", mapSettingsView}};
  return entries;
}

const std::vector<OperationEntry>& mapOperations() {
  static const std::vector<OperationEntry> entries{
      {"setMapFilter", setMapFilterOp},
      {"selectSearchResult", selectSearchResultOp},
      {"useSearchLocation", useSearchLocationOp},
      {"hideAddressResults", hideAddressResultsOp},
      {"mapIncidentPopup", mapIncidentPopupOp, false},
      {"saveMapSettings", saveMapSettingsOp},
  };
  return entries;
}

}  // namespace korvane
