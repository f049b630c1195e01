// Benchmarks of the units: hospital ranking, the nearest free unit, and the
// main step with every unit committed. Run through ./scripts/bench.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/ops.h"
#include "korvane/shift.h"

namespace {

std::string catalogueText() {
  std::ifstream in(KORVANE_CATALOGUE_JSON);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<korvane::Engine> runningShift(const std::string& text) {
  auto engine = korvane::Engine::create(text, {1, 0}).engine;
  engine->run("prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"shiftLength", 0}});
  engine->run("startShift", {});
  return engine;
}

korvane::Incident strokeAt(double lat, double lon) {
  korvane::Incident incident;
  incident.id = "AMB-01001";
  incident.service = korvane::Service::Ambulance;
  incident.lat = lat;
  incident.lon = lon;
  incident.requiredCapabilities = {"Stroke"};
  return incident;
}

void BM_RankHospitals(benchmark::State& bench) {
  auto engine = runningShift(catalogueText());
  korvane::Incident incident = strokeAt(51.37, -2.38);
  for (auto _ : bench) benchmark::DoNotOptimize(korvane::rankHospitals(engine->world(), incident));
}
BENCHMARK(BM_RankHospitals);

void BM_NearestAvailableUnit(benchmark::State& bench) {
  auto engine = runningShift(catalogueText());
  korvane::Incident incident = strokeAt(51.2, -2.9);
  for (auto _ : bench) benchmark::DoNotOptimize(korvane::nearestAvailableUnit(engine->world(), incident));
}
BENCHMARK(BM_NearestAvailableUnit);

// 150 open incidents and every unit that can be sent committed to one of its
// service's (the ARV is held back by its supervisor, one crew has not booked
// on). The shift is set up afresh every 100 steps (untimed) so the units stay
// busy.
void BM_MainStepBusyShift(benchmark::State& bench) {
  const std::string text = catalogueText();
  std::unique_ptr<korvane::Engine> engine;
  auto fresh = [&] {
    engine = runningShift(text);
    korvane::World& world = engine->world();
    world.state.nextCallIn = 1e9;
    for (int i = 0; i < 150; ++i) korvane::spawnIncident(world, {});
    std::size_t next = 0;
    for (const auto& unit : world.state.units) {
      const std::string unitId = unit.id;
      const korvane::OpenEnum<korvane::Service> service = unit.service;
      for (std::size_t tried = 0; tried < world.state.incidents.size(); ++tried) {
        const korvane::Incident& incident = world.state.incidents[next++ % world.state.incidents.size()];
        if (incident.service != service) continue;
        korvane::dispatchUnit(world, unitId, incident.id);
        break;
      }
    }
    engine->run("setSpeed", {{"speed", 8}});
    world.drainEffects();
  };
  fresh();
  int steps = 0;
  double busy = 0;
  for (auto _ : bench) {
    if (++steps % 100 == 0) {
      bench.PauseTiming();
      fresh();
      bench.ResumeTiming();
    }
    korvane::gameTick(engine->world());
    for (const auto& unit : engine->state().units) busy += unit.status != korvane::UnitStatus::Available ? 1 : 0;
  }
  bench.counters["busyUnits"] = busy / static_cast<double>(steps);
  bench.counters["incidents"] = static_cast<double>(engine->state().incidents.size());
}
BENCHMARK(BM_MainStepBusyShift);

}  // namespace
