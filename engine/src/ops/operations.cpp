// The operation table. Every operation reads its named arguments, is checked
// against the world, and only then applied; the runner is the one path for
// every caller.
#include <algorithm>

#include "korvane/ops.h"
#include "korvane/panels.h"
#include "ops/args.h"

namespace korvane {

struct Operations {
  // A parsed, checked operation ready to apply; error set when refused.
  struct Prepared {
    std::string error;
    std::function<Json(Engine&)> apply;
  };
  using Prepare = Prepared (*)(Engine&, Args&);

  struct Entry {
    const char* name;
    Prepare prepare;
  };

  static Prepared refuse(std::string text) { return {std::move(text), nullptr}; }

  static Prepared prepareCustom(Engine&, Args& args) {
    ShiftChoice choice;
    args.optionalString("scenario", choice.scenario);
    args.strings("services", choice.services);
    args.string("demand", choice.demand);
    args.integer("shiftLength", choice.shiftLength);
    args.string("difficulty", choice.difficulty);
    if (!args.error().empty()) return refuse(args.error());
    if (auto error = checkShiftChoice(choice)) return refuse(*error);
    return {"", [choice](Engine& e) {
              korvane::prepareCustom(e.world(), choice);
              return Json{{"mode", e.state().mode}, {"gameMode", gameModeLabel(e.state())}};
            }};
  }

  static Prepared startShift(Engine&, Args&) {
    return {"", [](Engine& e) {
              korvane::startShift(e.world());
              return Json(nullptr);
            }};
  }

  static Prepared gameTick(Engine&, Args&) {
    return {"", [](Engine& e) {
              korvane::gameTick(e.world());
              return Json(nullptr);
            }};
  }

  static Prepared setSpeed(Engine&, Args& args) {
    args.require("speed");
    int speed = -1;
    args.integer("speed", speed);
    if (!args.error().empty()) return refuse(args.error());
    if (std::find(SPEEDS.begin(), SPEEDS.end(), speed) == SPEEDS.end()) {
      return refuse("Speed must be 0, 1, 2, 4 or 8.");
    }
    return {"", [speed](Engine& e) {
              korvane::setSpeed(e.world(), speed);
              return Json{{"speed", e.state().speed}};
            }};
  }

  static Prepared finishShift(Engine&, Args&) {
    return {"", [](Engine& e) { return Json{{"finished", korvane::finishShift(e.world())}}; }};
  }

  // Runs the main step `count` times; with the manual clock each step is
  // 250 ms of real time, as the client's timer would space them.
  static Prepared tick(Engine&, Args& args) {
    int count = 1;
    args.integer("count", count);
    if (!args.error().empty()) return refuse(args.error());
    if (count < 0 || count > 10000000) return refuse("Argument 'count' must be 0 to 10000000.");
    return {"", [count](Engine& e) {
              for (int i = 0; i < count; ++i) {
                if (e.manualClock_) e.manualClock_->advance(TICK_MS);
                korvane::gameTick(e.world());
              }
              return Json{{"simTime", e.state().simTime}, {"shiftElapsed", e.state().shiftElapsed}};
            }};
  }

  static Prepared advanceReal(Engine& engine, Args& args) {
    args.require("ms");
    double ms = 0;
    args.number("ms", ms);
    if (!args.error().empty()) return refuse(args.error());
    if (!engine.manualClock_) return refuse("advanceReal needs the manual clock; this engine runs on real time.");
    if (ms < 0 || ms > 1e12) return refuse("Argument 'ms' must be 0 or more.");
    return {"", [ms](Engine& e) {
              e.manualClock_->advance(static_cast<std::int64_t>(ms));
              e.world().pump();
              return Json{{"nowMs", e.world().nowMs()}};
            }};
  }

  static Prepared get(Engine& engine, Args& args) {
    std::string pointer;
    args.string("pointer", pointer);
    if (!args.error().empty()) return refuse(args.error());
    std::string error;
    auto value = resolvePointer(toJson(engine.state()), pointer, error);
    if (!value) return refuse(error);
    return {"", [v = std::move(*value)](Engine&) { return v; }};
  }

  static Prepared panel(Engine&, Args& args) {
    args.require("name");
    std::string name;
    args.string("name", name);
    if (!args.error().empty()) return refuse(args.error());
    const auto& names = panelNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) return refuse("Unknown panel: " + name + ".");
    return {"", [name](Engine& e) {
              std::string error;
              return buildPanel(e.world(), name, error).value_or(Json(nullptr));
            }};
  }

  static Prepared signature(Engine&, Args&) {
    return {"", [](Engine& e) { return Json{{"signature", e.signature()}}; }};
  }

  static const std::vector<Entry>& table() {
    static const std::vector<Entry> entries{
        {"prepareCustom", prepareCustom}, {"startShift", startShift},   {"gameTick", gameTick},
        {"setSpeed", setSpeed},           {"finishShift", finishShift}, {"tick", tick},
        {"advanceReal", advanceReal},     {"get", get},                 {"panel", panel},
        {"signature", signature},
    };
    return entries;
  }
};

Json Engine::run(std::string_view op, const Json& args) {
  const Operations::Entry* entry = nullptr;
  for (const auto& e : Operations::table()) {
    if (op == e.name) entry = &e;
  }
  if (!entry) return {{"ok", false}, {"error", "Unknown operation: " + std::string(op) + "."}};
  if (!args.is_object() && !args.is_null()) {
    return {{"ok", false}, {"error", "Arguments of " + std::string(op) + " must be a JSON object."}};
  }
  static const Json EMPTY = Json::object();
  Args reader(args.is_null() ? EMPTY : args);
  auto prepared = entry->prepare(*this, reader);
  if (!prepared.error.empty()) return {{"ok", false}, {"error", prepared.error}};
  Json result = prepared.apply(*this);
  return {{"ok", true}, {"result", std::move(result)}, {"effects", world_->drainEffects()}};
}

std::vector<std::string> Engine::operationNames() {
  std::vector<std::string> names;
  for (const auto& e : Operations::table()) names.push_back(e.name);
  return names;
}

}  // namespace korvane
