// Panel view models of this subsystem.
#include "ops/registry.h"

namespace korvane {

const std::vector<PanelEntry>& callPanels() {
  static const std::vector<PanelEntry> entries{};
  return entries;
}

}  // namespace korvane
