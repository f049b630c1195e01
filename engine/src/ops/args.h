// Reading an operation's named arguments with clear errors for bad input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvane/json.h"

namespace korvane {

class Args {
 public:
  explicit Args(const Json& args) : args_(args) {}

  bool has(std::string_view name) const {
    const Json* v = member(args_, name);
    return v && !v->is_null();
  }
  // Each getter leaves `out` alone and records an error when the argument is
  // present with the wrong kind; an absent argument keeps the default.
  void string(std::string_view name, std::string& out) {
    if (const Json* v = present(name)) {
      if (v->is_string()) out = v->get<std::string>();
      else fail(name, "a text");
    }
  }
  void optionalString(std::string_view name, std::optional<std::string>& out) {
    if (const Json* v = present(name)) {
      if (v->is_string()) out = v->get<std::string>();
      else fail(name, "a text");
    }
  }
  void integer(std::string_view name, int& out) {
    if (const Json* v = present(name)) {
      double d = v->is_number() ? v->get<double>() : 0.5;
      // The range comes first: converting a double outside long long's range is undefined.
      if (v->is_number() && d >= -2e9 && d <= 2e9 && d == static_cast<double>(static_cast<long long>(d))) {
        out = static_cast<int>(d);
      } else {
        fail(name, "a whole number");
      }
    }
  }
  void number(std::string_view name, double& out) {
    if (const Json* v = present(name)) {
      if (v->is_number()) out = v->get<double>();
      else fail(name, "a number");
    }
  }
  void boolean(std::string_view name, bool& out) {
    if (const Json* v = present(name)) {
      if (v->is_boolean()) out = v->get<bool>();
      else fail(name, "true or false");
    }
  }
  void strings(std::string_view name, std::vector<std::string>& out) {
    if (const Json* v = present(name)) {
      if (!v->is_array()) return fail(name, "a list of texts");
      std::vector<std::string> list;
      for (const auto& item : *v) {
        if (!item.is_string()) return fail(name, "a list of texts");
        list.push_back(item.get<std::string>());
      }
      out = std::move(list);
    }
  }
  // The argument as given (null when absent), for arguments of several kinds
  // or whole objects; the caller checks its kind.
  const Json* value(std::string_view name) const { return present(name); }
  // Records a refusal text of the caller's own (the first error wins).
  void refuse(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }
  void require(std::string_view name) {
    if (!has(name) && error_.empty()) error_ = "Missing argument '" + std::string(name) + "'.";
  }

  const std::string& error() const { return error_; }

 private:
  const Json* present(std::string_view name) const {
    const Json* v = member(args_, name);
    return v && !v->is_null() ? v : nullptr;
  }
  void fail(std::string_view name, const char* kind) {
    if (error_.empty()) error_ = "Argument '" + std::string(name) + "' must be " + kind + ".";
  }

  const Json& args_;
  std::string error_;
};

}  // namespace korvane
