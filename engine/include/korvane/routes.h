// Stand-in for the route engine while it is built on its own branch: the
// route record, the fallback estimate and movement along a route, with the
// same names and signatures. Replaced wholesale when the route engine lands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane/json.h"

namespace korvane {

class World;
struct GameState;

enum class RouteMode { Normal, Response };

constexpr const char* PROVIDER_FALLBACK = "FALLBACK";
constexpr const char* PROVIDER_OSRM = "OSRM";
constexpr double CONVEYING_PACE = 0.85;

struct RoutePoint {
  double lat = 0;
  double lon = 0;
};

struct TimedRoute {
  std::vector<RoutePoint> points;
  double minutes = 0;
  std::vector<std::string> path;
  std::string provider;
  double durationSeconds = 0;
  std::optional<double> distanceKm;
  std::vector<double> cumulative;
  double totalKm = 0;
};

Json toJson(const TimedRoute& route);
std::optional<TimedRoute> timedRouteFromJson(const Json& record, std::string& error);

TimedRoute fallbackTimedRoute(const World& world, double lat1, double lon1, double lat2, double lon2,
                              RouteMode mode = RouteMode::Normal);

struct RouteProgress {
  std::optional<TimedRoute> route;
  double routeElapsed = 0;
  std::string routeSource = PROVIDER_FALLBACK;
  std::uint64_t liveRequestId = 0;
};

void setUnitRoute(RouteProgress& progress, TimedRoute route);

struct RouteStep {
  std::optional<RoutePoint> position;
  bool arrived = false;
};
RouteStep moveUnitAlongRoute(RouteProgress& progress, double dt, double pace = 1);
void clearUnitRoute(RouteProgress& progress);

void writeRouteFields(Json& unit, const RouteProgress& progress);
bool readRouteFields(const Json& unit, RouteProgress& progress, std::string& error);

}  // namespace korvane
