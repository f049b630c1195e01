// The engine harnesses' corpora, replayed by korvane_engine_tests.
#include "corpus_replay.h"

// Binds four fuzz entry functions to their corpus folders as parameters of one test, so each
// harness replays and reports separately.
extern "C" int fuzzEngineOps(const std::uint8_t*, std::size_t);
extern "C" int fuzzPersist(const std::uint8_t*, std::size_t);
extern "C" int fuzzCatalogue(const std::uint8_t*, std::size_t);
extern "C" int fuzzCreator(const std::uint8_t*, std::size_t);

namespace korvane::fuzz {
namespace {

// A fatal assertion inside replayCorpus returns only from that function, so anything added after
// the call would still run.
TEST_P(CorpusReplay, EveryInputRunsClean) { replayCorpus(GetParam()); }

// The name field ends the test's name, as in Engine/CorpusReplay.EveryInputRunsClean/persist, so
// it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engine, CorpusReplay,
                         ::testing::Values(FuzzHarness{"engine_ops", KORVANE_FUZZ_CORPUS "/engine_ops", fuzzEngineOps},
                                           FuzzHarness{"persist", KORVANE_FUZZ_CORPUS "/persist", fuzzPersist},
                                           FuzzHarness{"catalogue", KORVANE_FUZZ_CORPUS "/catalogue", fuzzCatalogue},
                                           FuzzHarness{"creator", KORVANE_FUZZ_CORPUS "/creator", fuzzCreator}),
                         harnessName);

}  // namespace
}  // namespace korvane::fuzz
