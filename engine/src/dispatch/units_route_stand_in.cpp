// Stand-in for the route engine (see korvane/routes.h): straight lines at the
// off-road speeds. Removed when the route engine lands.
#include <algorithm>

#include "korvane/catalogue.h"
#include "korvane/core.h"
#include "korvane/routes.h"

namespace korvane {

Json toJson(const TimedRoute& route) {
  Json points = Json::array();
  for (const auto& p : route.points) points.push_back({{"lat", p.lat}, {"lon", p.lon}});
  return {{"points", points},           {"minutes", route.minutes},     {"provider", route.provider},
          {"durationSeconds", route.durationSeconds}, {"cumulative", route.cumulative}, {"totalKm", route.totalKm}};
}

// Only a record that is not an object is refused. A missing or wrongly typed field takes the
// getters' default, and a point that is not an object still adds a point made of defaults.
std::optional<TimedRoute> timedRouteFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "A route must be a JSON object.";
    return std::nullopt;
  }
  TimedRoute route;
  if (const Json* points = member(record, "points"); points && points->is_array()) {
    for (const auto& p : *points) route.points.push_back({getNumber(p, "lat"), getNumber(p, "lon")});
  }
  route.minutes = getNumber(record, "minutes");
  route.provider = getString(record, "provider");
  route.durationSeconds = getNumber(record, "durationSeconds");
  route.totalKm = getNumber(record, "totalKm");
  if (const Json* c = member(record, "cumulative"); c && c->is_array()) {
    // A non-number keeps its place as 0.0, so [0, "x", 3] reads as 0, 0, 3 and later distances
    // keep their index.
    for (const auto& km : *c) route.cumulative.push_back(km.is_number() ? km.get<double>() : 0.0);
  }
  return route;
}

TimedRoute fallbackTimedRoute(const World&, double lat1, double lon1, double lat2, double lon2, RouteMode mode) {
  TimedRoute route;
  route.points = {{lat1, lon1}, {lat2, lon2}};
  double km = distanceKm(lat1, lon1, lat2, lon2);
  // Distance over speed gives hours, and times 60 gives minutes: 11 km takes 12 minutes in
  // Response mode and 16.5 in the others.
  route.minutes = km / (mode == RouteMode::Response ? 55.0 : 40.0) * 60;
  route.provider = PROVIDER_FALLBACK;
  // At least one second, even when both ends are the same place.
  route.durationSeconds = std::max(1.0, route.minutes * 60);
  route.cumulative = {0, km};
  route.totalKm = km > 0 ? km : 0.001;
  return route;
}

void setUnitRoute(RouteProgress& progress, TimedRoute route) {
  progress.routeSource = route.provider;
  // The provider is copied out first, because this move empties `route`.
  progress.route = std::move(route);
  progress.routeElapsed = 0;
}

RouteStep moveUnitAlongRoute(RouteProgress& progress, double dt, double pace) {
  RouteStep step;
  if (!progress.route || progress.route->points.empty()) {
    step.arrived = true;
    return step;
  }
  progress.routeElapsed += dt * pace;
  // The share of the route covered, capped at 1: 30 of 120 seconds gives 0.25. The inner max keeps
  // a stored duration of zero from dividing by zero.
  double f = std::min(1.0, progress.routeElapsed / std::max(1.0, progress.route->durationSeconds));
  // Only the two ends count here. Points between them and the cumulative distances have no effect
  // on the position.
  const RoutePoint& a = progress.route->points.front();
  const RoutePoint& b = progress.route->points.back();
  step.position = RoutePoint{a.lat + (b.lat - a.lat) * f, a.lon + (b.lon - a.lon) * f};
  step.arrived = f >= 1;
  return step;
}

void clearUnitRoute(RouteProgress& progress) {
  progress.route.reset();
  progress.routeElapsed = 0;
}

void writeRouteFields(Json& unit, const RouteProgress& progress) {
  unit["route"] = progress.route ? toJson(*progress.route) : Json(nullptr);
  unit["routeElapsed"] = progress.routeElapsed;
  unit["routeSource"] = progress.routeSource;
}

bool readRouteFields(const Json& unit, RouteProgress& progress, std::string& error) {
  // Everything is read into a local first, so a refused route leaves the caller's progress as it
  // was.
  RouteProgress read;
  if (const Json* route = member(unit, "route"); route && !route->is_null()) {
    auto parsed = timedRouteFromJson(*route, error);
    if (!parsed) return false;
    read.route = std::move(*parsed);
  }
  read.routeElapsed = getNumber(unit, "routeElapsed");
  read.routeSource = getString(unit, "routeSource", PROVIDER_FALLBACK);
  progress = std::move(read);
  return true;
}

}  // namespace korvane
