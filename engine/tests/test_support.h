// Shared fixtures: the generated catalogue and engines over it.
#pragma once

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "korvane/catalogue.h"
#include "korvane/core.h"
#include "korvane/ops.h"
#include "korvane/panels.h"

namespace korvane::testing {

// The real-time clock of every test engine starts here (2026-01-01T00:00:00Z).
constexpr std::int64_t TEST_EPOCH_MS = 1767225600000;

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline const std::string& catalogueText() {
  static const std::string text = readText(KORVANE_CATALOGUE_JSON);
  return text;
}

inline std::unique_ptr<Engine> makeEngine(std::uint64_t seed = 1) {
  auto created = Engine::create(catalogueText(), {seed, TEST_EPOCH_MS});
  EXPECT_TRUE(created.engine) << created.error;
  return std::move(created.engine);
}

// Runs an operation that must succeed and returns its result.
inline Json ok(Engine& engine, std::string_view op, const Json& args = Json::object()) {
  Json answer = engine.run(op, args);
  EXPECT_TRUE(answer["ok"].get<bool>()) << op << ": " << answer.dump();
  return answer.contains("result") ? answer["result"] : Json();
}

// Ordinary draws taken from a script the test fills; once it runs dry every
// draw is 0.5, which keeps the rare events (abandonment, second callers,
// neighbour centres) from happening by themselves.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::shared_ptr<std::deque<double>> script) : script_(std::move(script)) {}
  double next() override {
    if (script_->empty()) return 0.5;
    double value = script_->front();
    script_->pop_front();
    return value;
  }

 private:
  std::shared_ptr<std::deque<double>> script_;
};

// A world over a catalogue with scripted ordinary draws, a manual clock at the
// test epoch (the engine's timers read it) and an in-memory store.
struct ScriptedWorld {
  std::shared_ptr<std::deque<double>> draws = std::make_shared<std::deque<double>>();
  std::unique_ptr<World> world;
  ManualClock* clock = nullptr;

  explicit ScriptedWorld(const std::string& catalogue = catalogueText()) {
    auto loaded = Catalogue::load(catalogue);
    EXPECT_TRUE(loaded.ok()) << loaded.error;
    auto owned = std::make_unique<ManualClock>(TEST_EPOCH_MS);
    clock = owned.get();
    world = std::make_unique<World>(loaded.catalogue, std::make_unique<ScriptedRandom>(draws), std::move(owned),
                                    std::make_unique<MemoryStore>());
    world->setManualClock(clock);
  }
  void script(std::initializer_list<double> values) { draws->insert(draws->end(), values); }
};

// A running shift of the given services on a seeded engine, with no call timer
// and no units: the tests put incidents and units in place by hand.
struct HandPlacedDesk {
  std::unique_ptr<Engine> engine = makeEngine();

  explicit HandPlacedDesk(const std::vector<std::string>& services) {
    ok(*engine, "prepareCustom", {{"services", services}});
    ok(*engine, "startShift");
    s().nextCallIn = 1e9;
    s().units.clear();
    world().drainEffects();
  }
  World& world() { return engine->world(); }
  GameState& s() { return world().state; }
  Json panel(const char* name) {
    std::string error;
    return buildPanel(world(), name, error).value_or(Json());
  }
};

}  // namespace korvane::testing
