// The panel table: every subsystem's panels, put together above them all.
#include "korvane/panels.h"
#include "creator/creator_ops.h"
#include "ops/registry.h"

namespace korvane {
namespace {

// Joined on the first call and kept for the life of the program, so the references returned here
// and the entries behind them stay valid between calls.
const std::vector<PanelEntry>& table() {
  static const std::vector<PanelEntry> entries = [] {
    std::vector<PanelEntry> all;
    for (const auto* list : {
             &shiftPanels(),
             &callPanels(),
             &cadPanels(),
             &sessionPanels(),
             &persistPanels(),
             &unitPanels(),
             &radioPanels(),
             &trainingPanels(),
             &policePanels(),
             &storyPanels(),
             &firePanels(),
             &mapPanels(),
             &creatorPanels(),
             &staffPanels(),
         }) {
      all.insert(all.end(), list->begin(), list->end());
    }
    return all;
  }();
  return entries;
}

}  // namespace

// Scans in table order and the first match wins, so a name listed by two subsystems builds the
// earlier one's panel. The error text is written only when no entry matches.
std::optional<Json> buildPanel(World& world, std::string_view name, std::string& error) {
  for (const auto& entry : table()) {
    if (name == entry.name) return entry.build(world);
  }
  error = "Unknown panel: " + std::string(name) + ".";
  return std::nullopt;
}

// Taken from the same table that buildPanel searches, so a name the panel operation accepts
// against this list is one buildPanel will find.
const std::vector<std::string>& panelNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& entry : table()) out.push_back(entry.name);
    return out;
  }();
  return names;
}

}  // namespace korvane
