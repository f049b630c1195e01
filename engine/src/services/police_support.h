// Small helpers shared by the police files (police, custody, patrols, their
// operations). Unit movement itself is the dispatch subsystem's
// (korvane/dispatch.h); the police code reaches it only through that header.
#pragma once

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/core.h"
#include "korvane/services.h"

namespace korvane::police {

inline bool contains(const std::vector<std::string>& list, std::string_view value) {
  for (const auto& item : list) {
    if (item == value) return true;
  }
  return false;
}

inline void repaint(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

// A count as the custody cards show it: whole numbers without a fraction.
inline std::string numberText(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return Json(value).dump();
}

// A radio message from a unit, about an incident when one is named.
inline void sendUnitRadio(World& world, const std::string& unitId, const std::string& incidentId,
                          const std::string& text, const std::string& kind) {
  addRadioMessage(world, unitId, incidentId.empty() ? std::nullopt : std::optional<std::string>(incidentId), text,
                  kind);
}

}  // namespace korvane::police
