// The WebAssembly face of the engine: one embind class with few, fat calls.
// Every call takes and returns JSON text; the TypeScript wrapper in
// client/src/engine turns {ok:false, error} into the client's error handling.
#include <emscripten/bind.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane/journal.h"
#include "korvane/ops.h"

// Wall-clock milliseconds from the host page (Date.now()).
EM_JS(double, korvaneDateNow, (), { return Date.now(); });

// The page's local store (window.localStorage). Every access may throw (storage
// disabled, quota reached): a read that fails counts as a missing key and a
// write that fails reports false, so a full store never stops the shift.
// Texts come back as malloc'd UTF-8 that the caller frees; 0 means "none".
EM_JS(char*, korvaneStoreGet, (const char* key), {
  var value = null;
  try { value = globalThis.localStorage.getItem(UTF8ToString(key)); } catch (e) { value = null; }
  if (value === null || value === undefined) return 0;
  var size = lengthBytesUTF8(value) + 1;
  var out = _malloc(size);
  stringToUTF8(value, out, size);
  return out;
});
EM_JS(int, korvaneStoreSet, (const char* key, const char* value), {
  try { globalThis.localStorage.setItem(UTF8ToString(key), UTF8ToString(value)); return 1; } catch (e) { return 0; }
});
EM_JS(void, korvaneStoreRemove, (const char* key), {
  try { globalThis.localStorage.removeItem(UTF8ToString(key)); } catch (e) {}
});
// The keys joined by newlines (keys of this client never hold one).
EM_JS(char*, korvaneStoreKeys, (), {
  var names = [];
  try {
    var store = globalThis.localStorage;
    for (var i = 0; i < store.length; i++) {
      var name = store.key(i);
      if (name !== null && name.indexOf(String.fromCharCode(10)) < 0) names.push(name);
    }
  } catch (e) { names = []; }
  var text = names.join(String.fromCharCode(10));
  var size = lengthBytesUTF8(text) + 1;
  var out = _malloc(size);
  stringToUTF8(text, out, size);
  return out;
});

namespace {

class BrowserClock final : public korvane::RealClock {
 public:
  std::int64_t nowMs() override { return static_cast<std::int64_t>(korvaneDateNow()); }
};

std::optional<std::string> takeText(char* raw) {
  if (!raw) return std::nullopt;
  std::string text(raw);
  std::free(raw);
  return text;
}

class BrowserStore final : public korvane::KeyValueStore {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    return takeText(korvaneStoreGet(std::string(key).c_str()));
  }
  bool set(std::string_view key, std::string_view value) override {
    return korvaneStoreSet(std::string(key).c_str(), std::string(value).c_str()) != 0;
  }
  void remove(std::string_view key) override { korvaneStoreRemove(std::string(key).c_str()); }
  // Sorted, so that the backup file lists keys the same way on every browser.
  std::vector<std::string> keys() const override {
    std::vector<std::string> names;
    std::string joined = takeText(korvaneStoreKeys()).value_or("");
    std::size_t start = 0;
    while (start < joined.size()) {
      std::size_t end = joined.find('\n', start);
      if (end == std::string::npos) end = joined.size();
      if (end > start) names.push_back(joined.substr(start, end - start));
      start = end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::string failure(const std::string& text) {
  return korvane::Json{{"ok", false}, {"error", text}}.dump();
}

class EngineHandle {
 public:
  // options: {"seed": number, "manualClockMs"?: number, "localStore"?: boolean}
  // With localStore the engine keeps its records in the page's local store;
  // otherwise (node, tests) in memory.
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
    std::unique_ptr<korvane::KeyValueStore> store;
    if (korvane::getBool(*parsed, "localStore", false)) store = std::make_unique<BrowserStore>();
    auto created = korvane::Engine::create(catalogue, options, std::make_unique<BrowserClock>(), std::move(store));
    if (!created.engine) return failure(created.error);
    engine_ = std::move(created.engine);
    return korvane::Json{{"ok", true}}.dump();
  }

  std::string run(const std::string& op, const std::string& argsJson) {
    if (!engine_) return failure("The engine has no catalogue loaded.");
    return engine_->runText(op, argsJson);
  }

  // run() with the page's frame around it (korvane/ops.h): the effects, the
  // delays made due and the view models of the watched panels that changed.
  std::string frame(const std::string& op, const std::string& argsJson) {
    if (!engine_) return failure("The engine has no catalogue loaded.");
    return engine_->frameText(op, argsJson);
  }

  // The panels the page draws (a JSON list of names): {ok} or {ok:false, error}.
  std::string watch(const std::string& namesJson) {
    if (!engine_) return failure("The engine has no catalogue loaded.");
    auto names = korvane::parseJson(namesJson);
    if (!names) return failure("Watched panels are not valid JSON.");
    if (auto error = engine_->watchPanels(*names)) return failure(*error);
    return korvane::Json{{"ok", true}}.dump();
  }

  // Replays a journal (JSON lines, korvane/journal.h) on a fresh engine of its
  // own: {ok, entries, signature} or {ok:false, error}. This engine is untouched.
  std::string replay(const std::string& catalogue, const std::string& journal) {
    korvane::ReplayResult replayed = korvane::replayJournal(catalogue, journal);
    if (!replayed.ok) return failure(replayed.error);
    return korvane::Json{{"ok", true}, {"entries", replayed.entries}, {"signature", replayed.signature}}.dump();
  }

 private:
  std::unique_ptr<korvane::Engine> engine_;
};

}  // namespace

EMSCRIPTEN_BINDINGS(korvane_engine) {
  emscripten::class_<EngineHandle>("Engine")
      .constructor<>()
      .function("load", &EngineHandle::load)
      .function("run", &EngineHandle::run)
      .function("frame", &EngineHandle::frame)
      .function("watch", &EngineHandle::watch)
      .function("replay", &EngineHandle::replay);
}
