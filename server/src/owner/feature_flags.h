// Feature flags the owner switches: their names, defaults, and the merged
// view (stored value, else default) that /api/auth/me and the owner console
// answer with.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/http.h"
#include "store/store.h"

namespace korvane::server {

/** Known flags with their defaults, in the order the owner console shows them. */
const std::vector<std::pair<std::string, bool>>& featureFlagDefaults();
bool isFeatureFlag(const std::string& name);
/** {name: on} for every known flag. */
Json featureFlagsJson(Store& store);

}  // namespace korvane::server
