// The autosave record written straight from the state into its stored text.
//
// The main step saves every 10 s of real time, and a long shift holds
// thousands of incidents: building a JSON tree of the whole state only to
// print it and throw it away was most of a long run's cost. This writer
// prints the same bytes in the same field order directly; a record carrying
// an extra field under one of its own names (which a tree would overwrite in
// place) is printed through its tree, so the bytes never differ.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "korvane/persist.h"
#include "korvane/record_fields.h"
#include "korvane/resources.h"
#include "persist/record_writer.h"
#include "persist/stored_text.h"

namespace korvane {
namespace {

// Tells whether `extra` uses one of the record's own names. Printed directly, such a name would
// appear twice in the object, so the writers below take the tree path when this answers true. It
// can only catch names in the given list: a field added to a writer must be added to that writer's
// list too.
template <std::size_t N>
bool extraShadowsField(const Json& extra, const char* const (&fields)[N]) {
  // An `extra` that is not an object, null included, counts as holding no fields; writeExtra
  // treats it the same way.
  if (!extra.is_object()) return false;
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    const std::string& key = it.key();
    if (std::any_of(std::begin(fields), std::end(fields), [&](const char* f) { return key == f; })) return true;
  }
  return false;
}

// Appends the fields the record type has no member for. Call it last, just before the object
// closes, and only after extraShadowsField answered false; it makes no check for repeated names
// itself.
void writeExtra(RecordWriter& w, const Json& extra) {
  if (!extra.is_object()) return;
  for (auto it = extra.begin(); it != extra.end(); ++it) w.field(it.key(), it.value());
}

// Each pair becomes a two-item array, so ("a", "b") is stored as ["a", "b"]. Order and repeated
// first items are kept, unlike in writeFreeMap, where a first item can appear only once.
void writePairs(RecordWriter& w, const std::vector<std::pair<std::string, std::string>>& list) {
  w.beginArray();
  for (const auto& [a, b] : list) {
    w.beginArray();
    w.value(a);
    w.value(b);
    w.endArray();
  }
  w.endArray();
}

// ----------------------------------------------------------- incidents ---

const char* const INCIDENT_FIELDS[] = {
    "id", "service", "templateKey", "callSource", "createdAt", "procedural", "callerPersonality", "proceduralRisk",
    "evolutionPlan", "recurringPersonId", "recurringAddressId", "proceduralHistory", "worldTimeline",
    "expectedType", "expectedPriority", "caller", "patient", "age", "opener", "truth", "questions", "freeMap",
    "requiredCapabilities", "deterioration", "policeMeta", "fireMeta", "address", "lat", "lon", "status",
    "answered", "lineState", "ended", "abandoned", "remoteHandled", "handledByAI", "askedKeys", "conversation",
    "handlerStationId", "handlerPlayerId", "answerCounted", "cad", "selectedType", "selectedPriority",
    "serviceCad", "_lastCadSignature", "closed", "unitIds", "duplicateOf", "callbackOf", "deteriorated",
    "masterId", "linkedIds", "redialOf", "redialDue", "redialCreated", "gatewayPending",
    "gatewayRequestedService", "routingService", "routedByStationId", "gatewayRoutedAt", "majorIncident"};

// The free-question map is an object: a needle given twice keeps its first
// place and its last key.
void writeFreeMap(RecordWriter& w, const std::vector<std::pair<std::string, std::string>>& freeMap) {
  // For the pairs (x, k1), (y, k2), (x, k3) this writes x with k3, then y with k2.
  w.beginObject();
  for (std::size_t i = 0; i < freeMap.size(); ++i) {
    const std::string& needle = freeMap[i].first;
    bool seen = false;
    // Looks back for the same needle. A later repeat is skipped because its key was already picked
    // up when the first one was written.
    for (std::size_t j = 0; j < i && !seen; ++j) seen = freeMap[j].first == needle;
    if (seen) continue;
    const std::string* key = &freeMap[i].second;
    // Runs to the end without stopping at a match, so that the last repeat wins.
    for (std::size_t j = i + 1; j < freeMap.size(); ++j) {
      if (freeMap[j].first == needle) key = &freeMap[j].second;
    }
    w.field(needle, *key);
  }
  w.endObject();
}

// Writes one incident with its fields in the order of INCIDENT_FIELDS. A new field needs its place
// in both, and in the tree that toJson builds, or the two paths would print different records.
void writeIncident(RecordWriter& w, const Incident& inc) {
  // Checked before anything is opened, because the tree path prints a complete object of its own.
  if (extraShadowsField(inc.extra, INCIDENT_FIELDS)) {
    w.value(toJson(inc));
    return;
  }
  w.beginObject();
  w.field("id", inc.id);
  w.field("service", inc.service.text());
  w.field("templateKey", inc.templateKey);
  w.optionalField("callSource", inc.callSource);
  w.field("createdAt", inc.createdAt);
  w.optionalField("procedural", inc.procedural);
  // A null here means the incident has no such value, and the key is left out altogether.
  // evolutionPlan, proceduralHistory and serviceCad follow the same rule.
  if (!inc.callerPersonality.is_null()) w.field("callerPersonality", inc.callerPersonality);
  w.optionalField("proceduralRisk", inc.proceduralRisk);
  if (!inc.evolutionPlan.is_null()) w.field("evolutionPlan", inc.evolutionPlan);
  w.optionalField("recurringPersonId", inc.recurringPersonId);
  w.optionalField("recurringAddressId", inc.recurringAddressId);
  if (!inc.proceduralHistory.is_null()) w.field("proceduralHistory", inc.proceduralHistory);
  // The flag keeps an empty timeline apart from none at all: with hasTimeline set and no entries
  // the record holds an empty array, with neither the key is missing.
  if (inc.hasTimeline || !inc.worldTimeline.empty()) {
    w.key("worldTimeline");
    w.beginArray();
    for (const auto& e : inc.worldTimeline) {
      w.beginObject();
      w.field("id", e.id);
      w.field("at", e.at);
      w.field("kind", e.kind);
      w.field("text", e.text);
      w.endObject();
    }
    w.endArray();
  }
  w.field("expectedType", inc.expectedType);
  w.field("expectedPriority", inc.expectedPriority);
  w.field("caller", inc.caller);
  w.field("patient", inc.patient);
  w.field("age", inc.age);
  w.field("opener", inc.opener);
  w.key("truth");
  w.texts(inc.truth);
  w.key("questions");
  w.beginArray();
  // Questions are stored by position as key, text, answer, without names, so changing the order of
  // these three values changes what a stored question means.
  for (const auto& q : inc.questions) {
    w.beginArray();
    w.value(q.key);
    w.value(q.text);
    w.value(q.answer);
    w.endArray();
  }
  w.endArray();
  w.key("freeMap");
  writeFreeMap(w, inc.freeMap);
  w.key("requiredCapabilities");
  w.texts(inc.requiredCapabilities);
  w.key("deterioration");
  // The key is already written, so a value has to follow in either case: an object, or null when
  // there is no deterioration. policeMeta and fireMeta below work the same way.
  if (inc.deterioration) {
    const Deterioration& d = *inc.deterioration;
    w.beginObject();
    w.field("after", d.after);
    w.field("callback", d.callback);
    w.key("newFacts");
    w.texts(d.newFacts);
    // An empty priority is left out of the object instead of being stored as an empty text.
    if (!d.priority.empty()) w.field("priority", d.priority);
    w.endObject();
  } else {
    w.null();
  }
  w.key("policeMeta");
  if (inc.policeMeta) {
    const PoliceMeta& p = *inc.policeMeta;
    w.beginObject();
    w.field("suspectMovement", p.suspectMovement);
    w.field("arrestChance", p.arrestChance);
    w.field("medicalChance", p.medicalChance);
    w.field("backupChance", p.backupChance);
    w.field("suspectDescription", p.suspectDescription);
    w.endObject();
  } else {
    w.null();
  }
  w.key("fireMeta");
  if (inc.fireMeta) {
    const FireMeta& f = *inc.fireMeta;
    w.beginObject();
    w.field("policeChance", f.policeChance);
    w.field("medicalChance", f.medicalChance);
    w.field("requiredFireUnits", f.requiredFireUnits);
    w.endObject();
  } else {
    w.null();
  }
  w.field("address", inc.address);
  w.field("lat", inc.lat);
  w.field("lon", inc.lon);
  w.field("status", inc.status);
  w.field("answered", inc.answered);
  // An empty line state leaves no key, while service and status are written whatever they hold.
  if (!inc.lineState.empty()) w.field("lineState", inc.lineState.text());
  w.field("ended", inc.ended);
  w.field("abandoned", inc.abandoned);
  w.field("remoteHandled", inc.remoteHandled);
  w.optionalField("handledByAI", inc.handledByAI);
  w.key("askedKeys");
  w.texts(inc.askedKeys);
  w.key("conversation");
  writePairs(w, inc.conversation);
  w.optionalField("handlerStationId", inc.handlerStationId);
  w.optionalField("handlerPlayerId", inc.handlerPlayerId);
  w.optionalField("answerCounted", inc.answerCounted);
  w.field("cad", inc.cad);
  w.field("selectedType", inc.selectedType);
  w.field("selectedPriority", inc.selectedPriority);
  if (!inc.serviceCad.is_null()) w.field("serviceCad", inc.serviceCad);
  // The stored name starts with an underscore and the member's does not. INCIDENT_FIELDS must
  // carry the stored spelling, since that is what the keys of `extra` are compared with.
  w.optionalField("_lastCadSignature", inc.lastCadSignature);
  w.field("closed", inc.closed);
  w.key("unitIds");
  w.texts(inc.unitIds);
  // The key is written unconditionally and the value goes through nullable, so duplicateOf,
  // callbackOf and masterId have a place in every incident printed here.
  w.key("duplicateOf");
  w.nullable(inc.duplicateOf);
  w.key("callbackOf");
  w.nullable(inc.callbackOf);
  w.field("deteriorated", inc.deteriorated);
  w.key("masterId");
  w.nullable(inc.masterId);
  w.key("linkedIds");
  w.texts(inc.linkedIds);
  w.optionalField("redialOf", inc.redialOf);
  w.optionalField("redialDue", inc.redialDue);
  w.optionalField("redialCreated", inc.redialCreated);
  w.optionalField("gatewayPending", inc.gatewayPending);
  w.optionalField("gatewayRequestedService", inc.gatewayRequestedService);
  w.optionalField("routingService", inc.routingService);
  w.optionalField("routedByStationId", inc.routedByStationId);
  w.optionalField("gatewayRoutedAt", inc.gatewayRoutedAt);
  w.optionalField("majorIncident", inc.majorIncident);
  // No name can repeat here: the check at the top has already sent any incident with a clashing
  // extra field down the tree path.
  writeExtra(w, inc.extra);
  w.endObject();
}

// --------------------------------------------------- units, hospitals ---


// A saved unit has no route: an empty list and no progress on it.
void writeUnit(RecordWriter& w, const Unit& u) {
  // The tree holds whatever route toJson gave it, so both route fields are overwritten before
  // printing. Without that, a unit with a clashing extra field would be the one kind saved with
  // its live route.
  if (extraShadowsField(u.extra, UNIT_FIELDS)) {
    Json unit = toJson(u);
    unit["route"] = Json::array();
    unit["routeElapsed"] = 0;
    w.value(unit);
    return;
  }
  w.beginObject();
  w.field("id", u.id);
  w.field("service", u.service.text());
  w.field("type", u.type);
  w.field("crew", u.crew);
  w.field("home", u.home);
  w.key("capabilities");
  w.texts(u.capabilities);
  w.key("qualifications");
  w.texts(u.qualifications);
  w.optionalField("creatorServiceId", u.creatorServiceId);
  w.optionalField("creatorServiceName", u.creatorServiceName);
  w.field("status", u.status.text());
  w.field("lat", u.lat);
  w.field("lon", u.lon);
  w.field("speed", u.speed);
  w.key("incidentId");
  w.nullable(u.incidentId);
  w.field("shiftStart", u.shiftStart);
  w.field("shiftEnd", u.shiftEnd);
  w.field("mealStart", u.mealStart);
  w.field("mealEnd", u.mealEnd);
  w.field("breakTaken", u.breakTaken);
  w.field("breakDelayed", u.breakDelayed);
  w.field("breakDue", u.breakDue);
  w.field("breakRemaining", u.breakRemaining);
  // Recovery loses nothing by the empty list, as readUnits drops the route and resets its elapsed
  // time for every unit it reads.
  w.key("route");
  w.beginArray();
  w.endArray();
  w.field("routeElapsed", 0);
  // Only the route and its elapsed time are blanked. The source, index and progress are stored as
  // the unit holds them.
  w.field("routeSource", u.movement.routeSource);
  w.field("routeIndex", u.routeIndex);
  w.field("routeProgressKm", u.routeProgressKm);
  w.field("mobiliseRemaining", u.mobiliseRemaining);
  w.field("sceneRemaining", u.sceneRemaining);
  w.field("clearRemaining", u.clearRemaining);
  w.field("fireRemaining", u.fireRemaining);
  w.field("handoverRemaining", u.handoverRemaining);
  w.field("bookingRemaining", u.bookingRemaining);
  w.field("pursuitRemaining", u.pursuitRemaining);
  w.field("pursuitUpdate", u.pursuitUpdate);
  w.key("destinationHospitalId");
  w.nullable(u.destinationHospitalId);
  w.key("custodyId");
  w.nullable(u.custodyId);
  w.key("prisoner");
  // A unit without a prisoner stores null under a key that is still present.
  if (u.prisoner) {
    w.beginObject();
    w.field("name", u.prisoner->name);
    w.field("incidentId", u.prisoner->incidentId);
    w.endObject();
  } else {
    w.null();
  }
  w.field("standbyTarget", u.standbyTarget);
  writeExtra(w, u.extra);
  w.endObject();
}


// Writes one hospital, which readHospitals later reads through hospitalFromJson. One unreadable
// hospital fails the whole recovery, so a change of names or kinds here has to be matched there.
void writeHospital(RecordWriter& w, const Hospital& h) {
  if (extraShadowsField(h.extra, HOSPITAL_FIELDS)) {
    w.value(toJson(h));
    return;
  }
  w.beginObject();
  w.field("id", h.id);
  w.field("name", h.name);
  // The stored name `short` is a reserved word in C++, so the member cannot share it.
  // HOSPITAL_FIELDS has to list the stored name.
  w.field("short", h.shortCode);
  w.field("lat", h.lat);
  w.field("lon", h.lon);
  w.key("capabilities");
  w.texts(h.capabilities);
  w.field("status", h.status.text());
  w.field("handoverDelay", h.handoverDelay);
  writeExtra(w, h.extra);
  w.endObject();
}

// ------------------------------------ custody, suspects, command events ---

void writeCustodySuite(RecordWriter& w, const CustodySuite& suite) {
  // As with incidents, a suite with a clashing extra field is printed whole through its tree and
  // nothing below runs.
  if (extraShadowsField(suite.extra, CUSTODY_SUITE_FIELDS)) {
    w.value(toJson(suite));
    return;
  }
  w.beginObject();
  w.field("id", suite.id);
  w.field("name", suite.name);
  w.field("short", suite.shortCode);
  w.field("lat", suite.lat);
  w.field("lon", suite.lon);
  // Both counts pass through countJson on their way out, while the position goes to the writer as
  // it is. Keep the conversion when editing, since writing the bare member could change how the
  // number is stored.
  w.field("capacity", countJson(suite.capacity));
  w.field("occupied", countJson(suite.occupied));
  w.field("status", suite.status);
  writeExtra(w, suite.extra);
  w.endObject();
}

// Writes one suspect. The description is the one field passed as optional; the others are written
// for every suspect.
void writeSuspect(RecordWriter& w, const Suspect& suspect) {
  if (extraShadowsField(suspect.extra, SUSPECT_FIELDS)) {
    w.value(toJson(suspect));
    return;
  }
  w.beginObject();
  w.field("id", suspect.id);
  w.field("incidentId", suspect.incidentId);
  w.optionalField("description", suspect.description);
  w.field("lat", suspect.lat);
  w.field("lon", suspect.lon);
  w.field("active", suspect.active);
  w.field("moveTimer", suspect.moveTimer);
  w.field("direction", suspect.direction);
  writeExtra(w, suspect.extra);
  w.endObject();
}

// Writes one command event; commandEventFromJson reads it back, and COMMAND_EVENT_FIELDS guards
// its names against those in `extra`.
void writeCommandEvent(RecordWriter& w, const CommandEvent& event) {
  if (extraShadowsField(event.extra, COMMAND_EVENT_FIELDS)) {
    w.value(toJson(event));
    return;
  }
  w.beginObject();
  w.field("masterId", event.masterId);
  w.field("declaredAt", event.declaredAt);
  w.field("sourceIncidentId", event.sourceIncidentId);
  w.field("operational", event.operational);
  w.field("tactical", event.tactical);
  w.field("strategic", event.strategic);
  w.field("active", event.active);
  writeExtra(w, event.extra);
  w.endObject();
}

// ------------------------------------------------ radio, alerts, stats ---

void writeRadioMessage(RecordWriter& w, const RadioMessage& m) {
  // Messages are written without an `extra`, so there is no clash to check and no tree path.
  // System alerts and statistics are alike in this.
  w.beginObject();
  w.field("id", m.id);
  w.field("unitId", m.unitId);
  w.key("incidentId");
  w.nullable(m.incidentId);
  w.field("text", m.text);
  w.field("type", m.type);
  w.key("actions");
  w.beginArray();
  // The actions keep their order, and a message without any stores an empty array, not null.
  for (const auto& a : m.actions) {
    w.beginObject();
    w.field("label", a.label);
    w.field("action", a.action);
    w.endObject();
  }
  w.endArray();
  w.field("channel", m.channel);
  w.field("createdAt", m.createdAt);
  w.field("ack", m.ack);
  w.field("missed", m.missed);
  w.optionalField("ackedAt", m.ackedAt);
  w.endObject();
}

void writeSystemAlert(RecordWriter& w, const SystemAlert& a) {
  w.beginObject();
  w.field("id", a.id);
  w.field("source", a.source);
  w.field("title", a.title);
  w.field("message", a.message);
  w.field("level", a.level);
  w.field("createdAt", a.createdAt);
  w.field("ack", a.ack);
  w.field("missed", a.missed);
  w.field("meta", a.meta);
  w.endObject();
}

// The names and their order match statCounters() in autosave.cpp, which statsFromJson reads by. A
// counter added only here would be saved but ignored on recovery; one added only there would come
// back at its default value.
void writeStats(RecordWriter& w, const Stats& s) {
  w.beginObject();
  w.field("callsReceived", s.callsReceived);
  w.field("callsAnswered", s.callsAnswered);
  w.field("callsAbandoned", s.callsAbandoned);
  w.field("cadUpdates", s.cadUpdates);
  w.field("correctPriority", s.correctPriority);
  w.field("incorrectPriority", s.incorrectPriority);
  w.field("unitsDispatched", s.unitsDispatched);
  w.field("incidentsClosed", s.incidentsClosed);
  w.field("questionsAsked", s.questionsAsked);
  w.field("duplicatesLinked", s.duplicatesLinked);
  w.field("callbacks", s.callbacks);
  w.field("hospitalDiverts", s.hospitalDiverts);
  w.field("remoteHandled", s.remoteHandled);
  w.field("breaksTaken", s.breaksTaken);
  w.field("breaksDelayed", s.breaksDelayed);
  w.field("specialistDenied", s.specialistDenied);
  w.field("relocations", s.relocations);
  w.field("hospitalCallsAcked", s.hospitalCallsAcked);
  w.field("hospitalCallsMissed", s.hospitalCallsMissed);
  w.field("policeCalls", s.policeCalls);
  w.field("fireCalls", s.fireCalls);
  w.field("radioAcked", s.radioAcked);
  w.field("radioMissed", s.radioMissed);
  w.field("arrests", s.arrests);
  w.field("custodyBookings", s.custodyBookings);
  w.field("linkedIncidents", s.linkedIncidents);
  w.field("backupRequestsHandled", s.backupRequestsHandled);
  w.field("multiAgencyEvents", s.multiAgencyEvents);
  w.field("aiCallsHandled", s.aiCallsHandled);
  w.field("aiDispatches", s.aiDispatches);
  w.field("aiStaffMistakes", s.aiStaffMistakes);
  w.field("staffBreaks", s.staffBreaks);
  w.field("staffReassignments", s.staffReassignments);
  // Kept apart from the plain counters because it may have no value yet; statsFromJson likewise
  // sets it only when the record holds one.
  w.optionalField("redials", s.redials);
  w.endObject();
}

// The same three names that profileFromJson takes into members. It puts every other key into
// `extra`, so a profile it has read never clashes with this list.
const char* const PROFILE_FIELDS[] = {"name", "callsign", "rank"};

void writeProfile(RecordWriter& w, const std::optional<Profile>& profile) {
  // A missing profile is stored as null, which readProfile turns back into no profile.
  if (!profile) return w.null();
  if (extraShadowsField(profile->extra, PROFILE_FIELDS)) {
    Json record = {{"name", profile->name}, {"callsign", profile->callsign}, {"rank", profile->rank}};
    // The extra fields are assigned last and so win over the members: name "A" with an extra name
    // "B" is stored once, as "B".
    for (auto it = profile->extra.begin(); it != profile->extra.end(); ++it) record[it.key()] = it.value();
    return w.value(record);
  }
  w.beginObject();
  w.field("name", profile->name);
  w.field("callsign", profile->callsign);
  w.field("rank", profile->rank);
  writeExtra(w, profile->extra);
  w.endObject();
}

// Writes a list as an array in its own order, an empty one as an empty array. The record type is
// deduced from both the list and the writer, so a writer for another type does not compile.
template <typename Record>
void writeList(RecordWriter& w, const std::vector<Record>& list, void (*write)(RecordWriter&, const Record&)) {
  w.beginArray();
  for (const auto& record : list) write(w, record);
  w.endArray();
}

}  // namespace

// Builds the whole autosave record: schema version and time stamp first, then the shift under
// `state`. The state's fields follow the order of savedFields() in autosave.cpp, and
// mergeSavedState looks them up by name, so a field written here without a reader there is
// silently ignored on recovery.
std::string activeShiftText(World& world) {
  const GameState& s = world.state;
  // The reservation below grows with the shift: 1000 incidents, 50 units and 200 radio messages
  // ask for 4096 + 2048000 + 38400 + 51200 = 2141696 bytes.
  std::string out;
  // Roughly what a shift's record takes, so the text seldom grows twice.
  out.reserve(4096 + s.incidents.size() * 2048 + s.units.size() * 768 + s.radioMessages.size() * 256);
  RecordWriter w(out);
  w.beginObject();
  w.field("schemaVersion", APP_SCHEMA_VERSION);
  // inspectRecovery works out the autosave's age from this stamp. A record whose stamp cannot be
  // read, or is more than 720 minutes old, is not offered for recovery.
  w.field("savedAt", formatIsoTime(world.nowMs()));
  w.key("state");
  w.beginObject();
  w.field("mode", s.mode);
  w.field("saveSlot", s.saveSlot);
  w.key("profile");
  writeProfile(w, s.profile);
  w.field("difficulty", s.difficulty);
  w.field("demand", s.demand);
  w.field("shiftLength", s.shiftLength);
  w.field("chapter", s.chapter);
  w.key("scenario");
  w.nullable(s.scenario);
  // readSpeed accepts only a value listed in SPEEDS; any other fails the recovery of the whole
  // shift.
  w.field("speed", s.speed);
  w.field("simTime", s.simTime);
  w.field("shiftElapsed", s.shiftElapsed);
  w.key("incidents");
  writeList(w, s.incidents, writeIncident);
  w.key("units");
  writeList(w, s.units, writeUnit);
  w.key("hospitals");
  writeList(w, s.hospitals, writeHospital);
  // Written as the state holds it. The reader takes nothing but an array here, and any other kind
  // fails the recovery.
  w.field("neighbourCentres", s.neighbourCentres);
  w.key("selectedIncidentId");
  // The selection is saved and read back, but restoreActiveShift then clears it, so a recovered
  // shift starts with no call selected.
  w.nullable(s.selectedIncidentId);
  w.field("nextIncidentNumber", s.nextIncidentNumber);
  w.field("nextCallIn", s.nextCallIn);
  w.field("nextHospitalEvent", s.nextHospitalEvent);
  w.key("stats");
  // Null is not the same as leaving the key out: readStats clears the statistics on null, while a
  // missing key would keep those already in the state being merged into.
  if (s.stats) writeStats(w, *s.stats);
  else w.null();
  w.field("intelligentRouting", s.intelligentRouting);
  w.field("autoRoutingActivated", s.autoRoutingActivated);
  w.key("enabledServices");
  w.texts(s.enabledServices);
  w.key("systemAlerts");
  writeList(w, s.systemAlerts, writeSystemAlert);
  w.field("nextAlertId", s.nextAlertId);
  w.key("radioMessages");
  writeList(w, s.radioMessages, writeRadioMessage);
  w.field("nextRadioId", s.nextRadioId);
  w.key("custodySuites");
  writeList(w, s.custodySuites, writeCustodySuite);
  w.key("suspects");
  writeList(w, s.suspects, writeSuspect);
  w.field("nextMasterEvent", s.nextMasterEvent);
  w.key("commandEvents");
  writeList(w, s.commandEvents, writeCommandEvent);
  w.field("trainingMode", s.trainingMode);
  // Closes `state`; the next call closes the record around it. Shift fields belong above this
  // line, because recovery looks for them inside `state`.
  w.endObject();
  w.endObject();
  return out;
}

}  // namespace korvane
