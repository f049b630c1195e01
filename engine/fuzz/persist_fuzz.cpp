// Fuzzes the backup import and what reads the imported store at start-up:
// the input is the backup file's text, imported into a fresh engine; then
// the start-up migration, the settings, the recovery check and its dialog,
// RECOVER SHIFT on whatever autosave the file carried, a few seconds of the
// recovered shift, a new autosave and an export.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvane::fuzz::run;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto engine = korvane::fuzz::freshEngine();
  run(*engine, "importLocalData", {{"text", text}});
  run(*engine, "migrateStoredData");
  run(*engine, "readGlobalSettings");
  run(*engine, "checkRecovery");
  run(*engine, "panel", {{"name", "recoveryPrompt"}});
  run(*engine, "panel", {{"name", "settings"}});
  korvane::Json recovered = run(*engine, "recoverActiveShift");
  if (recovered["ok"].get<bool>()) {
    run(*engine, "tick", {{"count", 8}});
    run(*engine, "panel", {{"name", "all"}});
    run(*engine, "autosaveActiveShift");
  }
  run(*engine, "exportLocalData");
  return 0;
}
