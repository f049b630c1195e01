// The creator's operations and panels, for the operation and panel tables.
#pragma once

#include <vector>

#include "ops/registry.h"

namespace korvane {

const std::vector<OperationEntry>& creatorOperations();
const std::vector<PanelEntry>& creatorPanels();

}  // namespace korvane
