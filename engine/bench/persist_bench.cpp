// The autosave's cost on busy shifts: the record written directly from the
// state against the old way (a JSON tree of the whole state, then printed),
// and the main step at the same sizes. Run through ./scripts/bench.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "korvane/journal.h"
#include "korvane/ops.h"
#include "korvane/persist.h"
#include "korvane/shift.h"
#include "persist/autosave_tree.h"

namespace {

std::string catalogue() {
  std::ifstream in(KORVANE_CATALOGUE_JSON);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A multi-agency Extreme shift with `open` calls spawned at the start and a
// minute of simulated time at 8x, so units, radio traffic and alerts are
// under way.
std::unique_ptr<korvane::Engine> busyShift(const std::string& text, int open) {
  auto engine = korvane::Engine::create(text, {1, 0}).engine;
  engine->run("prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"demand", "Extreme"}, {"shiftLength", 0}});
  engine->run("startShift", {});
  for (int i = 0; i < open; ++i) engine->run("spawnIncident", {});
  engine->run("setSpeed", {{"speed", 8}});
  for (int i = 0; i < 30; ++i) korvane::gameTick(engine->world());
  return engine;
}

void recordCounters(benchmark::State& bench, korvane::Engine& engine, std::size_t bytes) {
  bench.counters["incidents"] = static_cast<double>(engine.state().incidents.size());
  bench.counters["bytes"] = static_cast<double>(bytes);
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_AutosaveRecordDirect(benchmark::State& bench) {
  auto engine = busyShift(catalogue(), static_cast<int>(bench.range(0)));
  std::size_t bytes = 0;
  for (auto _ : bench) {
    std::string text = korvane::activeShiftText(engine->world());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  recordCounters(bench, *engine, bytes);
}
BENCHMARK(BM_AutosaveRecordDirect)->Arg(150)->Arg(500)->Arg(1500)->Unit(benchmark::kMillisecond);

// The baseline: what the autosave cost before it wrote directly.
void BM_AutosaveRecordTree(benchmark::State& bench) {
  auto engine = busyShift(catalogue(), static_cast<int>(bench.range(0)));
  std::size_t bytes = 0;
  for (auto _ : bench) {
    std::string text = korvane::treeAutosaveText(engine->world());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  recordCounters(bench, *engine, bytes);
}
BENCHMARK(BM_AutosaveRecordTree)->Arg(150)->Arg(500)->Arg(1500)->Unit(benchmark::kMillisecond);

// The whole autosave as the main step makes it: the record written to the
// store and, unless `journal` is 0, the journal saved beside it, on a shift
// whose journal already holds `journal` entries (all saved). Between
// autosaves (untimed) 45 entries arrive, ten seconds of the page's steps and
// a few player operations. The saved journal's share must not grow with the
// journal: each autosave writes only the chunk its new entries fall in.
void BM_AutosaveWithJournal(benchmark::State& bench) {
  auto engine = busyShift(catalogue(), static_cast<int>(bench.range(0)));
  korvane::World& world = engine->world();
  const auto journal = static_cast<std::size_t>(bench.range(1));
  auto entry = [&world] {
    korvane::JournalEntry e;
    e.simTime = world.state.simTime;
    e.realMs = world.nowMs();
    e.station = "LOCAL-001";
    e.op = "gameTick";
    world.journal->append(std::move(e));
  };
  if (journal == 0) world.journal->saved.abandoned = true;
  while (world.journal->entries().size() < journal) entry();
  world.journal->saved.due = true;
  korvane::saveShiftJournal(world);
  for (auto _ : bench) {
    bench.PauseTiming();
    for (int i = 0; i < 45; ++i) entry();
    world.manualClock()->advance(10250);
    bench.ResumeTiming();
    korvane::autosaveActiveShift(world);
    korvane::saveShiftJournal(world);
  }
  bench.counters["incidents"] = static_cast<double>(engine->state().incidents.size());
  bench.counters["journalEntries"] = static_cast<double>(world.journal->entries().size());
}
BENCHMARK(BM_AutosaveWithJournal)
    ->ArgNames({"open", "journal"})
    ->Args({150, 0})
    ->Args({150, 2000})
    ->Args({150, 100000})
    ->Args({500, 0})
    ->Args({500, 2000})
    ->Args({500, 100000})
    ->Args({1500, 0})
    ->Args({1500, 2000})
    ->Args({1500, 100000})
    ->Unit(benchmark::kMillisecond);

// The main step with `open` incidents. The shift starts afresh (untimed)
// every 200 steps so the count stays near the argument.
void BM_MainStepOpenIncidents(benchmark::State& bench) {
  const std::string text = catalogue();
  const int open = static_cast<int>(bench.range(0));
  std::unique_ptr<korvane::Engine> engine = busyShift(text, open);
  int steps = 0;
  double incidents = 0;
  for (auto _ : bench) {
    if (++steps % 200 == 0) {
      bench.PauseTiming();
      engine = busyShift(text, open);
      bench.ResumeTiming();
    }
    korvane::gameTick(engine->world());
    incidents += static_cast<double>(engine->state().incidents.size());
  }
  bench.counters["incidents"] = incidents / static_cast<double>(steps);
}
BENCHMARK(BM_MainStepOpenIncidents)->Arg(150)->Arg(500)->Arg(1500)->Unit(benchmark::kMicrosecond);

// A headless Extreme multi-agency shift with nobody answering, stepped at 8x
// with the real clock moving 250 ms a step as korvane-sim's tick moves it, so
// the autosave falls due every 41 steps. Modes: 0 no autosave (the headless
// default), 1 the direct writer, 2 the old tree-built record (the cost before).
// "xRealTime" is simulated time over wall time.
void BM_HeadlessExtremeShift(benchmark::State& bench) {
  const std::string text = catalogue();
  const int minutes = static_cast<int>(bench.range(0));
  const int mode = static_cast<int>(bench.range(1));
  const int steps = minutes * 60 / 2;
  double incidents = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto engine = korvane::Engine::create(text, {1, 1767225600000}).engine;
    korvane::World& world = engine->world();
    world.autosaveWrites = mode == 1;
    engine->run("prepareCustom",
                {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"demand", "Extreme"}, {"shiftLength", 0}});
    engine->run("startShift", {});
    engine->run("setSpeed", {{"speed", 8}});
    bench.ResumeTiming();
    for (int i = 0; i < steps; ++i) {
      world.manualClock()->advance(korvane::TICK_MS);
      const std::int64_t saved = world.state.lastAutosaveReal;
      korvane::gameTick(world);
      if (mode == 2 && world.state.lastAutosaveReal != saved) {
        world.store().set(korvane::ACTIVE_SHIFT_KEY, korvane::treeAutosaveText(world));
      }
    }
    incidents = static_cast<double>(world.state.incidents.size());
  }
  bench.counters["incidents"] = incidents;
  bench.counters["xRealTime"] =
      benchmark::Counter(minutes * 60.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HeadlessExtremeShift)
    ->ArgNames({"minutes", "autosave"})
    ->Args({60, 0})
    ->Args({60, 1})
    ->Args({60, 2})
    ->Args({120, 0})
    ->Args({120, 1})
    ->Args({120, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
