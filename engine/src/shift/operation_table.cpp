// The operation table: every subsystem's list, put together once here above
// them all; the runner (ops/operations.cpp) looks operations up in it.
#include "creator/creator_ops.h"
#include "ops/registry.h"
#include "world/world_ops.h"

namespace korvane {

// The shared-shift workstation's operations (session/workstation.cpp).
const std::vector<OperationEntry>& workstationOperations();

const std::vector<OperationEntry>& operationTable() {
  static const std::vector<OperationEntry> entries = [] {
    std::vector<OperationEntry> all;
    for (const auto* list : {
             &shiftOperations(),
             &callOperations(),
             &cadOperations(),
             &linkedServiceOperations(),
             &sessionOperations(),
             &persistOperations(),
             &routeOperations(),
             &unitOperations(),
             &radioOperations(),
             &trainingOperations(),
             &policeOperations(),
             &storyOperations(),
             &fireOperations(),
             &ownerOperations(),
             &mapOperations(),
             &workstationOperations(),
             &creatorOperations(),
             &worldOperations(),
             &staffOperations(),
         }) {
      all.insert(all.end(), list->begin(), list->end());
    }
    return all;
  }();
  return entries;
}

}  // namespace korvane
