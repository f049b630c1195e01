// Police and fire after the scene. These entries are where the police and
// fire subsystems plug in (arrests and custody, pursuits, suspects, fire
// scene requests); until then a police scene ends in clearing. Fire crews
// radio their requests on arrival and run fire operations before clearing.
#include "dispatch/units_internal.h"
#include "korvane/calls.h"
#include "korvane/fire.h"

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

void fireArrival(World& world, Unit& unit, const std::string& incidentId) {
  fireSceneRequests(world, unit.id, incidentId);
}

}  // namespace

const ServiceCycle& serviceCycle(std::string_view service) {
  static const ServiceCycle NONE{};
  static const ServiceCycle POLICE{nullptr, policeSceneComplete, nullptr, nullptr};
  static const ServiceCycle FIRE{fireArrival, fireSceneComplete, fireOperationsAdvance, nullptr};
  if (service == "POLICE") return POLICE;
  if (service == "FIRE") return FIRE;
  return NONE;
}

}  // namespace korvane
