// The WebAssembly face of the engine: one embind class with few, fat calls.
// Every call takes and returns JSON text; the TypeScript wrapper in
// client/src/engine turns {ok:false, error} into the client's error handling.
#include <emscripten/bind.h>
#include <emscripten/emscripten.h>

#include <cmath>
#include <memory>
#include <string>

#include "korvane/ops.h"

// Wall-clock milliseconds from the host page (Date.now()).
EM_JS(double, korvaneDateNow, (), { return Date.now(); });

namespace {

class BrowserClock final : public korvane::RealClock {
 public:
  std::int64_t nowMs() override { return static_cast<std::int64_t>(korvaneDateNow()); }
};

std::string failure(const std::string& text) {
  return korvane::Json{{"ok", false}, {"error", text}}.dump();
}

class EngineHandle {
 public:
  // options: {"seed": number, "manualClockMs"?: number}
  std::string load(const std::string& catalogue, const std::string& optionsJson) {
    korvane::EngineOptions options;
    auto parsed = korvane::parseJson(optionsJson.empty() ? "{}" : optionsJson);
    if (!parsed || !parsed->is_object()) return failure("Engine options are not a JSON object.");
    double seed = korvane::getNumber(*parsed, "seed", 1);
    if (!(seed >= 0) || seed > 9007199254740991.0) return failure("Engine seed must be a whole number from 0.");
    options.seed = static_cast<std::uint64_t>(std::floor(seed));
    if (const korvane::Json* manual = korvane::member(*parsed, "manualClockMs"); manual && manual->is_number()) {
      options.manualClockMs = static_cast<std::int64_t>(manual->get<double>());
    }
    auto created = korvane::Engine::create(catalogue, options, std::make_unique<BrowserClock>());
    if (!created.engine) return failure(created.error);
    engine_ = std::move(created.engine);
    return korvane::Json{{"ok", true}}.dump();
  }

  std::string run(const std::string& op, const std::string& argsJson) {
    if (!engine_) return failure("The engine has no catalogue loaded.");
    return engine_->runText(op, argsJson);
  }

 private:
  std::unique_ptr<korvane::Engine> engine_;
};

}  // namespace

EMSCRIPTEN_BINDINGS(korvane_engine) {
  emscripten::class_<EngineHandle>("Engine")
      .constructor<>()
      .function("load", &EngineHandle::load)
      .function("run", &EngineHandle::run);
}
