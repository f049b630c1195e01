// Operations of the living world. `spawnProceduralIncident` makes a
// procedural call now, of the given service or of one of the shift's
// services; the owner's test tools call it with a fixed service.
//
//   engine.run("spawnProceduralIncident", {{"service", "FIRE"}});   // {"incidentId": "FIR-01001"}
#include <algorithm>

#include "korvane/world.h"
#include "world/world_ops.h"

namespace korvane {
namespace {

Prepared spawnProceduralIncidentOp(World&, Args& args) {
  std::optional<std::string> service;
  args.optionalString("service", service);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (service && std::find(SERVICES.begin(), SERVICES.end(), *service) == SERVICES.end()) {
    return Prepared::refuse("Unknown service: " + *service + ". Use AMBULANCE, POLICE or FIRE.");
  }
  return Prepared::accept([service](World& w) {
    auto id = spawnProceduralIncident(w, service);
    return Json{{"incidentId", id ? Json(*id) : Json(nullptr)}};
  });
}

}  // namespace

const std::vector<OperationEntry>& worldOperations() {
  static const std::vector<OperationEntry> entries{
      {"spawnProceduralIncident", spawnProceduralIncidentOp},
  };
  return entries;
}

}  // namespace korvane
