// The operation table: every player, colleague, timer or remote action is a
// named operation with JSON arguments, run here for every host alike (the
// WebAssembly binding, korvane-sim, the server and the tests).
//
// Each operation is checked, then applied; a refusal changes nothing, records
// nothing and comes back as {"ok": false, "error": text} (with "silent": true
// when the page shows nothing, and any cue or repaint in "effects"). An
// accepted one answers {"ok": true, "result": ..., "effects": [...]}, draining
// the effects outbox, and unless it is a pure read is appended to the
// journal (korvane/journal.h).
//
//   auto made = korvane::Engine::create(catalogueText, {.seed = 7, .manualClockMs = 0});
//   korvane::Engine& engine = *made.engine;
//   engine.run("prepareCustom", {{"services", {"AMBULANCE", "FIRE"}}});
//   engine.run("startShift", {});
//   engine.run("tick", {{"count", 40}});
//   engine.run("get", {{"pointer", "/simTime"}});   // result 68410
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/core.h"
#include "korvane/json.h"

namespace korvane {

class StampedClock;
class JournaledStore;

struct EngineOptions {
  std::uint64_t seed = 1;
  // Start a manual real-time clock at this time (korvane-sim, tests, replays);
  // without it the host's clock is used.
  std::optional<std::int64_t> manualClockMs;
};

class Engine {
 public:
  struct Created {
    std::unique_ptr<Engine> engine;
    std::string error;
  };

  // Loads the catalogue (JSON object or data.js text). hostClock and store
  // default to a clock that never moves and an in-memory store.
  static Created create(std::string_view catalogueText, const EngineOptions& options,
                        std::unique_ptr<RealClock> hostClock = nullptr,
                        std::unique_ptr<KeyValueStore> store = nullptr);

  // Runs one operation by name; never throws.
  Json run(std::string_view op, const Json& args);
  // The same with the arguments as JSON text (the WebAssembly boundary).
  std::string runText(std::string_view op, std::string_view argsJson);

  // A page's one crossing per main step or player action (shift/frame.cpp):
  // runs the operation as run() does; when it was accepted and left effects,
  // fires the real-time delays already due (as the "pump" operation, so the
  // journal reads as before) and says when the next one falls due; and hands
  // over the view models of the watched panels that changed since the last
  // frame, clearing their dirty marks; a view whose text is the one last
  // handed over is left out. A refusal carries its views too.
  //   {"ok":true,"result":...,"effects":[...],
  //    "views":{"queue":{...},"topbar":{...}},"pump":{"nowMs":...,"nextDueMs":...|null}}
  Json frame(std::string_view op, const Json& args);
  std::string frameText(std::string_view op, std::string_view argsJson);
  // The panels the host draws, by name; frames hand over only these. An
  // unknown name or one that is not a panel of its own ("all") is an error
  // and leaves the watched set as it was.
  std::optional<std::string> watchPanels(const Json& names);
  const PanelSet& watchedPanels() const { return watched_; }

  World& world() { return *world_; }
  const World& world() const { return *world_; }
  const GameState& state() const { return world_->state; }
  std::string signature() const { return world_->signature(); }
  // Names of every operation in the table, in table order.
  static std::vector<std::string> operationNames();
  // False for the pure reads (panel, get, signature, ...), which the journal leaves out.
  static bool changesWorld(std::string_view op);

  // For replays (korvane/journal.h): puts back a store value that the
  // original run read, without noting it again.
  void restoreStoreValue(std::string_view key, const std::optional<std::string>& value);

 private:
  explicit Engine(std::unique_ptr<World> world) : world_(std::move(world)) {}
  std::unique_ptr<World> world_;
  StampedClock* stampedClock_ = nullptr;  // the host's clock, held still during each operation
  JournaledStore* store_ = nullptr;
  PanelSet watched_;
  // The text of each panel's view as last handed over: a frame leaves out a
  // view that reads the same (a redraw hands over every one it names).
  std::array<std::string, PANEL_COUNT> sentViews_;
};


}  // namespace korvane
