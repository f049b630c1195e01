// Linked service CADs: the CAD of another service for the same event, made
// from a call script and placed under the source's master event, and the
// operation that asks for one.
#include <algorithm>

#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/services.h"
#include "ops/lookup.h"
#include "ops/registry.h"

namespace korvane {

// Gives a source incident a companion CAD for another service, or hands back the open one that its
// master event already has. The operation below checks the arguments and the source, then its
// closure calls this function, which declareMajorIncident also uses. An empty result means that
// the source is unknown or closed, or that no incident could be spawned. Callers must look up
// their own incident pointers again afterwards, since spawning may append to the incident list.
std::optional<std::string> createLinkedServiceIncident(World& world, std::string_view sourceId,
                                                       std::string_view service, std::string_view reason) {
  const Incident* source = findIncident(world.state, sourceId);
  if (!source || source->closed) return std::nullopt;
  // Copied because the source pointer must not be used once spawnIncident may have grown the list.
  const std::string id = source->id;
  // One open CAD per service under a master event.
  if (source->masterId) {
    for (const auto& other : world.state.incidents) {
      // The source itself can match: asking for FIRE from an open FIRE incident with a master
      // event returns the source's own id. The reason is not recorded when an existing CAD is
      // returned.
      if (!other.closed && other.service.text() == service && other.masterId == source->masterId) return other.id;
    }
  }
  SpawnOptions options;
  options.forcedKey = linkedScriptKey(service, source->templateKey);
  options.linkedTo = id;
  auto created = spawnIncident(world, options);
  if (!created) return std::nullopt;
  Incident* linked = findIncident(world.state, *created);
  if (!linked) return std::nullopt;
  linked->opener = std::string(reason) + " Linked from " + id + ".";
  linked->cad = "LINKED FROM " + id + ": " + std::string(reason);
  addRadioMessage(world, "CONTROL", id,
                  std::string(service) + " CAD " + *created + " created and linked under " +
                      linked->masterId.value_or("") + ".");
  world.repaint({Panel::LinkedCad});
  return created;
}

namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Prepared createLinkedServiceIncidentOp(World& world, Args& args) {
  std::string error;
  const Incident* source = namedIncident(world, args, error);
  if (!source) return Prepared::refuse(error);
  args.require("service");
  std::string service, reason;
  args.string("service", service);
  // Not required, so a request without a reason is accepted.
  args.string("reason", reason);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (!contains(SERVICES, service)) {
    // The services are spelled out in this text, so it has to change together with SERVICES.
    return Prepared::refuse("Unknown service: " + service + ". Use AMBULANCE, POLICE or FIRE.");
  }
  // Gives the caller a readable refusal; if the source closes before the closure runs, the result
  // is a null incidentId instead.
  if (source->closed) return Prepared::refuse(source->id + " is closed.");
  return Prepared::accept([id = source->id, service, reason](World& w) {
    auto created = createLinkedServiceIncident(w, id, service, reason);
    return Json{{"sourceId", id}, {"incidentId", created ? Json(*created) : Json(nullptr)}};
  });
}

}  // namespace

const std::vector<OperationEntry>& linkedServiceOperations() {
  static const std::vector<OperationEntry> entries{
      {"createLinkedServiceIncident", createLinkedServiceIncidentOp},
  };
  return entries;
}

}  // namespace korvane
