/*
 * Keeps the fixed list of flags with their defaults and lays the stored values over it. That list
 * decides which names exist.
 */
#include "owner/feature_flags.h"

namespace korvane::server {

const std::vector<std::pair<std::string, bool>>& featureFlagDefaults() {
  static const std::vector<std::pair<std::string, bool>> FLAGS = {
      {"experimentalContent", false},
      {"developerToolsEnabled", true},
      {"communityPublishing", false},
      {"maintenanceMode", false},
  };
  return FLAGS;
}

bool isFeatureFlag(const std::string& name) {
  for (const auto& [flag, on] : featureFlagDefaults()) {
    if (flag == name) return true;
  }
  return false;
}

Json featureFlagsJson(Store& store) {
  // Only listed names are copied out, so a stored flag that is no longer in the list does not
  // appear.
  auto stored = store.featureFlags();
  Json flags = Json::object();
  for (const auto& [name, on] : featureFlagDefaults()) {
    auto it = stored.find(name);
    flags[name] = it == stored.end() ? on : it->second;
  }
  return flags;
}

}  // namespace korvane::server
