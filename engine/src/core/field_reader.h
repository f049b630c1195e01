// Reads the fields of a typed record from JSON: a field that is missing or
// null keeps the record's default; the first field of the wrong kind is the
// error, named with the record ("Hospital field 'lat' must be a number.").
//
//   FieldReader r(record, "Hospital");
//   r.text("id", h.id);
//   r.number("lat", h.lat);
//   if (!r.error.empty()) return std::nullopt;
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvane/enums.h"
#include "korvane/json.h"

namespace korvane {

class FieldReader {
 public:
  FieldReader(const Json& record, const char* what) : record_(record), what_(what) {}

  void text(const char* key, std::string& out) {
    if (const Json* v = present(key)) {
      if (v->is_string()) out = v->get<std::string>();
      else fail(key, "a text");
    }
  }
  template <class E>
  void text(const char* key, OpenEnum<E>& out) {
    if (const Json* v = present(key)) {
      if (v->is_string()) out = OpenEnum<E>::fromText(v->get<std::string>());
      else fail(key, "a text");
    }
  }
  void optionalText(const char* key, std::optional<std::string>& out) {
    const Json* v = member(record_, key);
    if (!v) return;
    if (v->is_null()) out.reset();
    else if (v->is_string()) out = v->get<std::string>();
    else fail(key, "a text or null");
  }
  void number(const char* key, double& out) {
    if (const Json* v = present(key)) {
      if (v->is_number()) out = v->get<double>();
      else fail(key, "a number");
    }
  }
  void flag(const char* key, bool& out) {
    if (const Json* v = present(key)) {
      if (v->is_boolean()) out = v->get<bool>();
      else fail(key, "true or false");
    }
  }
  void texts(const char* key, std::vector<std::string>& out) {
    if (const Json* v = present(key)) {
      if (!v->is_array()) return fail(key, "a list of texts");
      std::vector<std::string> list;
      for (const auto& item : *v) {
        if (!item.is_string()) return fail(key, "a list of texts");
        list.push_back(item.get<std::string>());
      }
      out = std::move(list);
    }
  }
  void fail(const char* key, const char* kind) {
    if (error.empty()) error = std::string(what_) + " field '" + key + "' must be " + kind + ".";
  }
  const Json* present(const char* key) const {
    const Json* v = member(record_, key);
    return v && !v->is_null() ? v : nullptr;
  }

  std::string error;

 private:
  const Json& record_;
  const char* what_;
};

// True when `key` is one of the record's own field names.
template <std::size_t N>
bool isRecordField(const char* const (&fields)[N], const std::string& key) {
  for (const char* field : fields) {
    if (key == field) return true;
  }
  return false;
}

// The fields of `record` that are not the record's own, in their order.
template <std::size_t N>
Json otherFields(const Json& record, const char* const (&fields)[N]) {
  Json extra = Json::object();
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!isRecordField(fields, it.key())) extra[it.key()] = it.value();
  }
  return extra;
}

// The records of a list (a catalogue dataset) that can be read, in order;
// one that cannot is left out.
template <typename Record>
std::vector<Record> usableRecords(const Json& list, std::optional<Record> (*read)(const Json&, std::string&)) {
  std::vector<Record> made;
  if (!list.is_array()) return made;
  for (const auto& item : list) {
    std::string error;
    if (auto record = read(item, error)) made.push_back(std::move(*record));
  }
  return made;
}

}  // namespace korvane
