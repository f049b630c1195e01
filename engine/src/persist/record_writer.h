// A streaming JSON writer for records the engine stores often (the autosave):
// it appends straight to one text, with exactly the bytes that
// Json::dump(-1, ' ', false, replace) would give for the same values, so a
// reader cannot tell the two apart. Nested documents the state already holds
// as Json are written through nlohmann's own serializer, without copies.
//
//   std::string out;
//   RecordWriter w(out);
//   w.beginObject();
//   w.field("id", incident.id);
//   w.key("unitIds");
//   w.beginArray();
//   for (const auto& id : incident.unitIds) w.value(id);
//   w.endArray();
//   w.endObject();
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/json.h"

namespace korvane {

// True for a text of printable ASCII without a quote or a backslash: one a
// JSON writer can copy between quotes as it is.
inline bool isPlainJsonText(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Appends a whole number as JSON writes it.
template <typename N>
void appendInteger(std::string& out, N number) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  (void)ec;
  out.append(buffer.data(), end);
}

class RecordWriter {
 public:
  explicit RecordWriter(std::string& out)
      : out_(out),
        serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                    nlohmann::detail::error_handler_t::replace) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  void key(std::string_view name) {
    separate();
    writeString(name);
    out_ += ':';
    afterKey_ = true;
  }

  void value(std::string_view text) {
    separate();
    writeString(text);
  }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
  }
  void value(int number) { integer(number); }
  void value(std::int64_t number) { integer(number); }
  void value(std::uint64_t number) { integer(number); }
  void value(double number) {
    separate();
    // NaN and the infinities have no JSON form: the tree writes null.
    if (!std::isfinite(number)) {
      out_ += "null";
      return;
    }
    std::array<char, 64> buffer{};
    char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out_.append(buffer.data(), end);
  }
  void value(const Json& document) {
    separate();
    serializer_.dump(document, false, false, 0);
  }
  void null() {
    separate();
    out_ += "null";
  }
  template <typename T>
  void nullable(const std::optional<T>& v) {
    if (v) value(*v);
    else null();
  }
  void texts(const std::vector<std::string>& list) {
    beginArray();
    for (const auto& item : list) value(item);
    endArray();
  }

  template <typename T>
  void field(std::string_view name, const T& v) {
    key(name);
    value(v);
  }
  // A field written only when the value is present (the tree leaves it out).
  template <typename T>
  void optionalField(std::string_view name, const std::optional<T>& v) {
    if (v) field(name, *v);
  }

 private:
  void open(char bracket) {
    separate();
    out_ += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    first_.pop_back();
    out_ += bracket;
  }
  // The comma before every member or element but the first; none between a
  // key and its value.
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (first_.empty()) return;
    if (first_.back()) first_.back() = false;
    else out_ += ',';
  }
  template <typename N>
  void integer(N number) {
    separate();
    appendInteger(out_, number);
  }
  // Plain printable ASCII is copied as it is; anything else (escapes,
  // multi-byte or broken UTF-8) goes through the serializer, which escapes
  // and replaces exactly as a dump does.
  void writeString(std::string_view text) {
    if (isPlainJsonText(text)) {
      out_ += '"';
      out_.append(text);
      out_ += '"';
      return;
    }
    scratch_.get_ref<std::string&>().assign(text.data(), text.size());
    serializer_.dump(scratch_, false, false, 0);
  }

  std::string& out_;
  nlohmann::detail::serializer<Json> serializer_;
  std::vector<bool> first_;
  bool afterKey_ = false;
  Json scratch_ = "";
};

}  // namespace korvane
