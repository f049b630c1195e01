/*
 * Lets an outside process steer the window through JSON lines: requests arrive on standard input,
 * answers and events leave on standard output. A reader thread does nothing but wait for lines and
 * hand each to the main thread, where handleLine runs it against the app. Answers carry the
 * request's id, while events such as a finished load carry a name and a time instead.
 */
#include "test_driver.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace korvane::host {

namespace {

using Json = nlohmann::ordered_json;

// Set during static initialisation, before main runs, so the times in events include start-up. The
// steady clock keeps them unaffected by changes to the system time.
const auto PROCESS_START = std::chrono::steady_clock::now();

/** One line on standard output; main thread only. */
void emit(const Json& message) {
  const std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  // A pipe is usually block-buffered, so without the flush the other side could wait for a line
  // still held here.
  std::fflush(stdout);
}

Json geometryJson(const WindowGeometry& g) {
  return Json{{"width", g.width},         {"height", g.height},       {"x", g.x},
              {"y", g.y},                 {"prev_x", g.prevX},        {"prev_y", g.prevY},
              {"maximized", g.maximized}, {"visible", g.visible},     {"decorated", g.decorated},
              {"fullscreen", g.fullscreen}};
}

long long elapsedMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - PROCESS_START)
      .count();
}

}  // namespace

bool TestDriver::enabled() {
  const char* value = std::getenv("KORVANE_DESKTOP_TEST_DRIVER");
  return value != nullptr && std::string(value) == "1";
}

TestDriver::TestDriver(WebViewApp& app) : app_(app) {}

void TestDriver::start() {
  emit(Json{{"event", "started"}, {"ms", elapsedMs()}});
  // A blocking reader; the process ends with the window, taking it along.
  std::thread([this] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // The line is captured by copy because the reader overwrites its own while the main thread
      // may not have run this yet.
      app_.runOnMain([this, line] { handleLine(line); });
    }
  }).detach();
}

void TestDriver::loadFinished(const std::string& uri) {
  emit(Json{{"event", "load"}, {"uri", uri}, {"ms", elapsedMs()}});
}

void TestDriver::closing(const WindowGeometry& geometry) {
  emit(Json{{"event", "closing"}, {"geometry", geometryJson(geometry)}, {"ms", elapsedMs()}});
}

void TestDriver::downloadFinished(const std::string& path) {
  emit(Json{{"event", "download"}, {"path", path}, {"ms", elapsedMs()}});
}

void TestDriver::handleLine(const std::string& line) {
  // With exceptions turned off, bad JSON yields a discarded value that can be tested; it is
  // answered without an id, as none could be read.
  const auto request = Json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    emit(Json{{"ok", false}, {"error", "not a JSON object"}});
    return;
  }
  const Json id = request.value("id", Json());
  const std::string op = request.value("op", "");
  // Captures id by value, so the copy held by the eval callback stays valid if the result arrives
  // after handleLine has returned.
  auto answer = [id](bool ok, Json valueOrError) {
    Json out{{"id", id}, {"ok", ok}};
    out[ok ? "value" : "error"] = std::move(valueOrError);
    emit(out);
  };
  if (op == "eval") {
    const std::string uri = app_.currentUri();
    // Scripts run only in the bundle's own pages; once the window has moved to another site, eval
    // is refused with that address in the error.
    if (!isBundleUri(uri)) {
      answer(false, "eval is only allowed in pages of the document bundle, not " + uri);
      return;
    }
    app_.evaluate(request.value("script", ""), [answer](bool ok, std::string result) {
      if (!ok) {
        answer(false, result);
        return;
      }
      const auto value = Json::parse(result, nullptr, false);
      // A result that parses is nested as JSON, so 42 arrives as a number; anything else is passed
      // on as a plain string.
      answer(true, value.is_discarded() ? Json(result) : value);
    });
  } else if (op == "uri") {
    answer(true, app_.currentUri());
  } else if (op == "window") {
    const WindowReport r = app_.report();
    answer(true, Json{{"title", r.title},
                      {"innerWidth", r.innerWidth},
                      {"innerHeight", r.innerHeight},
                      {"geometry", geometryJson(r.geometry)},
                      {"pid", static_cast<long long>(::getpid())}});
  } else if (op == "resize") {
    app_.resize(request.value("width", 0), request.value("height", 0));
    answer(true, nullptr);
  } else if (op == "close") {
    // Answered first, so the reply is written out before closing begins.
    answer(true, nullptr);
    app_.requestClose();
  } else {
    answer(false, "unknown op " + op);
  }
}

}  // namespace korvane::host
