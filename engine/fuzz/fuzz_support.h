// What the engine's fuzz harnesses share: the generated catalogue, a fresh
// engine on the test epoch, and the input cut into lines.
//
// Every harness builds its world anew for each input (the catalogue text is
// read once), so a finding replays from its one input file, under libFuzzer
// and in the corpus replay test alike.
//
//   auto engine = korvane::fuzz::freshEngine();
//   for (std::string_view line : korvane::fuzz::lines(text, 32)) { ... }
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/ops.h"

namespace korvane::fuzz {

// 2026-01-01T00:00:00Z, as the engine tests start their clocks.
constexpr std::int64_t FUZZ_EPOCH_MS = 1767225600000;

inline const std::string& catalogueText() {
  static const std::string text = [] {
    std::ifstream in(KORVANE_CATALOGUE_JSON, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    if (read.str().empty()) {
      std::fprintf(stderr, "fuzz: no catalogue at %s (build korvane_catalogue_data)\n", KORVANE_CATALOGUE_JSON);
      std::abort();
    }
    return read.str();
  }();
  return text;
}

inline std::unique_ptr<Engine> freshEngine(std::uint64_t seed = 1) {
  auto created = Engine::create(catalogueText(), {seed, FUZZ_EPOCH_MS});
  if (!created.engine) {
    std::fprintf(stderr, "fuzz: the catalogue does not load: %s\n", created.error.c_str());
    std::abort();
  }
  return std::move(created.engine);
}

// The text up to the first `limit` line ends; a trailing "\r" stays with its line.
inline std::vector<std::string_view> lines(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  while (!text.empty() && out.size() < limit) {
    std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Every operation answers a JSON object with a boolean "ok"; anything else
// is a broken boundary, and the fuzzer should stop on it.
inline void requireAnswer(const Json& answer, std::string_view op) {
  auto ok = answer.is_object() ? answer.find("ok") : answer.end();
  if (!answer.is_object() || ok == answer.end() || !ok->is_boolean()) {
    std::fprintf(stderr, "fuzz: operation %.*s answered without ok: %s\n", static_cast<int>(op.size()), op.data(),
                 answer.dump().substr(0, 300).c_str());
    std::abort();
  }
}

inline Json run(Engine& engine, std::string_view op, const Json& args = Json::object()) {
  Json answer = engine.run(op, args);
  requireAnswer(answer, op);
  return answer;
}

}  // namespace korvane::fuzz
