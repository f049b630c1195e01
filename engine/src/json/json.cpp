/*
 * Turns text into JSON values and reads fields out of them without throwing on bad input. Parsing
 * first scans the bracket depth and hands the text to the parser only when it is within the limit,
 * reporting which of the two steps refused it. The typed getters all go through one member lookup
 * and give the fallback when the field is absent or of another kind. A separate 64-bit hash gives
 * text a short fixed-length fingerprint.
 */
#include "korvane/json.h"

#include <cstdio>

namespace korvane {

bool jsonDepthWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // With a limit of 2, "[[1]]" passes and "[[[" is refused at its third bracket. Brackets
        // inside strings never get here.
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        // An unbalanced close is the parser's to refuse; the count never goes below zero.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<Json> parseJson(std::string_view text, int maxDepth, JsonReadFailure* failure) {
  if (failure) *failure = JsonReadFailure::None;
  if (!jsonDepthWithin(text, maxDepth)) {
    if (failure) *failure = JsonReadFailure::TooDeep;
    return std::nullopt;
  }
  // The final false turns parser exceptions off, so bad text comes back as a discarded value.
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) {
    if (failure) *failure = JsonReadFailure::Invalid;
    return std::nullopt;
  }
  return parsed;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  // The pointer leads into `object` itself and must not outlive it or a change to its fields.
  return it == object.end() ? nullptr : &*it;
}

std::string getString(const Json& object, std::string_view key, std::string_view fallback) {
  const Json* value = member(object, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::string(fallback);
}

double getNumber(const Json& object, std::string_view key, double fallback) {
  const Json* value = member(object, key);
  if (value && value->is_number()) return value->get<double>();
  return fallback;
}

bool getBool(const Json& object, std::string_view key, bool fallback) {
  const Json* value = member(object, key);
  if (value && value->is_boolean()) return value->get<bool>();
  return fallback;
}

bool isNumber(const Json& value) { return value.is_number(); }

std::string fnv1aHex(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Sixteen zero-padded hex digits and the terminator.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

}  // namespace korvane
