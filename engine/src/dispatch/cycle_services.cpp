// Police and fire after the scene. These entries are where the police and
// fire subsystems plug in (arrests and custody, pursuits, suspects, fire
// scene requests); until then a police scene ends in clearing and a fire
// scene runs fire operations and clearing, so no crew is left on scene.
#include "dispatch/units_internal.h"
#include "korvane/calls.h"

namespace korvane {
namespace {

Incident* openIncident(World& world, const std::string& incidentId) {
  Incident* incident = findIncident(world.state, incidentId);
  return incident && !incident->closed ? incident : nullptr;
}

void policeSceneComplete(World& world, Unit& unit, const std::string& incidentId) {
  unit.status = "CLEARING";
  unit.clearRemaining = 12 + 18 * world.random();
  if (Incident* incident = openIncident(world, incidentId)) incident->status = "POLICE DEALING";
}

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
  static const ServiceCycle POLICE{nullptr, policeSceneComplete, nullptr, nullptr};
  static const ServiceCycle FIRE{nullptr, fireSceneComplete, fireAdvance, nullptr};
  if (service == "POLICE") return POLICE;
  if (service == "FIRE") return FIRE;
  return NONE;
}

}  // namespace korvane
