// Small helpers shared by the call subsystem's files.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "korvane/core.h"

namespace korvane::calls {

inline void repaint(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

// One short sound cue; the player's audio switch silences every cue.
inline void audioCue(World& world, const char* cue) {
  if (world.state.audioCues) world.effect(EffectKind::Audio, {{"cue", cue}});
}

inline std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

inline std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

inline std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A number or text field as the player reads it: 59 rather than 59.0.
inline std::string displayValue(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (d == static_cast<double>(static_cast<long long>(d)) && d > -1e15 && d < 1e15) {
      return std::to_string(static_cast<long long>(d));
    }
    return value.dump();
  }
  return "";
}

}  // namespace korvane::calls
