/*
 * Finds an incident by id with a linear scan and returns a pointer into the state's own list, or
 * null without a match.
 */
#include "korvane/calls.h"

namespace korvane {

Incident* findIncident(GameState& state, std::string_view id) {
  for (auto& incident : state.incidents) {
    if (incident.id == id) return &incident;
  }
  return nullptr;
}

const Incident* findIncident(const GameState& state, std::string_view id) {
  for (const auto& incident : state.incidents) {
    if (incident.id == id) return &incident;
  }
  return nullptr;
}

}  // namespace korvane
