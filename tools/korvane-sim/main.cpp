// korvane-sim: drives the engine's operation table from JSON lines.
//
//   ./scripts/sim [--seed N] [--catalogue FILE] [--journal-out FILE] < script.jsonl
//   ./scripts/sim --signature        # hash of the state after the fixed script
//   ./scripts/sim --random-shift N [--minutes M] --journal-out FILE
//                                    # a busy shift of seeded random operations
//   ./scripts/sim --replay FILE      # replays a journal; the last line is the final hash
//   ./scripts/sim --random-shift N --autosave --stop-at-minute K --backup-out FILE
//                                    # closes the page K minutes in, with its backup file
//   ./scripts/sim --backup-in FILE --recover --random-shift N --journal-out J
//                                    # a fresh engine imports it, recovers the shift, plays on
//
// --journal-out writes the journal of the run (korvane/journal.h): a header
// line with the seed and the catalogue's identity, then one line per accepted
// operation. --replay needs the same catalogue; it prints the number of
// entries and then the state hash, which equals what `signature` answered at
// the end of the original run.
//
// Each input line is {"op": NAME, "args": {...}}; each answer is one line,
// {"ok": true, "result": ..., "effects": [...]} or {"ok": false, "error": ...}.
// Bad lines get an error line and the run goes on. The real-time clock is
// manual: `tick` moves it 250 ms a step and `advanceReal` by the given ms.
// The shift's autosave writes only with --autosave: a headless run has no one
// to recover it, and at 250 ms a step it would save every 40 steps.
// --backup-in imports a backup file (exportLocalData's text) into the fresh
// engine's store before anything else; --backup-out exports one at the end.
// The autosave and the journal saved beside it travel in that file, so
// --recover continues the shift, and its --journal-out holds the journal of
// the whole shift, every engine's life in it.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "korvane/journal.h"
#include "korvane/ops.h"
#include "random_shift.h"

namespace {

constexpr std::int64_t SIM_EPOCH_MS = 1767225600000;  // 2026-01-01T00:00:00Z

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

korvane::Json errorLine(const std::string& text) { return {{"ok", false}, {"error", text}}; }

korvane::Json runLine(korvane::Engine& engine, const std::string& line, std::size_t number) {
  auto parsed = korvane::parseJson(line);
  if (!parsed) return errorLine("Line " + std::to_string(number) + " is not valid JSON.");
  const korvane::Json* op = korvane::member(*parsed, "op");
  if (!op || !op->is_string()) return errorLine("Line " + std::to_string(number) + " needs \"op\" (a text).");
  const korvane::Json* args = korvane::member(*parsed, "args");
  return engine.run(op->get<std::string>(), args ? *args : korvane::Json::object());
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

bool wholeNumber(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  out = std::strtoull(text, &end, 10);
  return end && !*end && *text;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) {
    std::cerr << "korvane-sim: cannot write " << path << "\n";
    return false;
  }
  return true;
}

// The store as the backup file carries it.
bool writeBackup(korvane::Engine& engine, const std::string& path) {
  if (path.empty()) return true;
  korvane::Json exported = engine.run("exportLocalData", korvane::Json::object());
  if (!exported.value("ok", false)) {
    std::cerr << "korvane-sim: export failed: " << exported.dump() << "\n";
    return false;
  }
  return writeText(path, exported["result"]["text"].get<std::string>());
}

bool writeJournal(korvane::Engine& engine, const std::string& path) {
  if (path.empty()) return true;
  return writeText(path, korvane::journalText(engine.world()));
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  std::string cataloguePath = KORVANE_DEFAULT_CATALOGUE;
  std::string journalOut, replayPath, backupIn, backupOut;
  std::optional<std::uint64_t> randomShift;
  std::uint64_t minutes = 60, stopAtMinute = 0;
  bool recover = false;
  bool signature = false;
  bool autosave = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--seed" || arg == "--random-shift" || arg == "--minutes" || arg == "--stop-at-minute") &&
        i + 1 < argc) {
      std::uint64_t value = 0;
      if (!wholeNumber(argv[++i], value)) {
        std::cerr << "korvane-sim: " << arg << " needs a whole number\n";
        return 2;
      }
      if (arg == "--seed") seed = value;
      else if (arg == "--minutes") minutes = value;
      else if (arg == "--stop-at-minute") stopAtMinute = value;
      else randomShift = value;
    } else if (arg == "--catalogue" && i + 1 < argc) {
      cataloguePath = argv[++i];
    } else if (arg == "--journal-out" && i + 1 < argc) {
      journalOut = argv[++i];
    } else if (arg == "--replay" && i + 1 < argc) {
      replayPath = argv[++i];
    } else if (arg == "--backup-in" && i + 1 < argc) {
      backupIn = argv[++i];
    } else if (arg == "--backup-out" && i + 1 < argc) {
      backupOut = argv[++i];
    } else if (arg == "--recover") {
      recover = true;
    } else if (arg == "--signature") {
      signature = true;
    } else if (arg == "--autosave") {
      autosave = true;
    } else {
      std::cerr << "usage: korvane-sim [--seed N] [--catalogue FILE] [--journal-out FILE] [--autosave]\n"
                   "                   [--backup-in FILE] [--backup-out FILE]\n"
                   "                   [--signature | --random-shift N [--minutes M] [--stop-at-minute K] [--recover]\n"
                   "                    | --replay FILE] < script.jsonl\n";
      return 2;
    }
  }

  std::string catalogue;
  if (!readFile(cataloguePath, catalogue)) {
    std::cerr << "korvane-sim: cannot read catalogue " << cataloguePath << "\n";
    return 1;
  }
  if (!replayPath.empty()) {
    std::string journal;
    if (!readFile(replayPath, journal)) {
      std::cerr << "korvane-sim: cannot read " << replayPath << "\n";
      return 1;
    }
    korvane::ReplayResult replayed = korvane::replayJournal(catalogue, journal);
    if (!replayed.ok) {
      std::cerr << "korvane-sim: " << replayed.error << "\n";
      return 1;
    }
    std::cout << "replayed " << replayed.entries << " entries\n" << replayed.signature << "\n";
    return 0;
  }
  auto created = korvane::Engine::create(catalogue, {seed, SIM_EPOCH_MS});
  if (!created.engine) {
    std::cerr << "korvane-sim: " << created.error << "\n";
    return 1;
  }
  korvane::Engine& engine = *created.engine;
  engine.world().autosaveWrites = autosave;
  if (!backupIn.empty()) {
    std::string backup;
    if (!readFile(backupIn, backup)) {
      std::cerr << "korvane-sim: cannot read " << backupIn << "\n";
      return 1;
    }
    korvane::Json imported = engine.run("importLocalData", {{"text", backup}});
    if (!imported.value("ok", false) || !imported["result"].value("imported", false)) {
      std::cerr << "korvane-sim: import failed: " << imported.dump() << "\n";
      return 1;
    }
  }

  if (signature) {
    std::string script;
    if (!readFile(KORVANE_SIGNATURE_SCRIPT, script)) {
      std::cerr << "korvane-sim: cannot read " << KORVANE_SIGNATURE_SCRIPT << "\n";
      return 1;
    }
    std::istringstream lines(script);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
      ++number;
      if (blank(line)) continue;
      auto answer = runLine(engine, line, number);
      if (!answer.value("ok", false)) {
        std::cerr << "korvane-sim: signature script line " << number << ": " << answer.dump() << "\n";
        return 1;
      }
    }
    std::cout << engine.signature() << "\n";
    return writeJournal(engine, journalOut) ? 0 : 1;
  }

  if (randomShift) {
    if (minutes < 1 || minutes > 600) {
      std::cerr << "korvane-sim: --minutes must be 1 to 600\n";
      return 2;
    }
    if (recover && backupIn.empty()) {
      std::cerr << "korvane-sim: --recover needs --backup-in\n";
      return 2;
    }
    korvane_sim::RandomShiftOptions options;
    options.recover = recover;
    options.stopAtMinute = static_cast<int>(stopAtMinute);
    auto summary = korvane_sim::playRandomShift(engine, *randomShift, static_cast<int>(minutes), options);
    std::cout << summary.operations << " operations, " << summary.accepted << " accepted, "
              << (summary.operations - summary.accepted) << " refused\n";
    std::cout << engine.run("signature", korvane::Json::object())["result"]["signature"].get<std::string>() << "\n";
    return writeJournal(engine, journalOut) && writeBackup(engine, backupOut) ? 0 : 1;
  }

  std::string line;
  std::size_t number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    if (blank(line)) continue;
    std::cout << runLine(engine, line, number).dump() << "\n" << std::flush;
  }
  return writeJournal(engine, journalOut) ? 0 : 1;
}
