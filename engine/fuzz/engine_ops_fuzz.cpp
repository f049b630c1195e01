// Fuzzes the operation runner on a running shift: each input line is one
// operation, its name up to the first space and its JSON arguments after it
// ("dispatchUnit {\"unitId\":\"A1\",\"incidentId\":\"AMB-01001\"}"); a line
// with no arguments runs with {}. Arguments that are not JSON go through the
// text boundary the WebAssembly build uses.
//
// Every answer must be {"ok": bool, ...}: the runner never throws and never
// answers with anything else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "korvane/json.h"

namespace {

using korvane::Json;

// Time is the fuzzer's cheapest way to be slow: a tick of ten million steps
// is a legal request that says nothing new. Each input gets a budget of main
// steps (ten seconds of shift) and long real-time waits are cut short.
constexpr std::int64_t TICK_BUDGET = 40;
constexpr double MAX_REAL_MS_PER_LINE = 600000;
constexpr std::size_t MAX_LINES = 48;

void clampTime(Json& args, std::int64_t& ticksLeft) {
  if (!args.is_object()) return;
  auto count = args.find("count");
  if (count != args.end() && count->is_number()) {
    double wanted = count->get<double>();
    if (!(wanted <= static_cast<double>(ticksLeft))) *count = ticksLeft;
    if (wanted > 0) ticksLeft -= std::min<std::int64_t>(ticksLeft, static_cast<std::int64_t>(wanted));
  }
  auto ms = args.find("ms");
  if (ms != args.end() && ms->is_number() && !(ms->get<double>() <= MAX_REAL_MS_PER_LINE)) *ms = MAX_REAL_MS_PER_LINE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto engine = korvane::fuzz::freshEngine();
  korvane::fuzz::run(*engine, "prepareCustom", {{"services", {"AMBULANCE", "FIRE", "POLICE"}}, {"demand", "Busy"}});
  korvane::fuzz::run(*engine, "startShift");
  std::int64_t ticksLeft = TICK_BUDGET;
  for (std::string_view line : korvane::fuzz::lines(text, MAX_LINES)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t space = line.find(' ');
    std::string_view op = line.substr(0, space);
    std::string_view argsText = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (argsText.empty()) {
      korvane::fuzz::run(*engine, op);
      continue;
    }
    if (auto args = korvane::parseJson(argsText)) {
      clampTime(*args, ticksLeft);
      korvane::fuzz::run(*engine, op, *args);
    } else {
      korvane::fuzz::requireAnswer(korvane::parseJson(engine->runText(op, argsText)).value_or(Json()), op);
    }
  }
  korvane::fuzz::run(*engine, "tick", {{"count", 4}});
  korvane::fuzz::run(*engine, "panel", {{"name", "all"}});
  return 0;
}
