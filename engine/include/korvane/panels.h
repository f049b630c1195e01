// Panel view models: for each panel the engine builds JSON with every text as
// the player reads it; the client renders it verbatim.
//
//   std::string error;
//   auto topbar = korvane::buildPanel(world, "topbar", error);
//   // {"simClock":"19:00:00","shiftClock":"00:00","gameMode":"CUSTOM • AMBULANCE",...}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/core.h"

namespace korvane {

std::optional<Json> buildPanel(World& world, std::string_view name, std::string& error);
const std::vector<std::string>& panelNames();

}  // namespace korvane
