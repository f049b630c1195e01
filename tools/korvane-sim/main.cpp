// korvane-sim: drives the engine's operation table from JSON lines.
//
//   ./scripts/sim [--seed N] [--catalogue FILE] < script.jsonl
//   ./scripts/sim --signature        # hash of the state after the fixed script
//
// Each input line is {"op": NAME, "args": {...}}; each answer is one line,
// {"ok": true, "result": ..., "effects": [...]} or {"ok": false, "error": ...}.
// Bad lines get an error line and the run goes on. The real-time clock is
// manual: `tick` moves it 250 ms a step and `advanceReal` by the given ms.
// The shift's autosave writes only with --autosave: a headless run has no one
// to recover it, and at 250 ms a step it would save every 40 steps.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "korvane/ops.h"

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

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  std::string cataloguePath = KORVANE_DEFAULT_CATALOGUE;
  bool signature = false;
  bool autosave = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      char* end = nullptr;
      seed = std::strtoull(argv[++i], &end, 10);
      if (!end || *end) {
        std::cerr << "korvane-sim: --seed needs a whole number\n";
        return 2;
      }
    } else if (arg == "--catalogue" && i + 1 < argc) {
      cataloguePath = argv[++i];
    } else if (arg == "--signature") {
      signature = true;
    } else if (arg == "--autosave") {
      autosave = true;
    } else {
      std::cerr << "usage: korvane-sim [--seed N] [--catalogue FILE] [--signature] [--autosave] < script.jsonl\n";
      return 2;
    }
  }

  std::string catalogue;
  if (!readFile(cataloguePath, catalogue)) {
    std::cerr << "korvane-sim: cannot read catalogue " << cataloguePath << "\n";
    return 1;
  }
  auto created = korvane::Engine::create(catalogue, {seed, SIM_EPOCH_MS});
  if (!created.engine) {
    std::cerr << "korvane-sim: " << created.error << "\n";
    return 1;
  }
  korvane::Engine& engine = *created.engine;
  engine.world().autosaveWrites = autosave;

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
    return 0;
  }

  std::string line;
  std::size_t number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    if (blank(line)) continue;
    std::cout << runLine(engine, line, number).dump() << "\n" << std::flush;
  }
  return 0;
}
