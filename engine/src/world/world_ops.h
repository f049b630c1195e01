// The living world's operations, for the operation table.
#pragma once

#include "ops/registry.h"

namespace korvane {

const std::vector<OperationEntry>& worldOperations();

}  // namespace korvane
