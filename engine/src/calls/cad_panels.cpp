// Panel view models of this subsystem.
#include "ops/registry.h"

namespace korvane {

const std::vector<PanelEntry>& cadPanels() {
  static const std::vector<PanelEntry> entries{};
  return entries;
}

}  // namespace korvane
