// The JSON form of the radio message and system alert records, with the
// game's field names in the game's order (the autosave, backups and shared-
// shift views carry them).
#include "korvane/core.h"

namespace korvane {
namespace {

// Field reading for saved records: a missing or null field keeps the default,
// a value of another kind is an error.
class FieldReader {
 public:
  // The reader keeps a reference to the record, so the record must outlive it.
  explicit FieldReader(const Json& record) : record_(record) {}
  const Json* find(const char* key) const {
    const Json* v = member(record_, key);
    // Missing and null are made the same here, which is why every reader below leaves its target
    // untouched for both.
    return v && !v->is_null() ? v : nullptr;
  }
  void text(const char* key, std::string& out) {
    // A value of the wrong kind also leaves the target as it was, but records an error; the void
    // cast gives both branches of the choice the same type.
    if (const Json* v = find(key)) v->is_string() ? void(out = v->get<std::string>()) : wrong(key);
  }
  void optionalText(const char* key, std::optional<std::string>& out) {
    if (const Json* v = find(key)) v->is_string() ? void(out = v->get<std::string>()) : wrong(key);
  }
  void number(const char* key, double& out) {
    if (const Json* v = find(key)) v->is_number() ? void(out = v->get<double>()) : wrong(key);
  }
  void optionalNumber(const char* key, std::optional<double>& out) {
    if (const Json* v = find(key)) v->is_number() ? void(out = v->get<double>()) : wrong(key);
  }
  void whole(const char* key, int& out) {
    const Json* v = find(key);
    if (!v) return;
    // A value that is not a number is replaced by 0.5, which can never pass the whole-number test
    // and so ends in wrong().
    double d = v->is_number() ? v->get<double>() : 0.5;
    if (d == static_cast<double>(static_cast<long long>(d)) && d >= -2e9 && d <= 2e9) {
      // The limits of 2e9 lie inside the range of a 32-bit int, so the narrowing loses nothing:
      // 7.0 is stored as 7, while 7.5 is an error.
      out = static_cast<int>(d);
    } else {
      wrong(key);
    }
  }
  void flag(const char* key, bool& out) {
    if (const Json* v = find(key)) v->is_boolean() ? void(out = v->get<bool>()) : wrong(key);
  }
  void wrong(const char* key) {
    // Only the first error is kept. Reading goes on after it, so the caller must look at error()
    // before using the record.
    if (error_.empty()) error_ = std::string("field '") + key + "' has the wrong kind of value";
  }
  const std::string& error() const { return error_; }

 private:
  const Json& record_;
  std::string error_;
};

}  // namespace

// ------------------------------------------------------------- radio ---

Json toJson(const RadioMessage& m) {
  Json actions = Json::array();
  // An empty action list is still written, as an empty array.
  for (const auto& a : m.actions) actions.push_back({{"label", a.label}, {"action", a.action}});
  Json j = {{"id", m.id},
            {"unitId", m.unitId},
            {"incidentId", m.incidentId ? Json(*m.incidentId) : Json(nullptr)},
            {"text", m.text},
            {"type", m.type},
            {"actions", std::move(actions)},
            {"channel", m.channel},
            {"createdAt", m.createdAt},
            {"ack", m.ack},
            {"missed", m.missed}};
  // This key appears only once a time is set, unlike incidentId, which is written as null when
  // absent; the reading side takes both forms as no value.
  if (m.ackedAt) j["ackedAt"] = *m.ackedAt;
  return j;
}

std::optional<RadioMessage> radioMessageFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "not a record";
    return std::nullopt;
  }
  RadioMessage m;
  FieldReader read(record);
  read.whole("id", m.id);
  read.text("unitId", m.unitId);
  read.optionalText("incidentId", m.incidentId);
  read.text("text", m.text);
  read.text("type", m.type);
  // A record without actions is accepted and leaves the list empty.
  if (const Json* actions = read.find("actions")) {
    if (!actions->is_array()) {
      read.wrong("actions");
    } else {
      for (const auto& a : *actions) {
        const Json* label = member(a, "label");
        const Json* key = member(a, "action");
        // Each entry needs both a label and an action as text; a single bad one makes the whole
        // message fail, not just its button.
        if (!label || !key || !label->is_string() || !key->is_string()) {
          read.wrong("actions");
          // One bad entry settles the matter. The entries already added do no harm, since the
          // error check below discards the message.
          break;
        }
        m.actions.push_back({label->get<std::string>(), key->get<std::string>()});
      }
    }
  }
  read.text("channel", m.channel);
  read.number("createdAt", m.createdAt);
  read.flag("ack", m.ack);
  read.flag("missed", m.missed);
  read.optionalNumber("ackedAt", m.ackedAt);
  // This one test covers every read above, so the caller gets either a complete message or none,
  // with the first field at fault named in error.
  if (!read.error().empty()) {
    error = read.error();
    return std::nullopt;
  }
  return m;
}

// ------------------------------------------------------- system alerts ---

Json toJson(const SystemAlert& a) {
  // All nine fields are written whatever their values, so the record's shape does not vary from
  // alert to alert.
  return {{"id", a.id},           {"source", a.source}, {"title", a.title}, {"message", a.message},
          {"level", a.level},     {"createdAt", a.createdAt}, {"ack", a.ack}, {"missed", a.missed},
          {"meta", a.meta}};
}

std::optional<SystemAlert> systemAlertFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "not a record";
    return std::nullopt;
  }
  SystemAlert a;
  FieldReader read(record);
  read.whole("id", a.id);
  read.text("source", a.source);
  read.text("title", a.title);
  read.text("message", a.message);
  read.text("level", a.level);
  read.number("createdAt", a.createdAt);
  read.flag("ack", a.ack);
  read.flag("missed", a.missed);
  // Meta is copied whole without a look at its contents; it only has to be an object. Missing or
  // null keeps the default, while an array or a text is an error.
  if (const Json* meta = read.find("meta")) meta->is_object() ? void(a.meta = *meta) : read.wrong("meta");
  if (!read.error().empty()) {
    error = read.error();
    return std::nullopt;
  }
  return a;
}

}  // namespace korvane
