// Police and fire after the scene. These entries are where the police and
// fire subsystems plug in: police units take their suspects, pursuits,
// arrests and custody from korvane/police.h; fire crews radio their requests
// on arrival and run fire operations before clearing (korvane/fire.h).
#include "dispatch/units_internal.h"
#include "korvane/calls.h"
#include "korvane/fire.h"
#include "korvane/police.h"

namespace korvane {
namespace {

void policeArrival(World& world, Unit&, const std::string& incidentId) { spawnSuspectForIncident(world, incidentId); }

void fireArrival(World& world, Unit& unit, const std::string& incidentId) {
  fireSceneRequests(world, unit.id, incidentId);
}

}  // namespace

const ServiceCycle& serviceCycle(std::string_view service) {
  static const ServiceCycle NONE{};
  static const ServiceCycle POLICE{policeArrival, resolvePoliceScene, advancePoliceUnit, updatePoliceUnits};
  static const ServiceCycle FIRE{fireArrival, fireSceneComplete, fireOperationsAdvance, nullptr};
  if (service == "POLICE") return POLICE;
  if (service == "FIRE") return FIRE;
  return NONE;
}

}  // namespace korvane
