// Finding the records an operation names in its arguments.
#pragma once

#include <optional>
#include <string>

#include "korvane/calls.h"
#include "korvane/core.h"
#include "korvane/session.h"
#include "ops/args.h"
#include "ops/registry.h"

namespace korvane {

// Reads `incidentId` (else the player's selection) and finds the incident;
// a refusal text in `error` when there is none.
inline const Incident* namedIncident(World& world, Args& args, std::string& error) {
  std::optional<std::string> id;
  args.optionalString("incidentId", id);
  if (!args.error().empty()) {
    error = args.error();
    return nullptr;
  }
  if (!id) id = world.state.selectedIncidentId;
  if (!id) {
    error = "No incident selected.";
    return nullptr;
  }
  const Incident* incident = findIncident(world.state, *id);
  if (!incident) error = "Unknown incident: " + *id + ".";
  return incident;
}

// The command path's checks for a kernel command (session authority, then
// kernel): the refusal as the player sees it, or nothing when it may go on.
inline std::optional<Prepared> refusedBySession(World& world, const Json& command) {
  if (auto reason = checkLocalCommand(world, command)) return Prepared::refuseBySession(*reason);
  return std::nullopt;
}

}  // namespace korvane
