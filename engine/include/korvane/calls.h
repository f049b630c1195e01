// Calls and CAD: call generation and the incident lifecycle, call handling,
// CAD entry, grading and closure, and the incident history. The incident
// record itself is in korvane/incident.h.
//
//   korvane::Incident* inc = korvane::spawnIncident(world, {});   // a public 999 call
//   korvane::selectIncident(world, inc->id);                      // answers it
//   korvane::askQuestion(world, inc->id, "breathing");
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvane/core.h"
#include "korvane/incident.h"

namespace korvane {

Incident* findIncident(GameState& state, std::string_view id);
const Incident* findIncident(const GameState& state, std::string_view id);

}  // namespace korvane
