/*
 * Turns a panel's name into its JSON by looking it up in a fixed table of builders, each of which
 * reads the live world when called. A name outside the table gives no value and a message in
 * `error`.
 */
#include "korvane/panels.h"

namespace korvane {
namespace {

// The game screen's top bar: clocks, game mode, time controls, engine badge.
Json topbar(World& world) {
  const GameState& s = world.state;
  Json buttons = Json::array();
  for (int speed : SPEEDS) {
    std::string label = speed == 0 ? "PAUSE" : std::to_string(speed) + "×";
    // While a dedicated session runs, no button is marked active, whatever speed the state holds.
    // Otherwise the button equal to the current speed is.
    bool active = speed == s.speed && !(s.dedicatedMode && s.running);
    buttons.push_back({{"label", label}, {"speed", speed}, {"active", active}});
  }
  return {{"simClock", formatClock(s.simTime)},
          {"shiftClock", formatMMSS(s.shiftElapsed)},
          {"gameMode", gameModeLabel(s)},
          {"running", s.running},
          {"speed", s.speed},
          {"speedButtons", buttons},
          {"engineBadge", world.engineBadge}};
}

struct PanelEntry {
  const char* name;
  Json (*build)(World&);
};

const std::vector<PanelEntry>& table() {
  static const std::vector<PanelEntry> panels{{"topbar", topbar}};
  return panels;
}

}  // namespace

std::optional<Json> buildPanel(World& world, std::string_view name, std::string& error) {
  for (const auto& entry : table()) {
    if (name == entry.name) return entry.build(world);
  }
  // `error` is written on this path alone; success leaves its old text.
  error = "Unknown panel: " + std::string(name) + ".";
  return std::nullopt;
}

const std::vector<std::string>& panelNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& entry : table()) out.push_back(entry.name);
    return out;
  }();
  return names;
}

}  // namespace korvane
