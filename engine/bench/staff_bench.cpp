// The main step of a busy multi-agency shift with all twelve colleagues at
// work: 150 calls waiting at the start and nobody else answering or
// dispatching. Run through ./scripts/bench.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "korvane/ops.h"
#include "korvane/shift.h"

namespace {

std::string catalogueText() {
  std::ifstream in(KORVANE_CATALOGUE_JSON);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_MainStepColleaguesAtWork150(benchmark::State& bench) {
  std::string text = catalogueText();
  std::unique_ptr<korvane::Engine> engine;
  auto fresh = [&] {
    engine = korvane::Engine::create(text, {1, 0}).engine;
    engine->run("prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"demand", "Extreme"}, {"shiftLength", 0}});
    engine->run("startShift", {});
    for (int i = 0; i < 150; ++i) engine->run("spawnIncident", {});
    engine->run("setSpeed", {{"speed", 8}});
  };
  fresh();
  int steps = 0;
  double actions = 0;
  for (auto _ : bench) {
    // A fresh shift every 400 steps (untimed), so the room stays busy.
    if (++steps % 400 == 0) {
      bench.PauseTiming();
      const auto& stats = *engine->state().stats;
      actions += stats.aiCallsHandled + stats.aiDispatches;
      fresh();
      bench.ResumeTiming();
    }
    korvane::gameTick(engine->world());
  }
  bench.counters["colleagueActionsPer400Steps"] = steps >= 400 ? actions / (steps / 400) : 0;
}
BENCHMARK(BM_MainStepColleaguesAtWork150);

}  // namespace
