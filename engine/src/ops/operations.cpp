// The operation table and its runner. Every operation reads its named
// arguments and checks the world (prepare), and only then changes it (apply);
// the runner is the one path for every caller.
#include <algorithm>

#include "korvane/ops.h"
#include "korvane/panels.h"
#include "ops/registry.h"

namespace korvane {
namespace {

const std::vector<OperationEntry>& table() {
  static const std::vector<OperationEntry> entries = [] {
    std::vector<OperationEntry> all;
    for (const auto* list : {
             &coreOperations(),
             &callOperations(),
             &cadOperations(),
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
         }) {
      all.insert(all.end(), list->begin(), list->end());
    }
    return all;
  }();
  return entries;
}

}  // namespace

Json Engine::run(std::string_view op, const Json& args) {
  const OperationEntry* entry = nullptr;
  for (const auto& e : table()) {
    if (op == e.name) entry = &e;
  }
  if (!entry) return {{"ok", false}, {"error", "Unknown operation: " + std::string(op) + "."}};
  if (!args.is_object() && !args.is_null()) {
    return {{"ok", false}, {"error", "Arguments of " + std::string(op) + " must be a JSON object."}};
  }
  static const Json EMPTY = Json::object();
  Args reader(args.is_null() ? EMPTY : args);
  Prepared prepared = entry->prepare(*world_, reader);
  if (!prepared.error.empty()) {
    Json refused = {{"ok", false}, {"error", prepared.error}};
    // A refusal may carry what the player is shown (a banner); nothing else changed.
    Json effects = world_->drainEffects();
    if (!effects.empty()) refused["effects"] = std::move(effects);
    return refused;
  }
  Json result = prepared.apply(*world_);
  return {{"ok", true}, {"result", std::move(result)}, {"effects", world_->drainEffects()}};
}

std::vector<std::string> Engine::operationNames() {
  std::vector<std::string> names;
  for (const auto& e : table()) names.push_back(e.name);
  return names;
}

}  // namespace korvane
