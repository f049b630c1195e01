// JSON pointers ("/stats/callsReceived") into a document.
#include <string>

#include "korvane/json.h"

namespace korvane {

// Walks the document one token at a time and returns a copy of the value reached. The empty
// pointer means the whole document.
std::optional<Json> resolvePointer(const Json& document, std::string_view pointer, std::string& error) {
  if (pointer.empty()) return document;
  if (pointer.front() != '/') {
    error = "A JSON pointer starts with '/': " + std::string(pointer);
    return std::nullopt;
  }
  const Json* at = &document;
  std::size_t pos = 1;
  for (;;) {
    std::size_t end = pointer.find('/', pos);
    std::string_view raw = pointer.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        token += raw[i];
        continue;
      }
      // "~1" stands for '/' and "~0" for '~', so "a~1b" names the key "a/b". Both characters are
      // consumed together, which makes "~01" come out as "~1" and not as '/'.
      if (i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        error = "Bad escape in JSON pointer: " + std::string(pointer);
        return std::nullopt;
      }
    }
    if (at->is_object()) {
      auto it = at->find(token);
      if (it == at->end()) {
        error = "Nothing at " + std::string(pointer);
        return std::nullopt;
      }
      at = &*it;
    } else if (at->is_array()) {
      // An index has at most nine digits, so stoul cannot overflow, and no leading zero: "0" and
      // "12" pass, "01" and "-" do not.
      bool digits = !token.empty() && token.size() < 10 && (token == "0" || token[0] != '0');
      for (char c : token) digits = digits && c >= '0' && c <= '9';
      // A token that is no index becomes the array's size, which the bounds check below refuses.
      std::size_t index = digits ? std::stoul(token) : at->size();
      if (index >= at->size()) {
        error = "Nothing at " + std::string(pointer);
        return std::nullopt;
      }
      at = &(*at)[index];
    } else {
      error = "Nothing at " + std::string(pointer);
      return std::nullopt;
    }
    if (end == std::string_view::npos) return *at;
    pos = end + 1;
  }
}

}  // namespace korvane
