// The two creator libraries as stored: one JSON list of project records per
// store key. Each record is read on its own, so a record that cannot be read
// (nested past the reader's limit, or broken) neither empties the library nor
// is lost when the library is written again; it is listed as unreadable so
// the player can delete it.
#include "creator/library.h"

#include <optional>
#include <vector>

#include "persist/stored_text.h"

namespace korvane::creator {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Index just past the string whose opening quote is at `open`; npos when it
// never closes.
std::size_t stringEnd(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The elements of a top-level list, as texts, found by counting brackets
// (no recursion, however deep an element nests); nullopt when the text is
// not a list. A list that never closes ends where the text does, its last
// element closed there, so that it reads the same once written back.
std::optional<std::vector<std::string>> listElements(std::string_view text) {
  text = trimmed(text);
  if (text.empty() || text.front() != '[') return std::nullopt;
  std::vector<std::string> elements;
  std::string open;  // the brackets the current element has opened, innermost last
  std::size_t start = 1;
  auto take = [&](std::size_t end, const std::string& closing = {}) {
    std::string element(trimmed(text.substr(start, end - start)));
    if (!element.empty()) elements.push_back(element + closing);
    start = end + 1;
  };
  auto closers = [&open] {
    std::string closing;
    for (auto it = open.rbegin(); it != open.rend(); ++it) closing += *it == '[' ? ']' : '}';
    return closing;
  };
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      std::size_t end = stringEnd(text, i);
      if (end == std::string_view::npos) {
        // The text ends inside a string (perhaps on a lone escape).
        std::size_t slashes = 0;
        while (slashes < text.size() - i - 1 && text[text.size() - 1 - slashes] == '\\') ++slashes;
        take(text.size(), std::string(slashes % 2, '\\') + "\"" + closers());
        return elements;
      }
      i = end - 1;
    } else if (c == '[' || c == '{') {
      open.push_back(c);
    } else if (c == ']' || c == '}') {
      if (open.empty()) {
        take(i);
        return elements;
      }
      open.pop_back();
    } else if (c == ',' && open.empty()) {
      take(i);
    }
  }
  take(text.size(), closers());
  return elements;
}

// A string member of an object's top level, read without parsing the rest
// of the object (whose values may nest too deeply to parse).
std::string topLevelString(std::string_view object, std::string_view key) {
  object = trimmed(object);
  if (object.empty() || object.front() != '{') return "";
  std::size_t depth = 0;
  bool expectKey = true;
  std::string currentKey;
  for (std::size_t i = 1; i < object.size(); ++i) {
    char c = object[i];
    if (c == '"') {
      std::size_t end = stringEnd(object, i);
      if (end == std::string_view::npos) break;
      if (depth == 0) {
        auto value = parseJson(object.substr(i, end - i));
        std::string read = value && value->is_string() ? value->get<std::string>() : "";
        if (expectKey) {
          currentKey = read;
        } else if (currentKey == key) {
          return read;
        }
      }
      i = end - 1;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && c == ':') {
      expectKey = false;
    } else if (depth == 0 && c == ',') {
      expectKey = true;
      currentKey.clear();
    }
  }
  return "";
}

}  // namespace

Json readLibrary(std::string_view text, std::string_view idField) {
  Json items = Json::array();
  auto elements = listElements(text);
  if (!elements) return items;
  for (std::size_t index = 0; index < elements->size(); ++index) {
    const std::string& element = (*elements)[index];
    JsonReadFailure failure = JsonReadFailure::None;
    auto parsed = parseJson(element, JSON_DEPTH_LIMIT, &failure);
    if (parsed) {
      // Entries that are not project records are left out rather than drawn.
      if (!parsed->is_object()) continue;
      // Only this reader marks a record unreadable; a stored one claiming to be is not trusted.
      parsed->erase(UNREADABLE_TEXT_FIELD);
      items.push_back(std::move(*parsed));
      continue;
    }
    std::string id = topLevelString(element, idField);
    if (id.empty()) id = "unreadable-" + std::to_string(index + 1);
    Json entry = Json::object();
    entry[std::string(idField)] = id;
    entry["name"] = topLevelString(element, "name");
    entry[UNREADABLE_TEXT_FIELD] = element;
    items.push_back(std::move(entry));
  }
  return items;
}

std::string writeLibrary(const Json& items) {
  std::string text = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += ',';
    first = false;
    const Json* kept = member(item, UNREADABLE_TEXT_FIELD);
    // The unreadable record goes back as it was stored, for a later version
    // (or the player, from a backup) to repair.
    text += kept && kept->is_string() ? kept->get<std::string>() : storedText(item);
  }
  text += ']';
  return text;
}

bool unreadable(const Json& project) { return member(project, UNREADABLE_TEXT_FIELD) != nullptr; }

}  // namespace korvane::creator
