// Police and fire after the scene: the entries the main step hands to the
// unit cycle (korvane/dispatch.h). Police units take their suspects, pursuits,
// arrests and custody from korvane/police.h; fire crews radio their requests
// on arrival and run fire operations before clearing (korvane/fire.h).
#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/fire.h"
#include "korvane/police.h"
#include "korvane/services.h"

namespace korvane {
namespace {

void policeArrival(World& world, Unit&, const std::string& incidentId) { spawnSuspectForIncident(world, incidentId); }

void fireArrival(World& world, Unit& unit, const std::string& incidentId) {
  fireSceneRequests(world, unit.id, incidentId);
}

}  // namespace

const ServiceCycles& serviceCycles() {
  static const ServiceCycles CYCLES{
      {policeArrival, resolvePoliceScene, advancePoliceUnit, updatePoliceUnits},
      {fireArrival, fireSceneComplete, fireOperationsAdvance, nullptr},
  };
  return CYCLES;
}

}  // namespace korvane
