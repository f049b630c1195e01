/*
 * Converts an incident between its typed form and its JSON record, and builds incident ids.
 * Reading goes through a helper that notes the keys it is asked for, keeps the first error and
 * hands back the unclaimed keys, which travel in extra and are written out again. A record is
 * therefore accepted whole or rejected with one message, while unknown top-level fields survive a
 * round trip. The writer and the reader list the same keys by hand, so a new field has to be added
 * to both.
 */
#include <cstdio>
#include <set>

#include "korvane/incident.h"

namespace korvane {
namespace {

// Leaves the key out when there is no value, unlike nullable below, which writes an explicit null.
// The reader turns both into an empty optional, so the choice affects only the shape of the
// record.
template <typename T>
void putOptional(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

template <typename T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Writes each pair as a two-element array, the form stringPairs reads back.
Json pairs(const std::vector<std::pair<std::string, std::string>>& list) {
  Json out = Json::array();
  for (const auto& [a, b] : list) out.push_back(Json::array({a, b}));
  return out;
}

// Reads fields of one record, remembering each key it was asked for so the
// rest can be kept verbatim; the first wrong-kind field is the error.
class Reader {
 public:
  // Keeps a reference to the record, and find returns pointers into it, so the record must outlive
  // the reader.
  explicit Reader(const Json& record) : record_(record) {}

  // A missing key and a null look the same to callers, which then leave the target at its default.
  // The key is noted before the lookup, so a null known field does not turn up in rest().
  const Json* find(const char* key) {
    known_.insert(key);
    const Json* v = member(record_, key);
    return v && !v->is_null() ? v : nullptr;
  }
  void string(const char* key, std::string& out) {
    // Both arms of the conditional must have type void to match wrong(), hence the cast around the
    // assignment.
    if (const Json* v = find(key)) v->is_string() ? void(out = v->get<std::string>()) : wrong(key);
  }
  template <class E>
  void string(const char* key, OpenEnum<E>& out) {
    // The text goes through fromText, so the enum type decides how to hold it; the reader itself
    // rejects only values that are not text.
    if (const Json* v = find(key)) v->is_string() ? void(out = OpenEnum<E>::fromText(v->get<std::string>())) : wrong(key);
  }
  void optString(const char* key, std::optional<std::string>& out) {
    if (const Json* v = find(key)) v->is_string() ? void(out = v->get<std::string>()) : wrong(key);
  }
  void boolean(const char* key, bool& out) {
    if (const Json* v = find(key)) v->is_boolean() ? void(out = v->get<bool>()) : wrong(key);
  }
  void optBool(const char* key, std::optional<bool>& out) {
    if (const Json* v = find(key)) v->is_boolean() ? void(out = v->get<bool>()) : wrong(key);
  }
  void number(const char* key, double& out) {
    if (const Json* v = find(key)) v->is_number() ? void(out = v->get<double>()) : wrong(key);
  }
  void optNumber(const char* key, std::optional<double>& out) {
    if (const Json* v = find(key)) v->is_number() ? void(out = v->get<double>()) : wrong(key);
  }
  // Copies the value without a kind check, null included, for fields kept as plain JSON. An absent
  // key leaves out as it was.
  void raw(const char* key, Json& out) {
    known_.insert(key);
    if (const Json* v = member(record_, key)) out = *v;
  }
  // A list that is present replaces the default rather than adding to it. A bad element leaves out
  // partly filled, which is harmless because the recorded error makes incidentFromJson drop the
  // record.
  void strings(const char* key, std::vector<std::string>& out) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_array()) return wrong(key);
    out.clear();
    for (const auto& item : *v) {
      if (!item.is_string()) return wrong(key);
      out.push_back(item.get<std::string>());
    }
  }
  void stringPairs(const char* key, std::vector<std::pair<std::string, std::string>>& out) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_array()) return wrong(key);
    out.clear();
    for (const auto& item : *v) {
      // The size is tested before the two elements are read; elements after the second are ignored
      // and so are not written back.
      if (!item.is_array() || item.size() < 2 || !item[0].is_string() || !item[1].is_string()) return wrong(key);
      out.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
    }
  }
  // Later errors do not replace the first, so the message names the earliest bad field in reading
  // order.
  void wrong(const char* key) {
    if (error_.empty()) error_ = std::string("field '") + key + "' has the wrong kind of value";
  }
  // Depends on the keys noted so far, so it must run after the last read; an earlier call would
  // return known fields as extras.
  Json rest() const {
    Json out = Json::object();
    if (!record_.is_object()) return out;
    for (auto it = record_.begin(); it != record_.end(); ++it) {
      if (!known_.count(it.key())) out[it.key()] = it.value();
    }
    return out;
  }
  const std::string& error() const { return error_; }

 private:
  const Json& record_;
  std::set<std::string> known_;
  std::string error_;
};

}  // namespace

// Services other than POLICE and FIRE share the AMB prefix. Police serial 42 gives POL-00042; five
// digits is a minimum width, so 123456 is written in full.
std::string incidentId(std::string_view service, int serial) {
  std::string prefix = service == "POLICE" ? "POL" : service == "FIRE" ? "FIR" : "AMB";
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05d", serial);
  return prefix + "-" + digits;
}

// Some fields are written even when empty or null, and others only when set. The difference is
// part of the record's shape, so keep it when changing a line here.
Json toJson(const Incident& inc) {
  Json j;
  j["id"] = inc.id;
  j["service"] = inc.service;
  j["templateKey"] = inc.templateKey;
  putOptional(j, "callSource", inc.callSource);
  j["createdAt"] = inc.createdAt;
  putOptional(j, "procedural", inc.procedural);
  // A null here means the field was not set, so the key is left out; the other plain JSON fields
  // with this test follow the same rule.
  if (!inc.callerPersonality.is_null()) j["callerPersonality"] = inc.callerPersonality;
  putOptional(j, "proceduralRisk", inc.proceduralRisk);
  if (!inc.evolutionPlan.is_null()) j["evolutionPlan"] = inc.evolutionPlan;
  putOptional(j, "recurringPersonId", inc.recurringPersonId);
  putOptional(j, "recurringAddressId", inc.recurringAddressId);
  if (!inc.proceduralHistory.is_null()) j["proceduralHistory"] = inc.proceduralHistory;
  // hasTimeline separates a record that carried an empty list from one that had no list, so the
  // empty list is written back.
  if (inc.hasTimeline || !inc.worldTimeline.empty()) {
    Json timeline = Json::array();
    for (const auto& e : inc.worldTimeline) {
      timeline.push_back({{"id", e.id}, {"at", e.at}, {"kind", e.kind}, {"text", e.text}});
    }
    j["worldTimeline"] = timeline;
  }
  j["expectedType"] = inc.expectedType;
  j["expectedPriority"] = inc.expectedPriority;
  j["caller"] = inc.caller;
  j["patient"] = inc.patient;
  j["age"] = inc.age;
  j["opener"] = inc.opener;
  j["truth"] = inc.truth;
  Json questions = Json::array();
  // Questions are stored by position as key, text, answer, the order incidentFromJson expects.
  for (const auto& q : inc.questions) questions.push_back(Json::array({q.key, q.text, q.answer}));
  j["questions"] = questions;
  Json freeMap = Json::object();
  // Written as an object, so if a needle occurs twice the later entry replaces the earlier one.
  for (const auto& [needle, key] : inc.freeMap) freeMap[needle] = key;
  j["freeMap"] = freeMap;
  j["requiredCapabilities"] = inc.requiredCapabilities;
  if (inc.deterioration) {
    const Deterioration& d = *inc.deterioration;
    j["deterioration"] = {{"after", d.after}, {"callback", d.callback}, {"newFacts", d.newFacts}};
    // Added only when set; a record without it is read back through getString.
    if (!d.priority.empty()) j["deterioration"]["priority"] = d.priority;
  } else {
    // An absent block is written as null, as for policeMeta and fireMeta below, and find reads
    // null back as absent.
    j["deterioration"] = nullptr;
  }
  if (inc.policeMeta) {
    const PoliceMeta& p = *inc.policeMeta;
    j["policeMeta"] = {{"suspectMovement", p.suspectMovement}, {"arrestChance", p.arrestChance},
                       {"medicalChance", p.medicalChance},     {"backupChance", p.backupChance},
                       {"suspectDescription", p.suspectDescription}};
  } else {
    j["policeMeta"] = nullptr;
  }
  if (inc.fireMeta) {
    const FireMeta& f = *inc.fireMeta;
    j["fireMeta"] = {{"policeChance", f.policeChance}, {"medicalChance", f.medicalChance},
                     {"requiredFireUnits", f.requiredFireUnits}};
  } else {
    j["fireMeta"] = nullptr;
  }
  j["address"] = inc.address;
  j["lat"] = inc.lat;
  j["lon"] = inc.lon;
  j["status"] = inc.status;
  j["answered"] = inc.answered;
  if (!inc.lineState.empty()) j["lineState"] = inc.lineState;
  j["ended"] = inc.ended;
  j["abandoned"] = inc.abandoned;
  j["remoteHandled"] = inc.remoteHandled;
  putOptional(j, "handledByAI", inc.handledByAI);
  j["askedKeys"] = inc.askedKeys;
  j["conversation"] = pairs(inc.conversation);
  putOptional(j, "handlerStationId", inc.handlerStationId);
  putOptional(j, "handlerPlayerId", inc.handlerPlayerId);
  putOptional(j, "answerCounted", inc.answerCounted);
  j["cad"] = inc.cad;
  j["selectedType"] = inc.selectedType;
  j["selectedPriority"] = inc.selectedPriority;
  if (!inc.serviceCad.is_null()) j["serviceCad"] = inc.serviceCad;
  // The leading underscore belongs to the stored key and must match the name used in
  // incidentFromJson.
  putOptional(j, "_lastCadSignature", inc.lastCadSignature);
  j["closed"] = inc.closed;
  j["unitIds"] = inc.unitIds;
  // The links duplicateOf, callbackOf and masterId are written as null when unset, whereas
  // redialOf is left out.
  j["duplicateOf"] = nullable(inc.duplicateOf);
  j["callbackOf"] = nullable(inc.callbackOf);
  j["deteriorated"] = inc.deteriorated;
  j["masterId"] = nullable(inc.masterId);
  j["linkedIds"] = inc.linkedIds;
  putOptional(j, "redialOf", inc.redialOf);
  if (inc.redialDue) j["redialDue"] = *inc.redialDue;
  putOptional(j, "redialCreated", inc.redialCreated);
  putOptional(j, "gatewayPending", inc.gatewayPending);
  putOptional(j, "gatewayRequestedService", inc.gatewayRequestedService);
  putOptional(j, "routingService", inc.routingService);
  putOptional(j, "routedByStationId", inc.routedByStationId);
  if (inc.gatewayRoutedAt) j["gatewayRoutedAt"] = *inc.gatewayRoutedAt;
  if (inc.majorIncident) j["majorIncident"] = *inc.majorIncident;
  // Extras go last and would overwrite a field of the same name. Records from incidentFromJson
  // have no such clash, because the keys written above are claimed by its reader. A key added here
  // but not there would land in extra, and its old value would then replace the new one.
  for (auto it = inc.extra.begin(); it != inc.extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

// Reads the fields in one pass without stopping at a wrong kind; the reader holds the first error
// until the check near the end. On failure error is set and the partly filled incident is dropped.
std::optional<Incident> incidentFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "an incident record must be an object";
    return std::nullopt;
  }
  Incident inc;
  Reader r(record);
  r.string("id", inc.id);
  // Checked ahead of the other fields because the later error message names the incident by its
  // id.
  if (inc.id.empty()) {
    error = "an incident record needs an id";
    return std::nullopt;
  }
  r.string("service", inc.service);
  // An absent or empty service falls back to ambulance, in line with the AMB fallback in
  // incidentId.
  if (inc.service.empty()) inc.service = Service::Ambulance;
  r.string("templateKey", inc.templateKey);
  r.optString("callSource", inc.callSource);
  r.number("createdAt", inc.createdAt);
  r.optBool("procedural", inc.procedural);
  r.raw("callerPersonality", inc.callerPersonality);
  r.optString("proceduralRisk", inc.proceduralRisk);
  r.raw("evolutionPlan", inc.evolutionPlan);
  r.optString("recurringPersonId", inc.recurringPersonId);
  r.optString("recurringAddressId", inc.recurringAddressId);
  r.raw("proceduralHistory", inc.proceduralHistory);
  if (const Json* timeline = r.find("worldTimeline")) {
    if (!timeline->is_array()) r.wrong("worldTimeline");
    else {
      // Set even for an empty list, so that toJson writes the key again.
      inc.hasTimeline = true;
      for (const auto& e : *timeline) {
        // Entries are read with the general get helpers, and no error is recorded for a single
        // entry.
        inc.worldTimeline.push_back({static_cast<std::uint64_t>(getNumber(e, "id")), getNumber(e, "at"),
                                     getString(e, "kind"), getString(e, "text")});
      }
    }
  }
  r.string("expectedType", inc.expectedType);
  r.string("expectedPriority", inc.expectedPriority);
  r.string("caller", inc.caller);
  r.string("patient", inc.patient);
  r.raw("age", inc.age);
  // Age may be a number or a text, so it is kept as JSON. Other kinds, null included, become an
  // empty text instead of an error.
  if (!inc.age.is_number() && !inc.age.is_string()) inc.age = "";
  r.string("opener", inc.opener);
  r.strings("truth", inc.truth);
  if (const Json* questions = r.find("questions")) {
    if (!questions->is_array()) r.wrong("questions");
    else {
      for (const auto& q : *questions) {
        if (!q.is_array() || q.size() < 3 || !q[0].is_string() || !q[1].is_string() || !q[2].is_string()) {
          r.wrong("questions");
          // One bad question is enough to reject the record, so the rest are not read. Questions
          // already added go with the dropped incident.
          break;
        }
        inc.questions.push_back({q[0].get<std::string>(), q[1].get<std::string>(), q[2].get<std::string>()});
      }
    }
  }
  if (const Json* freeMap = r.find("freeMap")) {
    if (!freeMap->is_object()) r.wrong("freeMap");
    else {
      for (auto it = freeMap->begin(); it != freeMap->end(); ++it) {
        // Values that are not text are skipped without an error. The freeMap key itself is
        // claimed, so skipped entries do not reach extra and are missing from the next write.
        if (it.value().is_string()) inc.freeMap.emplace_back(it.key(), it.value().get<std::string>());
      }
    }
  }
  r.strings("requiredCapabilities", inc.requiredCapabilities);
  if (const Json* d = r.find("deterioration")) {
    if (!d->is_object()) r.wrong("deterioration");
    else {
      // Filled by position: after, callback, newFacts, priority. The empty braces hold the place
      // of newFacts, which is collected below, so reordering the struct's members would break this
      // line.
      Deterioration det{getNumber(*d, "after"), getString(*d, "callback"), {}, getString(*d, "priority")};
      if (const Json* facts = member(*d, "newFacts"); facts && facts->is_array()) {
        for (const auto& f : *facts) {
          // Facts that are not text are dropped one by one, unlike the top-level lists, where one
          // such element rejects the record.
          if (f.is_string()) det.newFacts.push_back(f.get<std::string>());
        }
      }
      inc.deterioration = det;
    }
  }
  if (const Json* p = r.find("policeMeta")) {
    // Also filled by position, so the order must follow the struct. "Suspect" is the fallback
    // description.
    inc.policeMeta = PoliceMeta{getBool(*p, "suspectMovement"), getNumber(*p, "arrestChance"),
                                getNumber(*p, "medicalChance"), getNumber(*p, "backupChance"),
                                getString(*p, "suspectDescription", "Suspect")};
  }
  if (const Json* f = r.find("fireMeta")) {
    // The unit count falls back to 1, and the cast cuts off a fraction: 2.7 becomes 2.
    inc.fireMeta = FireMeta{getNumber(*f, "policeChance"), getNumber(*f, "medicalChance"),
                            static_cast<int>(getNumber(*f, "requiredFireUnits", 1))};
  }
  r.string("address", inc.address);
  r.number("lat", inc.lat);
  r.number("lon", inc.lon);
  r.string("status", inc.status);
  r.boolean("answered", inc.answered);
  r.string("lineState", inc.lineState);
  r.boolean("ended", inc.ended);
  r.boolean("abandoned", inc.abandoned);
  r.boolean("remoteHandled", inc.remoteHandled);
  r.optString("handledByAI", inc.handledByAI);
  r.strings("askedKeys", inc.askedKeys);
  // Expects a list of two-text arrays, matching what pairs writes.
  r.stringPairs("conversation", inc.conversation);
  r.optString("handlerStationId", inc.handlerStationId);
  r.optString("handlerPlayerId", inc.handlerPlayerId);
  r.optBool("answerCounted", inc.answerCounted);
  r.string("cad", inc.cad);
  r.string("selectedType", inc.selectedType);
  r.string("selectedPriority", inc.selectedPriority);
  r.raw("serviceCad", inc.serviceCad);
  r.optString("_lastCadSignature", inc.lastCadSignature);
  r.boolean("closed", inc.closed);
  r.strings("unitIds", inc.unitIds);
  r.optString("duplicateOf", inc.duplicateOf);
  r.optString("callbackOf", inc.callbackOf);
  r.boolean("deteriorated", inc.deteriorated);
  r.optString("masterId", inc.masterId);
  r.strings("linkedIds", inc.linkedIds);
  r.optString("redialOf", inc.redialOf);
  r.optNumber("redialDue", inc.redialDue);
  r.optBool("redialCreated", inc.redialCreated);
  r.optBool("gatewayPending", inc.gatewayPending);
  r.optString("gatewayRequestedService", inc.gatewayRequestedService);
  r.optString("routingService", inc.routingService);
  r.optString("routedByStationId", inc.routedByStationId);
  r.optNumber("gatewayRoutedAt", inc.gatewayRoutedAt);
  r.optBool("majorIncident", inc.majorIncident);
  // One check covers the reads above. A text in lat, for example, gives "incident POL-00042: field
  // 'lat' has the wrong kind of value".
  if (!r.error().empty()) {
    error = "incident " + inc.id + ": " + r.error();
    return std::nullopt;
  }
  // Taken after the last read, when the reader has seen the known keys, so what remains is unknown
  // to this code and is kept for toJson.
  inc.extra = r.rest();
  return inc;
}

}  // namespace korvane
