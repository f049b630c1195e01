// The fallback route engine on the catalogue's road graph, route timing and
// movement along a route.
#include <algorithm>
#include <cmath>
#include <limits>

#include "korvane/catalogue.h"
#include "korvane/routes.h"

namespace korvane {
namespace {

// Plans a timed route and moves a unit along it. buildRoute goes from the start to the nearest
// road node, follows dijkstra's path and leaves the road again for the target; prepareTimedRoute
// then fills in the running distances and the duration. setUnitRoute stores a route in a
// RouteProgress, where moveUnitAlongRoute turns elapsed time into a fraction of the duration and
// that into a position. The JSON functions save and restore the same records. Planning counts in
// minutes, movement in seconds.
constexpr double STORM_ROAD_FACTOR = 0.72;
constexpr double RESPONSE_ROAD_BOOST = 1.18;
constexpr double ROAD_SPEED_FLOOR_KMH = 20;
constexpr double OFF_ROAD_RESPONSE_KMH = 55;
constexpr double OFF_ROAD_NORMAL_KMH = 40;

double pointKm(const RoutePoint& a, const RoutePoint& b) { return distanceKm(a.lat, a.lon, b.lat, b.lon); }

// The node count stands for "not found". The subtraction holds only while roadNode returns a
// pointer into the roadNodes array itself.
std::size_t nodeIndex(const Catalogue& catalogue, std::string_view id) {
  const RoadNode* node = catalogue.roadNode(id);
  return node ? static_cast<std::size_t>(node - catalogue.roadNodes().data()) : catalogue.roadNodes().size();
}

}  // namespace

// These words also go into the route cache keys and are what parseRouteMode reads back, so the two
// functions must change together.
const char* routeModeName(RouteMode mode) { return mode == RouteMode::Response ? "response" : "normal"; }

std::optional<RouteMode> parseRouteMode(std::string_view text) {
  if (text == "normal") return RouteMode::Normal;
  if (text == "response") return RouteMode::Response;
  return std::nullopt;
}

bool stormScenario(const GameState& state) { return state.scenario && *state.scenario == "storm"; }

Json toJson(const TimedRoute& route) {
  Json points = Json::array();
  for (const auto& p : route.points) points.push_back({{"lat", p.lat}, {"lon", p.lon}});
  Json j;
  j["points"] = std::move(points);
  j["minutes"] = route.minutes;
  if (!route.path.empty()) j["path"] = route.path;
  j["provider"] = route.provider;
  j["durationSeconds"] = route.durationSeconds;
  if (route.distanceKm) j["distanceKm"] = *route.distanceKm;
  j["cumulative"] = route.cumulative;
  j["totalKm"] = route.totalKm;
  return j;
}

std::optional<TimedRoute> timedRouteFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "A route must be a JSON object.";
    return std::nullopt;
  }
  auto numberField = [&](const char* key, double& out) {
    const Json* v = member(record, key);
    // An absent or null field counts as success and leaves the default in place.
    if (!v || v->is_null()) return true;
    if (!v->is_number()) {
      error = std::string("Route field '") + key + "' must be a number.";
      return false;
    }
    out = v->get<double>();
    return true;
  };
  TimedRoute route;
  if (const Json* points = member(record, "points"); points && !points->is_null()) {
    if (!points->is_array()) {
      error = "Route field 'points' must be a list.";
      return std::nullopt;
    }
    for (const auto& p : *points) {
      const Json* lat = member(p, "lat");
      const Json* lon = member(p, "lon");
      if (!lat || !lat->is_number() || !lon || !lon->is_number()) {
        error = "Every route point needs a numeric lat and lon.";
        return std::nullopt;
      }
      route.points.push_back({lat->get<double>(), lon->get<double>()});
    }
  }
  if (const Json* path = member(record, "path"); path && !path->is_null()) {
    if (!path->is_array()) {
      error = "Route field 'path' must be a list of node ids.";
      return std::nullopt;
    }
    for (const auto& id : *path) {
      if (!id.is_string()) {
        error = "Route field 'path' must be a list of node ids.";
        return std::nullopt;
      }
      route.path.push_back(id.get<std::string>());
    }
  }
  // The length is not compared with points here; coordinateAtRouteFraction times the route afresh
  // when the two differ.
  if (const Json* cumulative = member(record, "cumulative"); cumulative && !cumulative->is_null()) {
    if (!cumulative->is_array()) {
      error = "Route field 'cumulative' must be a list of numbers.";
      return std::nullopt;
    }
    for (const auto& km : *cumulative) {
      if (!km.is_number()) {
        error = "Route field 'cumulative' must be a list of numbers.";
        return std::nullopt;
      }
      route.cumulative.push_back(km.get<double>());
    }
  }
  if (const Json* provider = member(record, "provider"); provider && !provider->is_null()) {
    if (!provider->is_string()) {
      error = "Route field 'provider' must be a text.";
      return std::nullopt;
    }
    route.provider = provider->get<std::string>();
  }
  // NaN marks a distance that was not given, which keeps a written 0 apart from no value.
  double distance = std::numeric_limits<double>::quiet_NaN();
  if (!numberField("minutes", route.minutes) || !numberField("durationSeconds", route.durationSeconds) ||
      !numberField("totalKm", route.totalKm) || !numberField("distanceKm", distance)) {
    return std::nullopt;
  }
  if (!std::isnan(distance)) route.distanceKm = distance;
  return route;
}

NearestNode nearestRoadNode(const Catalogue& catalogue, double lat, double lon) {
  NearestNode best;
  for (const auto& node : catalogue.roadNodes()) {
    double km = distanceKm(lat, lon, node.lat, node.lon);
    // The first node is taken whatever its distance, and on a tie the earlier one stays. An empty
    // catalogue leaves node null, which buildRoute checks.
    if (!best.node || km < best.km) best = {&node, km};
  }
  return best;
}

// Each round scans all nodes for the cheapest unvisited one, so the time grows with the square of
// the node count. The index n means "no node" throughout. An unknown id or an unconnected pair
// gives a path of just the two ids with UNREACHABLE_MINUTES, so failure shows in the minutes, not
// in an empty path.
ShortestPath dijkstra(const Catalogue& catalogue, std::string_view startId, std::string_view endId, RouteMode mode,
                      bool storm) {
  const auto& nodes = catalogue.roadNodes();
  const std::size_t n = nodes.size();
  const std::size_t start = nodeIndex(catalogue, startId);
  const std::size_t end = nodeIndex(catalogue, endId);
  ShortestPath unreachable{{std::string(startId), std::string(endId)}, UNREACHABLE_MINUTES};
  if (start == n || end == n) return unreachable;

  const double weather = storm ? STORM_ROAD_FACTOR : 1;
  const double boost = mode == RouteMode::Response ? RESPONSE_ROAD_BOOST : 1;
  constexpr double INF = std::numeric_limits<double>::infinity();
  std::vector<double> cost(n, INF);
  std::vector<std::size_t> previous(n, n);
  std::vector<char> visited(n, 0);
  cost[start] = 0;
  for (;;) {
    std::size_t picked = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (visited[i] || cost[i] == INF) continue;
      if (picked == n || cost[i] < cost[picked]) picked = i;
    }
    // Either no reachable node is left, or the end is now the cheapest and its cost can fall no
    // further, which holds as long as no edge has a negative length.
    if (picked == n || picked == end) break;
    visited[picked] = 1;
    for (const auto& edge : catalogue.roadAdjacency(nodes[picked].id)) {
      const std::size_t to = nodeIndex(catalogue, edge.to);
      if (to == n) continue;
      // The floor applies after both factors. In normal mode during a storm, 1.2 km at 50 km/h
      // runs at 36 km/h and takes 2 minutes, while a 25 km/h road would drop to 18 and is held at
      // 20.
      const double minutes = edge.km / std::max(ROAD_SPEED_FLOOR_KMH, edge.speed * weather * boost) * 60;
      if (cost[picked] + minutes < cost[to]) {
        cost[to] = cost[picked] + minutes;
        previous[to] = picked;
      }
    }
  }
  if (cost[end] == INF) return unreachable;

  ShortestPath result;
  result.minutes = cost[end];
  // Walks back from the end and stops after the start, hence the reverse below. When start and end
  // are the same node, the path is that node and the minutes are 0.
  for (std::size_t at = end; at != n; at = at == start ? n : previous[at]) result.path.push_back(nodes[at].id);
  std::reverse(result.path.begin(), result.path.end());
  return result;
}

TimedRoute buildRoute(const Catalogue& catalogue, double lat1, double lon1, double lat2, double lon2, RouteMode mode,
                      bool storm) {
  const double offRoadKmh = mode == RouteMode::Response ? OFF_ROAD_RESPONSE_KMH : OFF_ROAD_NORMAL_KMH;
  NearestNode s = nearestRoadNode(catalogue, lat1, lon1);
  NearestNode e = nearestRoadNode(catalogue, lat2, lon2);
  TimedRoute route;
  route.points.push_back({lat1, lon1});
  if (!s.node || !e.node) {
    // A catalogue without roads: straight across at the off-road speed.
    route.points.push_back({lat2, lon2});
    route.minutes = distanceKm(lat1, lon1, lat2, lon2) / offRoadKmh * 60;
    return route;
  }
  ShortestPath road = dijkstra(catalogue, s.node->id, e.node->id, mode, storm);
  // Both off-road legs count: 0.4 km and 0.6 km at 40 km/h add 1.5 minutes. A storm does not slow
  // them.
  const double offRoadMinutes = (s.km + e.km) / offRoadKmh * 60;
  for (const auto& id : road.path) {
    const RoadNode* node = catalogue.roadNode(id);
    if (node) route.points.push_back({node->lat, node->lon});
  }
  route.points.push_back({lat2, lon2});
  route.path = std::move(road.path);
  route.minutes = road.minutes + offRoadMinutes;
  return route;
}

// Works in place and can be repeated: distances are measured again from the points, while a
// duration already set is kept.
TimedRoute& prepareTimedRoute(TimedRoute& route) {
  route.cumulative.assign(route.points.size(), 0);
  for (std::size_t i = 1; i < route.points.size(); ++i) {
    route.cumulative[i] = route.cumulative[i - 1] + pointKm(route.points[i - 1], route.points[i]);
  }
  const double total = route.cumulative.empty() ? 0 : route.cumulative.back();
  // A distance supplied with the route wins over the measured sum. Without one, points all in one
  // place give 0.001 km, so the total is not zero.
  if (route.distanceKm && *route.distanceKm != 0) {
    route.totalKm = *route.distanceKm;
  } else {
    route.totalKm = total != 0 ? total : 0.001;
  }
  if (route.durationSeconds == 0) {
    // Zero minutes count as missing and become one, so a route with neither time set takes 60
    // seconds.
    const double m = route.minutes != 0 ? route.minutes : 1;
    route.durationSeconds = std::max(1.0, m * 60);
  }
  return route;
}

TimedRoute fallbackTimedRoute(const Catalogue& catalogue, double lat1, double lon1, double lat2, double lon2,
                              RouteMode mode, bool storm) {
  TimedRoute route = buildRoute(catalogue, lat1, lon1, lat2, lon2, mode, storm);
  route.provider = PROVIDER_FALLBACK;
  // Set before prepareTimedRoute, which would turn 0 minutes into 60 seconds; here such a trip
  // takes 1 second.
  route.durationSeconds = std::max(1.0, route.minutes * 60);
  prepareTimedRoute(route);
  return route;
}

TimedRoute fallbackTimedRoute(const World& world, double lat1, double lon1, double lat2, double lon2,
                              RouteMode mode) {
  return fallbackTimedRoute(world.catalogue(), lat1, lon1, lat2, lon2, mode, stormScenario(world.state));
}

std::optional<RoutePoint> coordinateAtRouteFraction(const TimedRoute& route, double f) {
  const auto& points = route.points;
  if (points.empty()) return std::nullopt;
  if (points.size() == 1) return points.front();
  if (route.cumulative.size() != points.size()) {
    // An untimed record: place it on its own timing.
    TimedRoute timed = route;
    // The copy now has one distance per point, so the call goes only one level deep.
    return coordinateAtRouteFraction(prepareTimedRoute(timed), f);
  }
  f = f > 0 ? std::min(f, 1.0) : 0.0;  // also turns NaN into 0
  // With distances 0, 1 and 3 km, a total of 3 and f at 0.5, the target is 1.5 km. The loop stops
  // at i = 2 and local is 0.5 / 2, a quarter of the way along the second leg.
  const double target = route.totalKm * f;
  std::size_t i = 1;
  while (i < points.size() && route.cumulative[i] < target) ++i;
  if (i == points.size()) return points.back();
  // Two equal points would make the span 0; the floor keeps the division finite.
  const double span = std::max(0.000001, route.cumulative[i] - route.cumulative[i - 1]);
  const double local = (target - route.cumulative[i - 1]) / span;
  const RoutePoint& a = points[i - 1];
  const RoutePoint& b = points[i];
  return RoutePoint{a.lat + (b.lat - a.lat) * local, a.lon + (b.lon - a.lon) * local};
}

// Starts the unit at the beginning of the new route, with its clock at 0 and any earlier request
// id dropped.
void setUnitRoute(RouteProgress& progress, TimedRoute route) {
  prepareTimedRoute(route);
  progress.routeSource = route.provider;
  progress.route = std::move(route);
  progress.routeElapsed = 0;
  progress.liveRequestId = 0;
}

RouteStep moveUnitAlongRoute(RouteProgress& progress, double dt, double pace) {
  RouteStep step;
  // Without a route the unit counts as arrived but step.position is not set here, so callers must
  // allow for that.
  if (!progress.route || progress.route->points.empty()) {
    step.arrived = true;
    return step;
  }
  progress.routeElapsed += dt * pace;
  // The clock keeps running past the end, so the fraction may exceed 1; coordinateAtRouteFraction
  // caps it. At pace 2, a 120 second route is done after 60 seconds of dt.
  const double fraction = progress.routeElapsed / std::max(1.0, progress.route->durationSeconds);
  step.position = coordinateAtRouteFraction(*progress.route, fraction);
  step.arrived = fraction >= 1;
  return step;
}

// routeSource is left as it was, so it still names the provider of the last route.
void clearUnitRoute(RouteProgress& progress) {
  progress.route.reset();
  progress.routeElapsed = 0;
  progress.liveRequestId = 0;
}

void writeRouteFields(Json& unit, const RouteProgress& progress) {
  unit["route"] = progress.route ? toJson(*progress.route) : Json(nullptr);
  unit["routeElapsed"] = progress.routeElapsed;
  unit["routeSource"] = progress.routeSource;
}

// Reads into a fresh record and moves it over only at the end, so a failure leaves progress
// untouched. writeRouteFields does not save the request id, so a restored unit has the default
// one.
bool readRouteFields(const Json& unit, RouteProgress& progress, std::string& error) {
  RouteProgress read;
  if (const Json* route = member(unit, "route"); route && !route->is_null()) {
    auto parsed = timedRouteFromJson(*route, error);
    if (!parsed) return false;
    read.route = std::move(*parsed);
  }
  if (const Json* elapsed = member(unit, "routeElapsed"); elapsed && !elapsed->is_null()) {
    if (!elapsed->is_number()) {
      error = "Unit field 'routeElapsed' must be a number.";
      return false;
    }
    read.routeElapsed = elapsed->get<double>();
  }
  read.routeSource = getString(unit, "routeSource", PROVIDER_FALLBACK);
  progress = std::move(read);
  return true;
}

}  // namespace korvane
