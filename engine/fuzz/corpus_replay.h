// Replays a fuzz harness's committed corpus through its entry function in the
// ordinary test suites: the seeds and every input that once crashed, so a
// fixed finding stays fixed without the sanitizer build.
//
//   extern "C" int fuzzEngineOps(const std::uint8_t*, std::size_t);
//   INSTANTIATE_TEST_SUITE_P(Engine, CorpusReplay,
//       ::testing::Values(FuzzHarness{"engine_ops", ENGINE_CORPUS "/engine_ops", fuzzEngineOps}), harnessName);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::fuzz {

struct FuzzHarness {
  const char* name;
  const char* corpusDir;
  int (*entry)(const std::uint8_t*, std::size_t);
};

inline std::string harnessName(const ::testing::TestParamInfo<FuzzHarness>& info) { return info.param.name; }

class CorpusReplay : public ::testing::TestWithParam<FuzzHarness> {};

// Runs every file of the corpus folder; the harness aborts on a finding, so
// an input that crashes again fails the whole test binary loudly.
inline void replayCorpus(const FuzzHarness& harness) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(harness.corpusDir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  ASSERT_FALSE(ec) << harness.corpusDir << ": " << ec.message();
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 0u) << "no corpus inputs in " << harness.corpusDir;
  std::size_t ran = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string input = bytes.str();
    EXPECT_EQ(harness.entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
    ++ran;
  }
  EXPECT_EQ(ran, files.size());
}

}  // namespace korvane::fuzz
