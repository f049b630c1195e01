// Every route call of the units: the fallback estimate, the start of a
// movement with its live route request, the step along the route, and the
// live nearest unit of an incident.
#include "dispatch/units_internal.h"
#include "korvane/calls.h"

namespace korvane {
namespace units {
namespace {

// How the route engine finds the unit again when a live answer comes back.
UnitRouteRef lookupUnitRoute(World& world, std::string_view unitId) {
  Unit* unit = findUnit(world.state, unitId);
  if (!unit) return {};
  return {&unit->movement, unit->status.str()};
}

}  // namespace

TimedRoute estimateRoute(World& world, double lat1, double lon1, double lat2, double lon2, RouteMode mode) {
  return fallbackTimedRoute(world, lat1, lon1, lat2, lon2, mode);
}

const TimedRoute& startMovement(World& world, Unit& unit, double lat, double lon, RouteMode mode) {
  setUnitRoute(unit.movement, estimateRoute(world, unit.lat, unit.lon, lat, lon, mode));
  return *unit.movement.route;
}

void requestLiveRoute(World& world, const std::string& unitId, RoutePoint from, RoutePoint to, RouteMode mode,
                      LiveRoute live) {
  if (live == LiveRoute::Warm) {
    warmLiveRoute(world, unitId, from, to, mode);
    return;
  }
  Unit* unit = findUnit(world.state, unitId);
  if (unit) upgradeUnitRouteToLive(world, unitId, unit->movement, from, to, mode, lookupUnitRoute);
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

std::optional<double> liveMinutesToHospital(World& world, std::string_view incidentId, std::string_view hospitalId) {
  return liveHospitalEta(world, incidentId, hospitalId);
}

std::optional<NearestUnit> liveNearestUnit(World& world, const Incident& incident) {
  const RoutingRuntime& rt = routing(world);
  if (!rt.liveNearestEta || rt.lastLiveEtaIncidentId != incident.id) return std::nullopt;
  const Unit* unit = findUnit(world.state, rt.liveNearestEta->unit);
  if (!unit || unit->status != UnitStatus::Available) return std::nullopt;
  NearestUnit nearest{unit->id, TimedRoute{}};
  nearest.route.minutes = rt.liveNearestEta->minutes;
  nearest.route.provider = PROVIDER_OSRM;
  return nearest;
}

}  // namespace units

}  // namespace korvane
