// Benchmarks of the fallback route engine: estimates are recomputed freely
// (every map redraw, every hospital ranking), so they must stay cheap.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "korvane/catalogue.h"
#include "korvane/routes.h"

namespace {

const korvane::Catalogue& catalogue() {
  static const std::shared_ptr<const korvane::Catalogue> loaded = [] {
    std::ifstream in(KORVANE_CATALOGUE_JSON);
    std::stringstream text;
    text << in.rdbuf();
    return korvane::Catalogue::load(text.str()).catalogue;
  }();
  return *loaded;
}

// From the north-east corner of the region to the south-west.
void BM_DijkstraAcrossTheRegion(benchmark::State& bench) {
  const korvane::Catalogue& world = catalogue();
  for (auto _ : bench) {
    benchmark::DoNotOptimize(korvane::dijkstra(world, "thornbury", "stogumber", korvane::RouteMode::Response, true));
  }
}
BENCHMARK(BM_DijkstraAcrossTheRegion);

// Bristol Royal Infirmary to Musgrove Park Hospital.
void BM_FallbackTimedRoute(benchmark::State& bench) {
  const korvane::Catalogue& world = catalogue();
  for (auto _ : bench) {
    benchmark::DoNotOptimize(korvane::fallbackTimedRoute(world, 51.4596, -2.5939, 51.015, -3.12,
                                                         korvane::RouteMode::Normal, false));
  }
}
BENCHMARK(BM_FallbackTimedRoute);

}  // namespace
