// The server harnesses' corpora, replayed by korvane_server_tests.
#include "corpus_replay.h"

// Runs stored fuzz inputs as ordinary parameterised tests: each harness function declared here is
// paired with its own corpus directory, and the shared CorpusReplay test replays one pair at a
// time.
extern "C" int fuzzHttp(const std::uint8_t*, std::size_t);
extern "C" int fuzzGame(const std::uint8_t*, std::size_t);

namespace korvane::fuzz {
namespace {

TEST_P(CorpusReplay, EveryInputRunsClean) { replayCorpus(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Server, CorpusReplay,
                         ::testing::Values(FuzzHarness{"http", KORVANE_FUZZ_CORPUS "/http", fuzzHttp},
                                           FuzzHarness{"game", KORVANE_FUZZ_CORPUS "/game", fuzzGame}),
                         harnessName);

}  // namespace
}  // namespace korvane::fuzz
