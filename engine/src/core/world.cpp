/*
 * Keeps the engine's world going between calls: it queues effects for a caller to drain, runs
 * delayed tasks once they are due, and writes the shift log. effect and repaint add to one pending
 * list that drainEffects hands over and empties. Tasks queued through after wait until pump is
 * called. MemoryStore is a key-value store held in a vector, in the order its keys were first set.
 */
#include <algorithm>

#include "korvane/catalogue.h"
#include "korvane/core.h"

namespace korvane {

World::World(std::shared_ptr<const Catalogue> catalogue, std::unique_ptr<RandomSource> random,
             std::unique_ptr<RealClock> clock, std::unique_ptr<KeyValueStore> store)
    : catalogue_(std::move(catalogue)),
      random_(std::move(random)),
      clock_(std::move(clock)),
      store_(std::move(store)) {}

void World::effect(EffectKind kind, Json fields) {
  Json out = {{"kind", std::string(effectKindName(kind))}};
  if (fields.is_object()) {
    // Copied after kind is set, so a field named kind would replace it.
    for (auto& [key, value] : fields.items()) out[key] = std::move(value);
  }
  effects_.push_back(std::move(out));
}

void World::repaint(std::initializer_list<Panel> panels) { repaint(std::vector<Panel>(panels)); }

// Merges into the repaint effect still waiting, so several calls between drains give a single
// entry with each panel named once.
void World::repaint(const std::vector<Panel>& panels) {
  for (Panel panel : panels) dirty_ |= panelsStaleAfter(panel);
  Json* pending = nullptr;
  for (auto& e : effects_) {
    if (getString(e, "kind") == effectKindName(EffectKind::Repaint)) {
      pending = &e["panels"];
      break;
    }
  }
  if (!pending) {
    effects_.push_back({{"kind", std::string(effectKindName(EffectKind::Repaint))}, {"panels", Json::array()}});
    // Taken only after the push, which can move the entries and leave older pointers into the list
    // dangling.
    pending = &effects_.back()["panels"];
  }
  for (Panel panel : panels) {
    Json name = std::string(panelName(panel));
    if (std::find(pending->begin(), pending->end(), name) == pending->end()) pending->push_back(std::move(name));
  }
}

Json World::drainEffects() {
  Json out = Json::array();
  std::swap(out, effects_);
  return out;
}

void World::after(std::int64_t delayMs, std::function<void(World&)> task) {
  // A negative delay counts as 0, and the sequence number settles the order of tasks due at the
  // same time.
  delays_.push_back({nowMs() + std::max<std::int64_t>(0, delayMs), delaySeq_++, std::move(task)});
}

std::optional<std::int64_t> World::nextDelayDueMs() const {
  std::optional<std::int64_t> earliest;
  for (const auto& delay : delays_) {
    if (!earliest || delay.dueMs < *earliest) earliest = delay.dueMs;
  }
  return earliest;
}

void World::pump() {
  // A task may queue further delays; take due tasks one at a time, earliest
  // first and in queue order among equals.
  for (;;) {
    std::int64_t now = nowMs();
    auto due = delays_.end();
    for (auto it = delays_.begin(); it != delays_.end(); ++it) {
      if (it->dueMs > now) continue;
      if (due == delays_.end() || it->dueMs < due->dueMs || (it->dueMs == due->dueMs && it->seq < due->seq)) {
        due = it;
      }
    }
    if (due == delays_.end()) return;
    // Moved out and erased before it runs, because the task may call after and so invalidate the
    // iterator.
    auto task = std::move(due->task);
    delays_.erase(due);
    task(*this);
  }
}

std::string World::signature() const { return fnv1aHex(toJson(state).dump()); }

void World::addLog(std::string_view text) {
  if (!state.log) state.log.emplace();
  auto& log = *state.log;
  // Newest first, so the resize below drops the oldest line and keeps 100.
  log.insert(log.begin(), formatClock(state.simTime) + " " + std::string(text));
  if (log.size() > 100) log.resize(100);
}

void World::showBanner(std::string_view text) {
  effect(EffectKind::Banner, {{"text", std::string(text)}});
}

std::optional<std::string> MemoryStore::get(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

bool MemoryStore::set(std::string_view key, std::string_view value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::string(value);
      return true;
    }
  }
  entries_.emplace_back(std::string(key), std::string(value));
  return true;
}

void MemoryStore::remove(std::string_view key) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; }),
                 entries_.end());
}

std::vector<std::string> MemoryStore::keys() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

}  // namespace korvane
