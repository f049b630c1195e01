// Benchmarks of the main step. Run through ./scripts/bench.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "korvane/ops.h"
#include "korvane/shift.h"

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

// A running shift with 150 open incidents (calls waiting, ageing, abandoning,
// redialling and being taken by neighbouring centres). The shift is started
// afresh every 200 steps (untimed) so the incident count stays near 150.
void BM_MainStepOpenIncidents150(benchmark::State& bench) {
  std::string text = catalogue();
  std::unique_ptr<korvane::Engine> engine;
  auto fresh = [&] {
    engine = korvane::Engine::create(text, {1, 0}).engine;
    engine->run("prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"shiftLength", 0}});
    engine->run("startShift", {});
    for (int i = 0; i < 150; ++i) engine->run("spawnIncident", {});
    engine->run("setSpeed", {{"speed", 8}});
  };
  fresh();
  int steps = 0;
  double incidents = 0;
  for (auto _ : bench) {
    if (++steps % 200 == 0) {
      bench.PauseTiming();
      fresh();
      bench.ResumeTiming();
    }
    korvane::gameTick(engine->world());
    incidents += static_cast<double>(engine->state().incidents.size());
  }
  bench.counters["incidents"] = incidents / static_cast<double>(steps);
}
BENCHMARK(BM_MainStepOpenIncidents150);

// `get` of one value at 150 open incidents: through the operation table
// (which reads only the field named), against writing the whole state record
// out and resolving the pointer in it, as `get` did before.
std::unique_ptr<korvane::Engine> shiftWith150Incidents() {
  auto engine = korvane::Engine::create(catalogue(), {1, 0}).engine;
  engine->run("prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"shiftLength", 0}});
  engine->run("startShift", {});
  for (int i = 0; i < 150; ++i) engine->run("spawnIncident", {});
  return engine;
}

void BM_GetOneValue150(benchmark::State& bench) {
  auto engine = shiftWith150Incidents();
  for (auto _ : bench) benchmark::DoNotOptimize(engine->run("get", {{"pointer", "/incidents/140/status"}}));
}
BENCHMARK(BM_GetOneValue150);

void BM_GetOneValueWholeRecord150(benchmark::State& bench) {
  auto engine = shiftWith150Incidents();
  for (auto _ : bench) {
    std::string error;
    benchmark::DoNotOptimize(
        korvane::resolvePointer(korvane::toJson(engine->state()), "/incidents/140/status", error));
  }
}
BENCHMARK(BM_GetOneValueWholeRecord150);

void BM_CatalogueLoad(benchmark::State& bench) {
  std::string text = catalogue();
  for (auto _ : bench) benchmark::DoNotOptimize(korvane::Engine::create(text, {1, 0}).engine);
}
BENCHMARK(BM_CatalogueLoad);

}  // namespace

BENCHMARK_MAIN();
