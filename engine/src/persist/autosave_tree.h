// The autosave record built the old way, as an ordered JSON tree of the whole
// state cut down to the saved fields and then printed. Nothing in the engine
// uses it: it is the reference the direct writer (activeShiftText) is checked
// against byte for byte, and the baseline its benchmark is measured against.
//
//   EXPECT_EQ(korvane::activeShiftText(world), korvane::treeAutosaveText(world));
#pragma once

#include <string>

#include "korvane/persist.h"
#include "persist/stored_text.h"

namespace korvane {

inline std::string treeAutosaveText(World& world) {
  Json full = toJson(world.state);
  Json state = Json::object();
  for (const auto& name : autosaveFields()) {
    auto it = full.find(name);
    state[name] = it != full.end() ? std::move(it.value()) : Json(nullptr);
  }
  for (auto& unit : state["units"]) {
    if (!unit.is_object()) continue;
    unit["route"] = Json::array();
    if (unit.contains("routeElapsed")) unit["routeElapsed"] = 0;
  }
  Json record = Json::object();
  record["schemaVersion"] = APP_SCHEMA_VERSION;
  record["savedAt"] = formatIsoTime(world.nowMs());
  record["state"] = std::move(state);
  return storedText(record);
}

}  // namespace korvane
