// Every route call of the units: the fallback estimate, the start of a
// movement with its live route request, and the step along the route.
#include "dispatch/units_internal.h"

namespace korvane::units {

TimedRoute estimateRoute(World& world, double lat1, double lon1, double lat2, double lon2, RouteMode mode) {
  return fallbackTimedRoute(world, lat1, lon1, lat2, lon2, mode);
}

const TimedRoute& startMovement(World& world, Unit& unit, double lat, double lon, RouteMode mode) {
  setUnitRoute(unit.movement, estimateRoute(world, unit.lat, unit.lon, lat, lon, mode));
  return *unit.movement.route;
}

void requestLiveRoute(World& world, const std::string& unitId, RoutePoint from, RoutePoint to, RouteMode mode,
                      LiveRoute live) {
  // Live routes are asked for here once the route engine's live requests are
  // in: adopted for dispatch and conveyance, cache-warming otherwise.
  (void)world;
  (void)unitId;
  (void)from;
  (void)to;
  (void)mode;
  (void)live;
}

bool advanceMovement(Unit& unit, double dt, double pace) {
  RouteStep step = moveUnitAlongRoute(unit.movement, dt, pace);
  if (step.position) {
    unit.lat = step.position->lat;
    unit.lon = step.position->lon;
  }
  return step.arrived;
}

void endMovement(Unit& unit) { clearUnitRoute(unit.movement); }

}  // namespace korvane::units
