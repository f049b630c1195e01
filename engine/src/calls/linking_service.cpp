// Linked service CADs: the CAD of another service for the same event, made
// from a call script and placed under the source's master event.
#include "korvane/cad.h"
#include "korvane/calls.h"

namespace korvane {

std::optional<std::string> createLinkedServiceIncident(World& world, std::string_view sourceId,
                                                       std::string_view service, std::string_view reason) {
  const Incident* source = findIncident(world.state, sourceId);
  if (!source || source->closed) return std::nullopt;
  const std::string id = source->id;
  // One open CAD per service under a master event.
  if (source->masterId) {
    for (const auto& other : world.state.incidents) {
      if (!other.closed && other.service == service && other.masterId == source->masterId) return other.id;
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
  // Hook: radio messages add one from "CONTROL" about the source, kind
  // "update": service + " CAD " + new id + " created and linked under " + master id + ".".
  world.effect({{"kind", "repaint"}, {"panels", Json::array({"linkedCad"})}});
  return created;
}

}  // namespace korvane
