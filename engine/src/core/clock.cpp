#include <cmath>
#include <cstdio>

#include "korvane/core.h"

namespace korvane {
namespace {

long long wholeSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return static_cast<long long>(std::floor(seconds));
}

}  // namespace

std::string formatClock(double seconds) {
  long long s = wholeSeconds(seconds) % 86400;
  char out[16];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return out;
}

std::string formatMMSS(double seconds) {
  long long s = wholeSeconds(seconds);
  char out[32];
  std::snprintf(out, sizeof out, "%02lld:%02lld", s / 60, s % 60);
  return out;
}

std::optional<int> timeToSec(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() - colon != 3) {
    return std::nullopt;
  }
  int hours = 0;
  for (char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    hours = hours * 10 + (c - '0');
  }
  int minutes = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    minutes = minutes * 10 + (c - '0');
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 3600 + minutes * 60;
}

}  // namespace korvane
