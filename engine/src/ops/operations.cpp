// The operation runner, the one gate for every caller: each
// operation reads its named arguments and checks the live world (prepare),
// and only then changes it (apply, which cannot refuse). What was accepted
// and changed the world goes into the journal, stamped.
#include <algorithm>
#include <utility>
#include <vector>

#include "korvane/ops.h"
#include "korvane/journal.h"
#include "korvane/persist.h"
#include "korvane/session.h"
#include "ops/journal_ports.h"
#include "ops/registry.h"
#include "staff/staff_internal.h"

namespace korvane {
namespace {

const OperationEntry* findOperation(std::string_view op) {
  const OperationEntry* entry = nullptr;
  for (const auto& e : operationTable()) {
    if (op == e.name) entry = &e;
  }
  return entry;
}

// Whether a value nests no deeper than `limit` levels, walked without
// recursion. Arguments a host built itself (not read from text) meet the
// same bound as text read by parseJson before anything copies or writes them.
bool nestsWithin(const Json& value, int limit) {
  std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > limit) return false;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

}  // namespace

Json Engine::run(std::string_view op, const Json& args) {
  const OperationEntry* entry = findOperation(op);
  if (!entry) return {{"ok", false}, {"error", "Unknown operation: " + std::string(op) + "."}};
  if (!args.is_object() && !args.is_null()) {
    return {{"ok", false}, {"error", "Arguments of " + std::string(op) + " must be a JSON object."}};
  }
  if (!nestsWithin(args, JSON_DEPTH_LIMIT)) {
    return {{"ok", false}, {"error", "Arguments of " + std::string(op) + " nest too deeply."}};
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
  // An autosave written by this operation takes the journal with it, this
  // operation's entry included.
  if (world_->journal && world_->journal->saved.due) saveShiftJournal(*world_);
  return {{"ok", true}, {"result", std::move(result)}, {"effects", world_->drainEffects()}};
}

namespace {
thread_local int colleagueDepth = 0;
}  // namespace

bool colleagueCycleRunning() { return colleagueDepth > 0; }

// A colleague's command inside the running operation: the same check and
// apply as any caller's; accepted, it is journaled as an inner entry, which a
// replay reproduces by running the operation around it.
Json runColleagueOperation(World& world, std::string_view op, const Json& args, std::string_view station) {
  const OperationEntry* entry = findOperation(op);
  if (!entry) return {{"ok", false}, {"error", "Unknown operation: " + std::string(op) + "."}};
  struct Depth {
    Depth() { ++colleagueDepth; }
    ~Depth() { --colleagueDepth; }
  } depth;
  Args reader(args);
  Prepared prepared = entry->prepare(world, reader);
  if (!prepared.error.empty()) return {{"ok", false}, {"error", prepared.error}};
  const double simTime = world.state.simTime;
  Json result = prepared.apply(world);
  if (entry->changesWorld && world.journal) {
    JournalEntry stamp;
    stamp.simTime = simTime;
    stamp.realMs = world.nowMs();
    stamp.station = std::string(station);
    stamp.op = entry->name;
    stamp.args = args;
    stamp.inner = true;
    world.journal->append(std::move(stamp));
  }
  return {{"ok", true}, {"result", std::move(result)}};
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
