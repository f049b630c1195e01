// Area cover by free ambulances, and posting units to standby points.
#include "dispatch/units_internal.h"
#include "korvane/catalogue.h"

namespace korvane {

// Counts the ambulances whose distance from the zone's point is at most radiusKm, the edge
// included, and turns that count into a level.
CoverStatus coverStatus(const GameState& state, const Json& zone) {
  const double lat = getNumber(zone, "lat"), lon = getNumber(zone, "lon"), radius = getNumber(zone, "radiusKm");
  CoverStatus cover;
  for (const auto& unit : state.units) {
    // Ambulances on a job, on a meal break or off duty give no cover, so two statuses alone pass.
    if (unit.service != Service::Ambulance || (unit.status != UnitStatus::Available && unit.status != UnitStatus::Relocating)) continue;
    // A relocating ambulance counts where it is on its way.
    if (distanceKm(lat, lon, unit.lat, unit.lon) <= radius) ++cover.count;
  }
  cover.level = cover.count >= 2 ? "GREEN" : cover.count == 1 ? "AMBER" : "RED";
  return cover;
}

bool selectStandbyUnit(World& world, std::string_view unitId) {
  const Unit* unit = findUnit(world.state, unitId);
  if (!unit || unit->status != UnitStatus::Available) return false;
  // The id is kept, not the pointer; relocateUnitOp falls back to it when no unitId is given.
  world.state.selectedStandbyUnitId = unit->id;
  units::repaint(world, {Panel::Standby});
  return true;
}

void closeStandbyChoice(World& world) {
  world.state.selectedStandbyUnitId.reset();
  units::repaint(world, {Panel::Standby});
}

bool relocateUnit(World& world, std::string_view unitId, const Json& point) {
  GameState& s = world.state;
  Unit* unit = findUnit(s, unitId);
  if (!unit || unit->status != UnitStatus::Available || !point.is_object()) return false;
  const RoutePoint from{unit->lat, unit->lon};
  const RoutePoint to{getNumber(point, "lat"), getNumber(point, "lon")};
  unit->status = UnitStatus::Relocating;
  // The whole point is stored because relocating() reads lat, lon and name from it on arrival and
  // then clears it.
  unit->standbyTarget = point;
  units::startMovement(world, *unit, to.lat, to.lon, RouteMode::Normal);
  if (s.stats) ++s.stats->relocations;
  world.addLog(unit->id + " RELOCATING TO " + getString(point, "name"));
  units::requestLiveRoute(world, unit->id, from, to, RouteMode::Normal, units::LiveRoute::Warm);
  // The choice is spent once the unit moves. Left set, a later relocateUnitOp without a unitId
  // would pick this unit and refuse it as not available.
  s.selectedStandbyUnitId.reset();
  units::repaint(world, {Panel::Standby, Panel::All});
  return true;
}

}  // namespace korvane
