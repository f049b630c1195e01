// The text form of the engine's crossings (Engine::runText, Engine::frameText):
// the arguments arrive as one JSON text and the answer leaves as one.
//
//   return answerText(argsJson, [&](const Json& args) { return run(op, args); });
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "korvane/json.h"

namespace korvane {

// Parses the argument text (empty means no arguments) and answers `call`'s
// result as text (a call may write its answer's text itself); a text that is
// not JSON is refused without calling.
template <class Call>
std::string answerText(std::string_view argsJson, Call&& call) {
  Json args = Json::object();
  if (!argsJson.empty()) {
    auto parsed = parseJson(argsJson);
    if (!parsed) return Json{{"ok", false}, {"error", "Arguments are not valid JSON."}}.dump();
    args = std::move(*parsed);
  }
  if constexpr (std::is_same_v<std::decay_t<std::invoke_result_t<Call, const Json&>>, std::string>) {
    return std::forward<Call>(call)(args);
  } else {
    return std::forward<Call>(call)(args).dump();
  }
}

}  // namespace korvane
