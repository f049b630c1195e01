// Operations of this subsystem, in the order the operation table lists them.
#include "ops/registry.h"

namespace korvane {

const std::vector<OperationEntry>& cadOperations() {
  static const std::vector<OperationEntry> entries{};
  return entries;
}

}  // namespace korvane
