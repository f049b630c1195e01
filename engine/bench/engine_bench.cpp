// Benchmarks of the main step. Run through ./scripts/bench.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "korvane/ops.h"

namespace {

std::string catalogue() {
  std::ifstream in(KORVANE_CATALOGUE_JSON);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_MainStepRunningShift(benchmark::State& bench) {
  auto created = korvane::Engine::create(catalogue(), {1, 0});
  korvane::Engine& engine = *created.engine;
  engine.run("prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"shiftLength", 0}});
  engine.run("startShift", {});
  engine.run("setSpeed", {{"speed", 8}});
  for (auto _ : bench) {
    korvane::gameTick(engine.world());
    benchmark::DoNotOptimize(engine.state().simTime);
  }
}
BENCHMARK(BM_MainStepRunningShift);

void BM_MainStepThroughOperationTable(benchmark::State& bench) {
  auto created = korvane::Engine::create(catalogue(), {1, 0});
  korvane::Engine& engine = *created.engine;
  engine.run("prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"shiftLength", 0}});
  engine.run("startShift", {});
  engine.run("setSpeed", {{"speed", 8}});
  for (auto _ : bench) benchmark::DoNotOptimize(engine.runText("gameTick", "{}"));
}
BENCHMARK(BM_MainStepThroughOperationTable);

void BM_CatalogueLoad(benchmark::State& bench) {
  std::string text = catalogue();
  for (auto _ : bench) benchmark::DoNotOptimize(korvane::Engine::create(text, {1, 0}).engine);
}
BENCHMARK(BM_CatalogueLoad);

}  // namespace

BENCHMARK_MAIN();
