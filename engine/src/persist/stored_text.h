// Writing JSON into the store. Texts the player typed may carry broken UTF-8
// (the store takes any text); they are replaced rather than allowed to stop
// the write, since nlohmann/json would otherwise abort in the WebAssembly build.
#pragma once

#include <string>

#include "korvane/core.h"

namespace korvane {

inline std::string storedText(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

inline void repaintPanels(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

}  // namespace korvane
