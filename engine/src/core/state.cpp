/*
 * Turns GameState into its JSON record and answers JSON pointer reads on it. A static table pairs
 * each field name with a function that writes the field and, for a few, one that tells whether it
 * is set. Writing the whole record walks that table; a pointer read looks up its first token
 * there, writes that field or a single record of it, and resolves the rest of the pointer inside.
 * A read that finds nothing this way is repeated on the full record. The constant lists of
 * services, speeds, difficulties and demands live here too.
 */
#include "korvane/core.h"

namespace korvane {

// The order matters: prepareCustom copies the chosen services in the order given here, and the
// custom label shows them in that order.
const std::vector<std::string> SERVICES{"AMBULANCE", "POLICE", "FIRE"};
const std::vector<int> SPEEDS{0, 1, 2, 4, 8};
// checkShiftChoice matches these words and the demands exactly, including case, and its refusal
// texts repeat them, so change both together.
const std::vector<std::string> DIFFICULTIES{"Assisted", "Standard", "Professional", "Custom"};
const std::vector<std::string> DEMANDS{"Quiet", "Normal", "Busy", "Extreme"};

Stats defaultStats() { return Stats{}; }

namespace {

// An unset value is written as null, so the field keeps its place in the record; fields with a
// present test are dropped instead when unset.
template <typename T>
Json optionalJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A list of typed records as the state record holds it.
template <typename Record>
Json listJson(const std::vector<Record>& records) {
  // Starts as an array so that an empty list is written as [] and not as null.
  Json out = Json::array();
  for (const auto& record : records) out.push_back(toJson(record));
  return out;
}

}  // namespace

Json toJson(const Stats& s) {
  Json j = {
      {"callsReceived", s.callsReceived}, {"callsAnswered", s.callsAnswered},
      {"callsAbandoned", s.callsAbandoned}, {"cadUpdates", s.cadUpdates},
      {"correctPriority", s.correctPriority}, {"incorrectPriority", s.incorrectPriority},
      {"unitsDispatched", s.unitsDispatched}, {"incidentsClosed", s.incidentsClosed},
      {"questionsAsked", s.questionsAsked}, {"duplicatesLinked", s.duplicatesLinked},
      {"callbacks", s.callbacks}, {"hospitalDiverts", s.hospitalDiverts},
      {"remoteHandled", s.remoteHandled}, {"breaksTaken", s.breaksTaken},
      {"breaksDelayed", s.breaksDelayed}, {"specialistDenied", s.specialistDenied},
      {"relocations", s.relocations}, {"hospitalCallsAcked", s.hospitalCallsAcked},
      {"hospitalCallsMissed", s.hospitalCallsMissed}, {"policeCalls", s.policeCalls},
      {"fireCalls", s.fireCalls}, {"radioAcked", s.radioAcked}, {"radioMissed", s.radioMissed},
      {"arrests", s.arrests}, {"custodyBookings", s.custodyBookings},
      {"linkedIncidents", s.linkedIncidents}, {"backupRequestsHandled", s.backupRequestsHandled},
      {"multiAgencyEvents", s.multiAgencyEvents}, {"aiCallsHandled", s.aiCallsHandled},
      {"aiDispatches", s.aiDispatches}, {"aiStaffMistakes", s.aiStaffMistakes},
      {"staffBreaks", s.staffBreaks}, {"staffReassignments", s.staffReassignments},
  };
  // Left out, not written as null, while unset, so a record without redials differs from one with
  // a count of 0.
  if (s.redials) j["redials"] = *s.redials;
  return j;
}

namespace {

// One field of the state record as JSON: its name, its value, and whether the
// record carries it at all (a few fields are left out when unset).
struct StateField {
  const char* name;
  Json (*write)(const GameState&);
  // Null means the field is written in every case. The writers of _log, hospitalAlerts and
  // majorIncident dereference an optional, so present has to be asked before write; toJson and
  // readState both do that.
  bool (*present)(const GameState&) = nullptr;
};

// The state record's fields in the record's own order.
const std::vector<StateField>& stateFields() {
  // Built once on first use; the pointers findStateField returns go into it and stay valid. A new
  // state member reaches the JSON, pointer reads and World::signature by being added here.
  static const std::vector<StateField> fields{
      {"mode", [](const GameState& s) -> Json { return s.mode; }},
      {"saveSlot", [](const GameState& s) -> Json { return s.saveSlot; }},
      {"profile", [](const GameState& s) -> Json {
         if (!s.profile) return nullptr;
         Json profile = {{"name", s.profile->name}, {"callsign", s.profile->callsign}, {"rank", s.profile->rank}};
         // Extra keys go in after the three fixed ones, so an extra key called name, callsign or
         // rank replaces the fixed value.
         for (auto it = s.profile->extra.begin(); it != s.profile->extra.end(); ++it) profile[it.key()] = it.value();
         return profile;
       }},
      {"difficulty", [](const GameState& s) -> Json { return s.difficulty; }},
      {"demand", [](const GameState& s) -> Json { return s.demand; }},
      {"shiftLength", [](const GameState& s) -> Json { return s.shiftLength; }},
      {"chapter", [](const GameState& s) -> Json { return s.chapter; }},
      {"scenario", [](const GameState& s) -> Json { return optionalJson(s.scenario); }},
      {"speed", [](const GameState& s) -> Json { return s.speed; }},
      {"simTime", [](const GameState& s) -> Json { return s.simTime; }},
      {"shiftElapsed", [](const GameState& s) -> Json { return s.shiftElapsed; }},
      {"running", [](const GameState& s) -> Json { return s.running; }},
      {"incidents", [](const GameState& s) { return listJson(s.incidents); }},
      {"units", [](const GameState& s) { return listJson(s.units); }},
      {"hospitals", [](const GameState& s) { return listJson(s.hospitals); }},
      {"neighbourCentres", [](const GameState& s) -> Json { return s.neighbourCentres; }},
      {"selectedIncidentId", [](const GameState& s) -> Json { return optionalJson(s.selectedIncidentId); }},
      {"nextIncidentNumber", [](const GameState& s) -> Json { return s.nextIncidentNumber; }},
      {"nextCallIn", [](const GameState& s) -> Json { return s.nextCallIn; }},
      {"nextHospitalEvent", [](const GameState& s) -> Json { return s.nextHospitalEvent; }},
      {"stats", [](const GameState& s) -> Json { return s.stats ? toJson(*s.stats) : Json(nullptr); }},
      {"intelligentRouting", [](const GameState& s) -> Json { return s.intelligentRouting; }},
      {"autoRoutingActivated", [](const GameState& s) -> Json { return s.autoRoutingActivated; }},
      {"_log", [](const GameState& s) -> Json { return *s.log; }, [](const GameState& s) { return s.log.has_value(); }},
      {"enabledServices", [](const GameState& s) -> Json { return s.enabledServices; }},
      {"systemAlerts", [](const GameState& s) { return listJson(s.systemAlerts); }},
      {"nextAlertId", [](const GameState& s) -> Json { return s.nextAlertId; }},
      {"selectedStandbyUnitId", [](const GameState& s) -> Json { return optionalJson(s.selectedStandbyUnitId); }},
      {"searchMarker", [](const GameState& s) -> Json { return s.searchMarker; }},
      {"mapFilters", [](const GameState& s) -> Json {
         const MapFilters& f = s.mapFilters;
         return {{"unit", f.unit},       {"incident", f.incident}, {"hospital", f.hospital}, {"station", f.station},
                 {"cover", f.cover},     {"police", f.police},     {"fire", f.fire},         {"suspect", f.suspect}};
       }},
      {"radioMessages", [](const GameState& s) { return listJson(s.radioMessages); }},
      {"nextRadioId", [](const GameState& s) -> Json { return s.nextRadioId; }},
      {"custodySuites", [](const GameState& s) { return listJson(s.custodySuites); }},
      {"suspects", [](const GameState& s) { return listJson(s.suspects); }},
      {"nextMasterEvent", [](const GameState& s) -> Json { return s.nextMasterEvent; }},
      {"radioChannel", [](const GameState& s) -> Json { return s.radioChannel; }},
      {"commandEvents", [](const GameState& s) { return listJson(s.commandEvents); }},
      {"trainingMode", [](const GameState& s) -> Json { return s.trainingMode; }},
      {"trainingStep", [](const GameState& s) -> Json { return s.trainingStep; }},
      {"workspace", [](const GameState& s) -> Json { return s.workspace; }},
      {"audioCues", [](const GameState& s) -> Json { return s.audioCues; }},
      {"showTips", [](const GameState& s) -> Json { return s.showTips; }},
      {"lastAutosaveReal", [](const GameState& s) -> Json { return s.lastAutosaveReal; }},
      {"workstationIdentity", [](const GameState& s) -> Json {
         const WorkstationIdentity& w = s.workstationIdentity;
         return {{"operatorName", w.operatorName}, {"callsign", w.callsign}, {"stationId", w.stationId},
                 {"deskName", w.deskName}};
       }},
      {"worldSettings", [](const GameState& s) -> Json {
         // Null while unset; prepareCustom fills the three values in both of its branches.
         if (!s.worldSettings) return nullptr;
         return {{"callerComplexity", s.worldSettings->callerComplexity},
                 {"evolutionIntensity", s.worldSettings->evolutionIntensity},
                 {"massCallerPressure", s.worldSettings->massCallerPressure}};
       }},
      {"worldEventSeq", [](const GameState& s) -> Json { return s.worldEventSeq; }},
      {"proceduralSeedCounter", [](const GameState& s) -> Json { return s.proceduralSeedCounter; }},
      {"controlStaff", [](const GameState& s) -> Json { return listJson(s.controlStaff); }},
      {"preShiftStaff", [](const GameState& s) -> Json { return listJson(s.preShiftStaff); }},
      {"staffAiTimer", [](const GameState& s) -> Json { return s.staffAiTimer; }},
      {"staffTickAccumulator", [](const GameState& s) -> Json { return s.staffTickAccumulator; }},
      {"nextSelfGeneratedPolice", [](const GameState& s) -> Json { return s.nextSelfGeneratedPolice; }},
      {"creatorProject", [](const GameState& s) -> Json { return s.creatorProject; }},
      {"creatorTriggerRuntime", [](const GameState& s) -> Json { return s.creatorTriggerRuntime; }},
      {"creatorCustomUnitsAdded", [](const GameState& s) -> Json { return s.creatorCustomUnitsAdded; }},
      {"sessionTemplate", [](const GameState& s) -> Json { return s.sessionTemplate; }},
      {"sessionSelectedStationId", [](const GameState& s) -> Json { return optionalJson(s.sessionSelectedStationId); }},
      {"multiplayerRole", [](const GameState& s) -> Json { return optionalJson(s.multiplayerRole); }},
      {"multiplayerStationId", [](const GameState& s) -> Json { return optionalJson(s.multiplayerStationId); }},
      {"multiplayerClientId", [](const GameState& s) -> Json { return optionalJson(s.multiplayerClientId); }},
      {"multiplayerSessionCode", [](const GameState& s) -> Json { return optionalJson(s.multiplayerSessionCode); }},
      {"multiplayerPlayers", [](const GameState& s) -> Json { return s.multiplayerPlayers; }},
      {"multiplayerLobbyDefinition", [](const GameState& s) -> Json { return s.multiplayerLobbyDefinition; }},
      {"multiplayerSnapshotRevision", [](const GameState& s) -> Json { return s.multiplayerSnapshotRevision; }},
      {"liveManagedStationId", [](const GameState& s) -> Json { return optionalJson(s.liveManagedStationId); }},
      {"multiplayerSnapshotSeq", [](const GameState& s) -> Json { return s.multiplayerSnapshotSeq; }},
      {"multiplayerLastSnapshotAt", [](const GameState& s) -> Json { return s.multiplayerLastSnapshotAt; }},
      {"multiplayerLastResyncRequest", [](const GameState& s) -> Json { return s.multiplayerLastResyncRequest; }},
      {"multiplayerAuthorityRevision", [](const GameState& s) -> Json { return s.multiplayerAuthorityRevision; }},
      {"dedicatedMode", [](const GameState& s) -> Json { return s.dedicatedMode; }},
      {"dedicatedIsHolder", [](const GameState& s) -> Json { return s.dedicatedIsHolder; }},
      {"dedicatedPlayerId", [](const GameState& s) -> Json { return optionalJson(s.dedicatedPlayerId); }},
      {"dedicatedAuthority", [](const GameState& s) -> Json { return s.dedicatedAuthority; }},
      {"hospitalAlerts", [](const GameState& s) -> Json { return *s.hospitalAlerts; }, [](const GameState& s) { return s.hospitalAlerts.has_value(); }},
      {"majorIncident", [](const GameState& s) -> Json { return *s.majorIncident; }, [](const GameState& s) { return s.majorIncident.has_value(); }},
  };
  return fields;
}

const StateField* findStateField(std::string_view name) {
  for (const auto& field : stateFields()) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

// The first token of a JSON pointer, unescaped, and where the rest begins;
// nullopt for a token with a bad escape.
std::optional<std::string> firstToken(std::string_view pointer, std::size_t& restAt) {
  // The search starts at 1 to step over the slash that opens the pointer. For "/units/3/callsign"
  // the token is "units" and restAt is 6, so the rest is "/3/callsign"; with no further slash
  // restAt is the pointer's length and the rest is empty.
  std::size_t end = pointer.find('/', 1);
  restAt = end == std::string_view::npos ? pointer.size() : end;
  std::string token;
  for (std::size_t i = 1; i < restAt; ++i) {
    if (pointer[i] != '~') {
      token += pointer[i];
      continue;
    }
    // A tilde must be followed by 0 or 1 inside the same token, so "a~" and "a~2" are refused; the
    // bound on restAt keeps the look-ahead from reading into the next token.
    if (i + 1 >= restAt || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) return std::nullopt;
    // Decoding in a single pass keeps "~01" as "~1"; replacing one escape throughout and then the
    // other could turn it into a slash.
    token += pointer[i + 1] == '0' ? '~' : '/';
    ++i;
  }
  return token;
}

// An array index as a JSON pointer writes it: digits, no leading zero.
std::optional<std::size_t> indexToken(std::string_view token) {
  // At most nine digits, so the largest index is 999999999 and the sum below can't overflow even a
  // 32-bit size. "0" passes and "07" does not.
  if (token.empty() || token.size() >= 10 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

// Resolves a pointer such as "/3/callsign" against one list. The token picks the record, that
// record alone is converted, and the remainder is resolved inside it. A bad index gives nullopt
// and leaves error untouched, which readState takes as a sign to use the full record.
template <typename Record>
std::optional<Json> recordAt(const std::vector<Record>& records, std::string_view rest, std::string& error) {
  std::size_t restAt = 0;
  auto token = firstToken(rest, restAt);
  auto index = token ? indexToken(*token) : std::nullopt;
  // An index equal to the size is past the end: a list of 3 takes 0 to 2.
  if (!index || *index >= records.size()) return std::nullopt;
  // The remainder passed on starts with a slash, or is empty when the pointer ends at the record
  // itself.
  return resolvePointer(toJson(records[*index]), rest.substr(restAt), error);
}

}  // namespace

// Builds the full record, which converts all incidents, units and other lists; readState avoids
// that cost where it can.
Json toJson(const GameState& s) {
  Json j = Json::object();
  for (const auto& field : stateFields()) {
    if (!field.present || field.present(s)) j[field.name] = field.write(s);
  }
  return j;
}

// Reads one value out of the state. The quick path handles pointers that start with a slash and
// name a known, present field; an empty pointer goes straight to the fallback. The caller's error
// is passed to the fallback alone, so a quick path that fails leaves no text in it.
std::optional<Json> readState(const GameState& state, std::string_view pointer, std::string& error) {
  std::optional<Json> value;
  if (!pointer.empty() && pointer.front() == '/') {
    std::size_t restAt = 0;
    auto token = firstToken(pointer, restAt);
    const StateField* field = token ? findStateField(*token) : nullptr;
    // A field that is unset and left out of the record has to look missing here too, so it is not
    // written and the fallback answers.
    if (field && (!field->present || field->present(state))) {
      // A bare "/units" has an empty rest and goes to the last branch below, which writes the
      // whole list, while "/units/3" converts unit 3 alone. A list without its own branch, such as
      // preShiftStaff, is still read, but all of it is converted first.
      std::string_view rest = pointer.substr(restAt);
      // Takes the quick path's errors, which are dropped because they concern a shortened pointer;
      // the fallback runs again with the whole one.
      std::string ignored;
      // The record lists: only the one record named is written out.
      if (!rest.empty() && *token == "incidents") value = recordAt(state.incidents, rest, ignored);
      else if (!rest.empty() && *token == "units") value = recordAt(state.units, rest, ignored);
      else if (!rest.empty() && *token == "hospitals") value = recordAt(state.hospitals, rest, ignored);
      else if (!rest.empty() && *token == "radioMessages") value = recordAt(state.radioMessages, rest, ignored);
      else if (!rest.empty() && *token == "systemAlerts") value = recordAt(state.systemAlerts, rest, ignored);
      else if (!rest.empty() && *token == "controlStaff") value = recordAt(state.controlStaff, rest, ignored);
      else if (!rest.empty() && *token == "custodySuites") value = recordAt(state.custodySuites, rest, ignored);
      else if (!rest.empty() && *token == "suspects") value = recordAt(state.suspects, rest, ignored);
      else if (!rest.empty() && *token == "commandEvents") value = recordAt(state.commandEvents, rest, ignored);
      else value = resolvePointer(field->write(state), rest, ignored);
    }
  }
  // Whatever the quick path does not find (a bad pointer, nothing there) is
  // answered from the whole record, so the refusal reads exactly as before.
  if (!value) value = resolvePointer(toJson(state), pointer, error);
  return value;
}

}  // namespace korvane
