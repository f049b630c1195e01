// The operation table: every subsystem's list, put together once here above
// them all; the runner (ops/operations.cpp) looks operations up in it.
#include "ops/registry.h"

namespace korvane {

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
             &staffOperations(),
         }) {
      all.insert(all.end(), list->begin(), list->end());
    }
    return all;
  }();
  return entries;
}

}  // namespace korvane
