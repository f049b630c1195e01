// Police and fire after the scene. These entries are where the police and
// fire subsystems plug in: police units take their suspects, pursuits,
// arrests and custody from korvane/police.h; until the fire subsystem joins,
// a fire scene runs fire operations and clearing, so no crew is left on scene.
#include "dispatch/units_internal.h"
#include "korvane/calls.h"
#include "korvane/police.h"

namespace korvane {
namespace {

Incident* openIncident(World& world, const std::string& incidentId) {
  Incident* incident = findIncident(world.state, incidentId);
  return incident && !incident->closed ? incident : nullptr;
}

void policeArrival(World& world, Unit&, const std::string& incidentId) { spawnSuspectForIncident(world, incidentId); }

void fireSceneComplete(World& world, Unit& unit, const std::string& incidentId) {
  unit.status = "FIRE OPERATIONS";
  unit.fireRemaining = 35 + 55 * world.random();
  if (Incident* incident = openIncident(world, incidentId)) incident->status = "FIRE OPERATIONS";
  units::sendUnitRadio(world, unit.id, incidentId, "Fire operations underway. Further update to follow.", "update");
}

bool fireAdvance(World& world, Unit& unit, double dt) {
  if (unit.status != "FIRE OPERATIONS") return false;
  unit.fireRemaining -= dt;
  if (unit.fireRemaining > 0) return true;
  const std::string incidentId = unit.incidentId.value_or("");
  unit.status = "CLEARING";
  unit.clearRemaining = 15 + 20 * world.random();
  if (Incident* incident = openIncident(world, incidentId)) incident->status = "FIRE UNDER CONTROL";
  units::sendUnitRadio(world, unit.id, incidentId, "Incident under control. Unit preparing to clear.", "update");
  return true;
}

}  // namespace

const ServiceCycle& serviceCycle(std::string_view service) {
  static const ServiceCycle NONE{};
  static const ServiceCycle POLICE{policeArrival, resolvePoliceScene, advancePoliceUnit, updatePoliceUnits};
  static const ServiceCycle FIRE{nullptr, fireSceneComplete, fireAdvance, nullptr};
  if (service == "POLICE") return POLICE;
  if (service == "FIRE") return FIRE;
  return NONE;
}

}  // namespace korvane
