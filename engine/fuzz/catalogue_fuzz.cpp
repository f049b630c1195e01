// Fuzzes catalogue loading: the input is a catalogue document (the JSON
// object, or data.js text around it). One that loads must also make an
// engine, and a custom shift of all three services must start and run a few
// steps over it without the engine tripping on what the loader let through.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"
#include "korvane/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvane::fuzz::run;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loaded = korvane::Catalogue::load(text);
  if (!loaded.ok()) return 0;
  auto created = korvane::Engine::create(text, {1, korvane::fuzz::FUZZ_EPOCH_MS});
  if (!created.engine) {
    std::fprintf(stderr, "fuzz: a catalogue that loads makes no engine: %s\n", created.error.c_str());
    std::abort();
  }
  korvane::Engine& engine = *created.engine;
  run(engine, "migrateStoredData");
  run(engine, "prepareCustom", {{"services", {"AMBULANCE", "FIRE", "POLICE"}}, {"demand", "Busy"}});
  if (run(engine, "startShift")["ok"].get<bool>()) {
    run(engine, "tick", {{"count", 8}});
    run(engine, "panel", {{"name", "all"}});
  }
  return 0;
}
