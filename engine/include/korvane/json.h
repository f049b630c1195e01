// JSON types and checked accessors shared by the whole engine.
//
// The WebAssembly build has no exceptions, so nlohmann/json aborts where it
// would throw. Engine code therefore never calls .at() or value() on input it
// did not build itself: it reads through these helpers, which check the kind
// of each value first and fall back to a default.
//
//   const Json& hospital = ...;
//   std::string name = korvane::getString(hospital, "name");
//   double lat = korvane::getNumber(hospital, "lat", 0.0);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane {

// Insertion-ordered JSON: every document the engine writes keeps its field order.
using Json = nlohmann::ordered_json;

// How deeply JSON from outside (requests, socket messages, stored values,
// backups, the catalogue, creator projects) may nest. Every reader of such
// text checks it while scanning, before building anything, so no later walk
// over the value (writing it out, copying, comparing) can run out of stack.
inline constexpr int JSON_DEPTH_LIMIT = 64;

// Why a text could not be read as JSON.
enum class JsonReadFailure { None, Invalid, TooDeep };

// True when no array or object in `text` opens deeper than `maxDepth`
// levels (brackets inside strings do not count). Linear and allocation free;
// it does not check that the text is valid JSON.
bool jsonDepthWithin(std::string_view text, int maxDepth = JSON_DEPTH_LIMIT);

// Parses text without throwing; nullopt when it is not valid JSON or nests
// deeper than `maxDepth` (then `failure`, when given, says which).
std::optional<Json> parseJson(std::string_view text, int maxDepth = JSON_DEPTH_LIMIT,
                              JsonReadFailure* failure = nullptr);

const Json* member(const Json& object, std::string_view key);
std::string getString(const Json& object, std::string_view key, std::string_view fallback = "");
double getNumber(const Json& object, std::string_view key, double fallback = 0.0);
bool getBool(const Json& object, std::string_view key, bool fallback = false);
bool isNumber(const Json& value);

// FNV-1a 64-bit hash of a text, written as 16 lower-case hex digits.
std::string fnv1aHex(std::string_view text);

// Resolves a JSON pointer ("/stats/callsReceived"); nullopt with an error text
// when the pointer is malformed or names nothing.
std::optional<Json> resolvePointer(const Json& document, std::string_view pointer, std::string& error);

}  // namespace korvane
