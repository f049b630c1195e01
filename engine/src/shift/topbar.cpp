// The game screen's top bar: clocks, game mode, time controls, engine badge.
#include "korvane/panels.h"
#include "korvane/session.h"
#include "ops/registry.h"

namespace korvane {
namespace {

Json topbar(World& world) {
  const GameState& s = world.state;
  Json buttons = Json::array();
  for (int speed : SPEEDS) {
    std::string label = speed == 0 ? "PAUSE" : std::to_string(speed) + "×";
    // While a dedicated-mode shift runs, no speed button is marked active, though the speed field
    // below still reports s.speed. Before the shift starts, the button matching s.speed is marked
    // as usual.
    bool active = speed == s.speed && !(s.dedicatedMode && s.running);
    buttons.push_back({{"label", label}, {"speed", speed}, {"active", active}});
  }
  return {{"simClock", formatClock(s.simTime)},
          {"shiftClock", formatMMSS(s.shiftElapsed)},
          {"gameMode", gameModeLabel(world)},
          {"running", s.running},
          {"speed", s.speed},
          {"speedButtons", buttons},
          {"engineBadge", world.engineBadge}};
}

}  // namespace

const std::vector<PanelEntry>& shiftPanels() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<PanelEntry> entries{{"topbar", topbar}};
  return entries;
}

}  // namespace korvane
