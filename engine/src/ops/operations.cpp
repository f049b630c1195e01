// The operation runner, the one gate for every caller: each
// operation reads its named arguments and checks the live world (prepare),
// and only then changes it (apply, which cannot refuse). What was accepted
// and changed the world goes into the journal, stamped.
#include <algorithm>

#include "korvane/ops.h"
#include "korvane/journal.h"
#include "korvane/session.h"
#include "ops/journal_ports.h"
#include "ops/registry.h"

namespace korvane {
namespace {

const OperationEntry* findOperation(std::string_view op) {
  const OperationEntry* entry = nullptr;
  for (const auto& e : operationTable()) {
    if (op == e.name) entry = &e;
  }
  return entry;
}

}  // namespace

Json Engine::run(std::string_view op, const Json& args) {
  const OperationEntry* entry = findOperation(op);
  if (!entry) return {{"ok", false}, {"error", "Unknown operation: " + std::string(op) + "."}};
  if (!args.is_object() && !args.is_null()) {
    return {{"ok", false}, {"error", "Arguments of " + std::string(op) + " must be a JSON object."}};
  }
  // One reading of the host's clock stamps the operation and is what the
  // operation reads throughout (a manual clock moves only when told).
  const std::int64_t realMs = world_->nowMs();
  struct Hold {
    StampedClock* clock;
    ~Hold() {
      if (clock) clock->release();
    }
  } hold{stampedClock_};
  if (stampedClock_) stampedClock_->hold(realMs);
  const double simTime = world_->state.simTime;
  const std::string station = localStationId(*world_);

  static const Json EMPTY = Json::object();
  const Json& given = args.is_null() ? EMPTY : args;
  Args reader(given);
  Prepared prepared = entry->prepare(*world_, reader);
  if (!prepared.error.empty()) {
    // Nothing changed and nothing is recorded. The answer's effects say how
    // the page shows it: the text as a banner, or nothing (`silent`); a
    // session refusal also marks the engine status, and a cue may go with it.
    Json refused = {{"ok", false}, {"error", prepared.error}};
    if (prepared.shown == Prepared::Shown::Nothing) refused["silent"] = true;
    if (prepared.shown == Prepared::Shown::Session) showCommandRefusal(*world_);
    if (prepared.shown != Prepared::Shown::Nothing) world_->showBanner(prepared.error);
    Json effects = world_->drainEffects();
    for (auto& cue : prepared.effects) effects.push_back(std::move(cue));
    if (!effects.empty()) refused["effects"] = std::move(effects);
    return refused;
  }
  Json result = prepared.apply(*world_);
  if (entry->changesWorld && world_->journal) {
    JournalEntry stamp;
    stamp.simTime = simTime;
    stamp.realMs = realMs;
    stamp.station = station;
    stamp.op = entry->name;
    stamp.args = given;
    world_->journal->append(std::move(stamp));
  }
  return {{"ok", true}, {"result", std::move(result)}, {"effects", world_->drainEffects()}};
}

bool Engine::changesWorld(std::string_view op) {
  const OperationEntry* entry = findOperation(op);
  return entry && entry->changesWorld;
}

std::vector<std::string> Engine::operationNames() {
  std::vector<std::string> names;
  for (const auto& e : operationTable()) names.push_back(e.name);
  return names;
}

}  // namespace korvane
