// Fuzzes the creator's stored projects: the input is one project record,
// stored as the only entry of the local project library. It is loaded into
// the page, validated, and when valid played: briefing, sign-on, the first
// incident template's ring and twenty seconds of the shift with its triggers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "korvane/creator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvane::Json;
  using korvane::fuzz::run;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto engine = korvane::fuzz::freshEngine();
  engine->world().store().set(korvane::CREATOR_PROJECTS_KEY, "[" + text + "]");
  run(*engine, "panel", {{"name", "creator"}});
  Json items = korvane::creatorLoadStore(engine->world(), korvane::CREATOR_PROJECTS_KEY);
  Json projectId = items.empty() ? Json() : items[0].value("id", Json());
  if (!projectId.is_string()) return 0;
  run(*engine, "creatorLoadProject", {{"projectId", projectId}});
  run(*engine, "panel", {{"name", "creator"}});
  if (!run(*engine, "creatorPlay", {{"projectId", projectId}})["ok"].get<bool>()) return 0;
  run(*engine, "signOnAndStartShift",
      {{"operatorName", "Sam Hale"}, {"callsign", "CREATOR"}, {"stationId", "LOCAL-001"}, {"deskName", "Combined Control"}});
  run(*engine, "advanceReal", {{"ms", 600}});
  run(*engine, "tick", {{"count", 80}});
  run(*engine, "panel", {{"name", "all"}});
  run(*engine, "creatorSave");
  return 0;
}
