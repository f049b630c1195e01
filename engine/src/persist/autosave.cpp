// The active-shift autosave and the recovery of an interrupted shift.
//
// The record carries only the shift's own fields: staff, world settings and
// counters, the major-incident record, creator triggers and the workstation
// identity start afresh. Units are saved without their routes; live routes
// return as new movements are assigned.
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "korvane/journal.h"
#include "korvane/persist.h"
#include "korvane/session.h"
#include "persist/stored_text.h"

namespace korvane {
namespace {

constexpr std::int64_t AUTOSAVE_SPACING_MS = 10000;
constexpr long long RECOVERY_MAX_AGE_MINUTES = 720;

// ------------------------------------------------- reading saved fields ---

bool wholeNumber(const Json& v, int& out) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  if (d != std::floor(d) || d < INT_MIN || d > INT_MAX) return false;
  out = static_cast<int>(d);
  return true;
}

bool number(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool optionalText(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool flag(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool list(const Json& v, Json& out) {
  if (!v.is_array()) return false;
  out = v;
  return true;
}

bool texts(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  std::vector<std::string> read;
  for (const auto& item : v) {
    if (!item.is_string()) return false;
    read.push_back(item.get<std::string>());
  }
  out = std::move(read);
  return true;
}

bool readIncidents(const Json& v, GameState& s, std::string& error) {
  if (!v.is_array()) return false;
  std::vector<Incident> read;
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::string why;
    auto incident = incidentFromJson(v[i], why);
    if (!incident) {
      error = "incident " + std::to_string(i) + ": " + why;
      return false;
    }
    read.push_back(std::move(*incident));
  }
  s.incidents = std::move(read);
  return true;
}

// A list of typed records, all or nothing: the first unreadable record fails
// the recovery with its position.
template <typename Record>
bool readRecords(const Json& v, std::vector<Record>& out, std::string& error, const char* what,
                 std::optional<Record> (*read)(const Json&, std::string&)) {
  if (!v.is_array()) return false;
  std::vector<Record> records;
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::string why;
    auto record = read(v[i], why);
    if (!record) {
      error = std::string(what) + " " + std::to_string(i) + ": " + why;
      return false;
    }
    records.push_back(std::move(*record));
  }
  out = std::move(records);
  return true;
}

bool readSystemAlerts(const Json& v, GameState& s, std::string& error) {
  return readRecords(v, s.systemAlerts, error, "system alert", systemAlertFromJson);
}

bool readRadioMessages(const Json& v, GameState& s, std::string& error) {
  return readRecords(v, s.radioMessages, error, "radio message", radioMessageFromJson);
}

// Units resume without a route: the unit cycle treats them as units whose
// movement was never planned, and new movements bring live routes back.
bool readUnits(const Json& v, GameState& s, std::string& error) {
  if (!v.is_array()) return false;
  std::vector<Unit> units;
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::string why;
    auto unit = unitFromJson(v[i], why);
    if (!unit) {
      error = "unit " + std::to_string(i) + ": " + why;
      return false;
    }
    unit->movement.route.reset();
    unit->movement.routeElapsed = 0;
    units.push_back(std::move(*unit));
  }
  s.units = std::move(units);
  return true;
}

bool readHospitals(const Json& v, GameState& s, std::string& error) {
  return readRecords(v, s.hospitals, error, "hospital", hospitalFromJson);
}

bool readProfile(const Json& v, GameState& s, std::string& error) {
  if (v.is_null()) {
    s.profile.reset();
    return true;
  }
  auto profile = profileFromJson(v, error);
  if (!profile) return false;
  s.profile = std::move(*profile);
  return true;
}

bool readStats(const Json& v, GameState& s, std::string& error) {
  if (v.is_null()) {
    s.stats.reset();
    return true;
  }
  auto stats = statsFromJson(v, error);
  if (!stats) return false;
  s.stats = *stats;
  return true;
}

bool readSpeed(const Json& v, GameState& s, std::string&) {
  int speed = 0;
  if (!wholeNumber(v, speed) || std::find(SPEEDS.begin(), SPEEDS.end(), speed) == SPEEDS.end()) return false;
  s.speed = speed;
  return true;
}

// The whole-number counters of the statistics record (redials apart, which
// is absent until the first redial).
const std::vector<std::pair<const char*, int Stats::*>>& statCounters() {
  static const std::vector<std::pair<const char*, int Stats::*>> counters{
      {"callsReceived", &Stats::callsReceived},
      {"callsAnswered", &Stats::callsAnswered},
      {"callsAbandoned", &Stats::callsAbandoned},
      {"cadUpdates", &Stats::cadUpdates},
      {"correctPriority", &Stats::correctPriority},
      {"incorrectPriority", &Stats::incorrectPriority},
      {"unitsDispatched", &Stats::unitsDispatched},
      {"incidentsClosed", &Stats::incidentsClosed},
      {"questionsAsked", &Stats::questionsAsked},
      {"duplicatesLinked", &Stats::duplicatesLinked},
      {"callbacks", &Stats::callbacks},
      {"hospitalDiverts", &Stats::hospitalDiverts},
      {"remoteHandled", &Stats::remoteHandled},
      {"breaksTaken", &Stats::breaksTaken},
      {"breaksDelayed", &Stats::breaksDelayed},
      {"specialistDenied", &Stats::specialistDenied},
      {"relocations", &Stats::relocations},
      {"hospitalCallsAcked", &Stats::hospitalCallsAcked},
      {"hospitalCallsMissed", &Stats::hospitalCallsMissed},
      {"policeCalls", &Stats::policeCalls},
      {"fireCalls", &Stats::fireCalls},
      {"radioAcked", &Stats::radioAcked},
      {"radioMissed", &Stats::radioMissed},
      {"arrests", &Stats::arrests},
      {"custodyBookings", &Stats::custodyBookings},
      {"linkedIncidents", &Stats::linkedIncidents},
      {"backupRequestsHandled", &Stats::backupRequestsHandled},
      {"multiAgencyEvents", &Stats::multiAgencyEvents},
      {"aiCallsHandled", &Stats::aiCallsHandled},
      {"aiDispatches", &Stats::aiDispatches},
      {"aiStaffMistakes", &Stats::aiStaffMistakes},
      {"staffBreaks", &Stats::staffBreaks},
      {"staffReassignments", &Stats::staffReassignments},
  };
  return counters;
}

using FieldReader = bool (*)(const Json& value, GameState& into, std::string& error);

struct SavedField {
  const char* name;
  FieldReader read;
};

// The saved fields in the record's order, each with its reader. A reader
// answers false for a value of the wrong kind, which fails the recovery.
const std::vector<SavedField>& savedFields() {
  static const std::vector<SavedField> fields{
      {"mode", [](const Json& v, GameState& s, std::string&) { return text(v, s.mode); }},
      {"saveSlot", [](const Json& v, GameState& s, std::string&) { return wholeNumber(v, s.saveSlot); }},
      {"profile", readProfile},
      {"difficulty", [](const Json& v, GameState& s, std::string&) { return text(v, s.difficulty); }},
      {"demand", [](const Json& v, GameState& s, std::string&) { return text(v, s.demand); }},
      {"shiftLength", [](const Json& v, GameState& s, std::string&) { return wholeNumber(v, s.shiftLength); }},
      {"chapter", [](const Json& v, GameState& s, std::string&) { return wholeNumber(v, s.chapter); }},
      {"scenario", [](const Json& v, GameState& s, std::string&) { return optionalText(v, s.scenario); }},
      {"speed", readSpeed},
      {"simTime", [](const Json& v, GameState& s, std::string&) { return number(v, s.simTime); }},
      {"shiftElapsed", [](const Json& v, GameState& s, std::string&) { return number(v, s.shiftElapsed); }},
      {"incidents", readIncidents},
      {"units", readUnits},
      {"hospitals", readHospitals},
      {"neighbourCentres", [](const Json& v, GameState& s, std::string&) { return list(v, s.neighbourCentres); }},
      {"selectedIncidentId",
       [](const Json& v, GameState& s, std::string&) { return optionalText(v, s.selectedIncidentId); }},
      {"nextIncidentNumber",
       [](const Json& v, GameState& s, std::string&) { return wholeNumber(v, s.nextIncidentNumber); }},
      {"nextCallIn", [](const Json& v, GameState& s, std::string&) { return number(v, s.nextCallIn); }},
      {"nextHospitalEvent", [](const Json& v, GameState& s, std::string&) { return number(v, s.nextHospitalEvent); }},
      {"stats", readStats},
      {"intelligentRouting", [](const Json& v, GameState& s, std::string&) { return flag(v, s.intelligentRouting); }},
      {"autoRoutingActivated",
       [](const Json& v, GameState& s, std::string&) { return flag(v, s.autoRoutingActivated); }},
      {"enabledServices", [](const Json& v, GameState& s, std::string&) { return texts(v, s.enabledServices); }},
      {"systemAlerts", readSystemAlerts},
      {"nextAlertId", [](const Json& v, GameState& s, std::string&) { return wholeNumber(v, s.nextAlertId); }},
      {"radioMessages", readRadioMessages},
      {"nextRadioId", [](const Json& v, GameState& s, std::string&) { return wholeNumber(v, s.nextRadioId); }},
      {"custodySuites", [](const Json& v, GameState& s, std::string& error) {
         return readRecords(v, s.custodySuites, error, "custody suite", custodySuiteFromJson);
       }},
      {"suspects", [](const Json& v, GameState& s, std::string& error) {
         return readRecords(v, s.suspects, error, "suspect", suspectFromJson);
       }},
      {"nextMasterEvent", [](const Json& v, GameState& s, std::string&) { return wholeNumber(v, s.nextMasterEvent); }},
      {"commandEvents", [](const Json& v, GameState& s, std::string& error) {
         return readRecords(v, s.commandEvents, error, "command event", commandEventFromJson);
       }},
      {"trainingMode", [](const Json& v, GameState& s, std::string&) { return flag(v, s.trainingMode); }},
  };
  return fields;
}

// Copies every field the saved state holds over `into`; a field the record
// leaves out keeps its current value.
bool mergeSavedState(const Json& saved, GameState& into, std::string& error) {
  for (const auto& field : savedFields()) {
    const Json* value = member(saved, field.name);
    if (!value) continue;
    if (!field.read(*value, into, error)) {
      if (error.empty()) error = std::string("'") + field.name + "' has a value of the wrong kind";
      return false;
    }
  }
  return true;
}

long long roundHalfUp(double x) { return static_cast<long long>(std::floor(x + 0.5)); }

void failRecovery(World& world) {
  clearActiveShiftSave(world);
  world.effect(EffectKind::Error, {{"text", "Recovery failed. The saved shift was discarded."}});
  repaintPanels(world, {Panel::RecoveryPrompt});
}

}  // namespace

// ------------------------------------------------------------- readers ---

std::optional<Profile> profileFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "the profile is not a record";
    return std::nullopt;
  }
  Profile profile;
  profile.extra = Json::object();
  for (auto it = record.begin(); it != record.end(); ++it) {
    const std::string& key = it.key();
    std::string* into = key == "name" ? &profile.name
                        : key == "callsign" ? &profile.callsign
                        : key == "rank" ? &profile.rank
                                        : nullptr;
    if (!into) {
      profile.extra[key] = it.value();
    } else if (it.value().is_string()) {
      *into = it.value().get<std::string>();
    } else if (!it.value().is_null()) {
      error = "the profile's " + key + " is not a text";
      return std::nullopt;
    }
  }
  return profile;
}

std::optional<Stats> statsFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "the statistics are not a record";
    return std::nullopt;
  }
  Stats stats;
  for (const auto& [name, field] : statCounters()) {
    const Json* value = member(record, name);
    if (value && !value->is_null() && !wholeNumber(*value, stats.*field)) {
      error = std::string("the statistic ") + name + " is not a whole number";
      return std::nullopt;
    }
  }
  if (const Json* redials = member(record, "redials"); redials && !redials->is_null()) {
    int count = 0;
    if (!wholeNumber(*redials, count)) {
      error = "the statistic redials is not a whole number";
      return std::nullopt;
    }
    stats.redials = count;
  }
  return stats;
}

// ------------------------------------------------------------ autosave ---

const std::vector<std::string>& autosaveFields() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& field : savedFields()) out.push_back(field.name);
    return out;
  }();
  return names;
}

Json serialiseActiveShift(World& world) {
  auto record = parseJson(activeShiftText(world));
  return record ? std::move(*record) : Json(nullptr);
}

bool autosaveActiveShift(World& world) {
  const std::string savedAt = formatIsoTime(world.nowMs());
  const std::string text = activeShiftText(world);
  bool written = world.store().set(ACTIVE_SHIFT_KEY, text);
  // The shift matters more than its journal: a store too full for the
  // autosave first gives up the saved journal's room.
  if (!written && world.journal && world.journal->saved.entries > 0) {
    clearShiftJournal(world);
    world.journal->saved.abandoned = true;
    written = world.store().set(ACTIVE_SHIFT_KEY, text);
  }
  // Otherwise a refused write (a full store) is ignored: the shift carries
  // on and the next autosave tries again.
  if (written && world.journal) {
    world.journal->saved.due = true;
    world.journal->saved.savedAt = savedAt;
  }
  return written;
}

void clearActiveShiftSave(World& world) {
  world.store().remove(ACTIVE_SHIFT_KEY);
  clearShiftJournal(world);
}

bool autosaveIfDue(World& world) {
  GameState& s = world.state;
  if (!s.running) return false;
  std::int64_t now = world.nowMs();
  if (now - s.lastAutosaveReal <= AUTOSAVE_SPACING_MS) return false;
  s.lastAutosaveReal = now;
  // A headless host that switched autosaves off keeps the spacing (the state
  // is the same either way) but writes nothing.
  if (!world.autosaveWrites) return false;
  return autosaveActiveShift(world);
}

// ------------------------------------------------------------ recovery ---

RecoveryPrompt inspectRecovery(World& world) {
  RecoveryPrompt prompt;
  auto stored = world.store().get(ACTIVE_SHIFT_KEY);
  if (!stored) return prompt;
  auto record = parseJson(*stored);
  if (!record || !record->is_object()) {
    prompt.outcome = RecoveryOutcome::Deleted;
    return prompt;
  }
  const Json* state = member(*record, "state");
  if (!state || state->is_null()) return prompt;
  // Without a state record or a time stamp there is no shift to offer and no
  // age to keep it by: both count as unreadable.
  auto savedAt = parseIsoTime(getString(*record, "savedAt"));
  if (!state->is_object() || !savedAt) {
    prompt.outcome = RecoveryOutcome::Deleted;
    return prompt;
  }
  long long age = roundHalfUp(static_cast<double>(world.nowMs() - *savedAt) / 60000.0);
  if (age > RECOVERY_MAX_AGE_MINUTES) {
    prompt.outcome = RecoveryOutcome::Deleted;
    prompt.ageMinutes = static_cast<int>(std::min<long long>(age, INT_MAX));
    return prompt;
  }
  age = std::max(0LL, age);
  std::string mode = getString(*state, "mode");
  if (mode.empty()) mode = "control";
  prompt.outcome = RecoveryOutcome::Prompt;
  prompt.ageMinutes = static_cast<int>(age);
  prompt.title = "RECOVER INTERRUPTED SHIFT?";
  prompt.text = "An active " + mode + " shift was autosaved " + std::to_string(age) + " minute" +
                (age == 1 ? "" : "s") + " ago at simulated time " + formatClock(getNumber(*state, "simTime")) + ".";
  return prompt;
}

RecoveryPrompt checkRecovery(World& world) {
  RecoveryPrompt prompt = inspectRecovery(world);
  if (prompt.outcome == RecoveryOutcome::Deleted) clearActiveShiftSave(world);
  return prompt;
}

Json recoveryPromptView(World& world) {
  // A running shift never shows the prompt; after recovery the autosave stays
  // stored until the shift ends.
  if (world.state.running) return {{"visible", false}};
  RecoveryPrompt prompt = inspectRecovery(world);
  if (prompt.outcome != RecoveryOutcome::Prompt) return {{"visible", false}};
  return {{"visible", true},
          {"id", "recoveryPrompt"},
          {"title", prompt.title},
          {"text", prompt.text},
          {"buttons",
           {{{"id", "discardRecoveryBtn"}, {"label", "DISCARD"}, {"op", "discardRecovery"}},
            {{"id", "recoverShiftBtn"}, {"label", "RECOVER SHIFT"}, {"op", "recoverActiveShift"}}}}};
}

bool discardRecovery(World& world) {
  bool had = world.store().get(ACTIVE_SHIFT_KEY).has_value();
  clearActiveShiftSave(world);
  repaintPanels(world, {Panel::RecoveryPrompt});
  return had;
}

std::optional<int> restoreActiveShift(World& world) {
  // 1. Nothing happens when the autosave is gone.
  auto stored = world.store().get(ACTIVE_SHIFT_KEY);
  if (!stored) return std::nullopt;
  auto record = parseJson(*stored);
  const Json* saved = record ? member(*record, "state") : nullptr;
  if (!saved || !saved->is_object()) {
    failRecovery(world);
    return std::nullopt;
  }
  // 2. Every saved field over the current state, all or nothing.
  GameState next = world.state;
  std::string error;
  if (!mergeSavedState(*saved, next, error)) {
    failRecovery(world);
    return std::nullopt;
  }
  const Json* savedSpeed = member(*saved, "speed");
  int speed = savedSpeed && !savedSpeed->is_null() ? next.speed : 1;
  next.running = true;
  // 3 (in part). The call area starts cleared, its placeholder shown: the
  // saved selection is let go, so no panel or control acts on a call the
  // player cannot see until one is picked from the queue again.
  next.selectedIncidentId.reset();
  world.state = std::move(next);
  // The journal saved with the autosave goes before this engine's own, so
  // the shift's journal runs from its start; without one it is incomplete.
  carrySavedJournal(world, getString(*record, "savedAt"));
  return speed;
}

}  // namespace korvane
