// Keys of the live route cache: endpoints rounded to four decimals (about
// 11 m) and the mode, so repeated movements between the same places reuse one
// answer of the routing service.
#include <cstdio>

#include "korvane/routes.h"

namespace korvane {

std::string routeCacheKey(double lat1, double lon1, double lat2, double lon2, RouteMode mode) {
  char text[160];
  std::snprintf(text, sizeof text, "%.4f,%.4f>%.4f,%.4f:%s", lat1, lon1, lat2, lon2, routeModeName(mode));
  return text;
}

std::string liveRouteCacheKey(double lat1, double lon1, double lat2, double lon2, RouteMode mode, bool storm) {
  std::string key = routeCacheKey(lat1, lon1, lat2, lon2, mode);
  if (storm) key += ":storm";
  return key;
}

}  // namespace korvane
