// A JSON object built in place from its fields, given as key, value, key,
// value, ... in record order. Views built on most steps of a busy shift use
// it: an object written from a list of pairs costs several times as much.
//
//   Json card = jsonObject("id", suite.id, "percent", 44);
#pragma once

#include <utility>

#include "korvane/json.h"

namespace korvane {
namespace detail {

inline void addFields(Json::object_t&) {}

template <typename Value, typename... Rest>
void addFields(Json::object_t& fields, const char* key, Value&& value, Rest&&... rest) {
  fields.emplace_back(key, std::forward<Value>(value));
  addFields(fields, std::forward<Rest>(rest)...);
}

}  // namespace detail

template <typename... Fields>
Json jsonObject(Fields&&... fields) {
  static_assert(sizeof...(Fields) % 2 == 0, "fields come as key, value pairs");
  Json out = Json::object();
  auto& map = out.get_ref<Json::object_t&>();
  map.reserve(sizeof...(Fields) / 2);
  detail::addFields(map, std::forward<Fields>(fields)...);
  return out;
}

}  // namespace korvane
