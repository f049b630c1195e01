// View models of the CONTROL ROOM STAFF panel, the briefing's staffing
// preview and a colleague's profile dialog.
#include <cmath>
#include <utility>

#include "json/object_builder.h"
#include "korvane/staff.h"
#include "staff/staff_internal.h"

namespace korvane {
namespace {

// Builds the JSON view models for three staff screens from the staff records held in the world
// state. The live panel walks controlStaff, the preview walks preShiftStaff, and the profile looks
// one person up by id and joins their stored career record to the current shift's figures. Both
// list views send each member through the same role and station option builders, with flags for
// the small differences between them. Fractions become whole percents here, rounded half up, so
// 0.125 is shown as 13.
int percent(double value) { return static_cast<int>(std::floor(100 * value + 0.5)); }

Json choice(std::string value, std::string label) {
  return jsonObject("value", std::move(value), "label", std::move(label));
}

// A role as the player reads it: the first underscore as a space.
std::string roleLabel(std::string_view role) {
  std::string out(role);
  std::size_t at = out.find('_');
  if (at != std::string::npos) out[at] = ' ';
  return out;
}

// The value stays the raw role while the label is the readable form, so CALL_HANDLER is sent back
// unchanged but read as CALL HANDLER. The live panel asks for OFFLINE and the pre-shift preview
// does not. SUPERVISOR is offered to members whose service is MULTI.
Json roleChoices(const StaffMember& m, bool withOffline) {
  Json out = Json::array();
  for (const char* role : {"CALL_HANDLER", "DISPATCH"}) out.push_back(choice(role, roleLabel(role)));
  if (withOffline) out.push_back(choice("OFFLINE", "OFFLINE"));
  if (m.service == "MULTI") out.push_back(choice("SUPERVISOR", "SUPERVISOR"));
  return out;
}

// Labels are station names for the preview (byName true) and bare ids for the live panel; the
// value is the id in both cases.
Json stationChoices(const World& world, const StaffMember& m, bool byName) {
  Json out = Json::array();
  bool current = false;
  for (const Json* station : stationOptionsForStaff(world, m)) {
    std::string id = getString(*station, "id");
    current = current || id == m.stationId;
    std::string label = byName ? getString(*station, "name") : id;
    // Both the comparison with the current station and the label need the id, so it is moved from
    // last.
    out.push_back(choice(std::move(id), std::move(label)));
  }
  // A desk outside the usual list (set elsewhere) is still shown as chosen.
  if (!current && !m.stationId.empty()) out.push_back(choice(m.stationId, m.stationId));
  return out;
}

// Rounds up, so a wait with 0.2 seconds to go still reads 1s and 0s appears once nothing is left.
std::string secondsLeft(double seconds) { return std::to_string(static_cast<long long>(std::ceil(seconds))) + "s"; }

// LATE and BREAK carry a countdown, so a break with 41.2 seconds left reads "BREAK • 42s". Other
// statuses are shown as stored.
std::string statusText(const StaffMember& m) {
  if (m.status == "LATE") return m.status + " • " + secondsLeft(m.lateUntil);
  if (m.status == "BREAK") return m.status + " • " + secondsLeft(m.breakRemaining);
  return m.status;
}

std::string errorsText(int mistakes) {
  if (mistakes == 0) return "No errors";
  return std::to_string(mistakes) + (mistakes == 1 ? " error" : " errors");
}

}  // namespace

Json staffPanelView(World& world) {
  const GameState& s = world.state;
  StaffPressure pressure = currentStaffPressure(s);
  Json rows = Json::array();
  for (const auto& m : s.controlStaff) {
    const bool absent = m.status == "ABSENT", late = m.status == "LATE", onBreak = m.status == "BREAK";
    // Skill is measured for the role held now, so the same person's bar can move when the role
    // changes. The value is worked out once and used for both the bar and the row's own field.
    const int skill = percent(staffEffectiveSkill(m, m.role));
    Json bars = Json::array();
    bars.push_back(jsonObject("label", "FATIGUE", "percent", percent(m.fatigue)));
    bars.push_back(jsonObject("label", "WORKLOAD", "percent", percent(m.workload)));
    bars.push_back(jsonObject("label", "SKILL", "percent", skill));
    // The two selectors lock differently: a colleague on a break cannot change role but can still
    // be given another station, while an absent or late one can change neither. A break is offered
    // to someone able to work who has not yet taken one.
    rows.push_back(
        jsonObject("id", m.id, "name", m.name, "role", m.role, "status", m.status, "statusText", statusText(m),
                   "fatigue", percent(m.fatigue), "workload", percent(m.workload), "skill", skill, "absent", absent,
                   "onBreak", onBreak, "bars", std::move(bars), "meta",
                   m.service + " • " + std::to_string(m.experienceYears) + " yrs • " + errorsText(m.mistakes), "roles",
                   roleChoices(m, true), "roleEnabled", !absent && !late && !onBreak, "stationId", m.stationId,
                   "stations", stationChoices(world, m, false), "stationEnabled", !absent && !late, "canBreak",
                   staffCanWork(m) && !m.breakTaken, "breakRequested", m.breakRequested));
  }
  // The pressure ratio is passed on unrounded, unlike the percents in the rows. With no staff the
  // panel is marked not visible, and the explanatory text is filled in as well.
  return jsonObject("title", "CONTROL ROOM STAFF", "pressure", pressure.level, "pressureRatio", pressure.ratio,
                    "visible", !s.controlStaff.empty(), "rows", std::move(rows), "empty",
                    s.controlStaff.empty() ? "No control-room colleagues on this shift." : "", "profileLabel",
                    "PROFILE", "breakLabel", "BREAK");
}

Json staffingPreviewView(World& world) {
  const GameState& s = world.state;
  Json rows = Json::array();
  for (const auto& m : s.preShiftStaff) {
    // One flag opens both selectors here, since a break plays no part in this test.
    const bool open = m.status != "ABSENT" && m.status != "LATE";
    rows.push_back({{"id", m.id},
                    {"name", m.name},
                    {"line", m.service + " • " + std::to_string(m.experienceYears) + " yrs • " + m.status},
                    {"status", m.status},
                    {"role", m.role},
                    {"roles", roleChoices(m, false)},
                    {"roleEnabled", open},
                    {"stationId", m.stationId},
                    {"stations", stationChoices(world, m, true)},
                    {"stationEnabled", open}});
  }
  return {{"rows", rows}, {"profileLabel", "PROFILE"}};
}

Json staffProfileView(World& world, std::string_view id) {
  // An empty id skips the lookup and takes the same path as an unknown one: the answer holds
  // nothing but visible set to false.
  const StaffMember* m = id.empty() ? nullptr : findAnyStaff(world.state, id);
  if (!m) return {{"visible", false}};
  Json history = loadStaffHistory(world);
  // The record pointer refers into history, so history has to stay alive and unchanged until the
  // last career() call below.
  const Json* record = member(history, m->id);
  auto career = [&](const char* field) {
    // A colleague with no record, or a record lacking the field, gets 0 rather than an error.
    // Fractions are cut off before printing.
    double n = record && record->is_object() ? getNumber(*record, field, 0) : 0;
    return std::to_string(static_cast<long long>(n));
  };
  Json skills = Json::array();
  // The temporary vector lives until the loop ends, so binding references to its pairs is valid.
  // These are the four raw skills, not the role-dependent figure of the live panel.
  for (const auto& [label, value] : std::vector<std::pair<const char*, double>>{{"Call handling", m->callHandling},
                                                                               {"Dispatch", m->dispatch},
                                                                               {"Decision speed", m->decisionSpeed},
                                                                               {"Confidence", m->confidence}}) {
    skills.push_back({{"label", label}, {"percent", percent(value)}});
  }
  return {
      {"visible", true},
      {"id", m->id},
      {"name", m->name},
      {"lines",
       {"Age " + std::to_string(m->age) + " • " + m->service,
        std::to_string(m->experienceYears) + " years control-room experience", "Current role: " + roleLabel(m->role),
        "Station: " + m->stationId, "Status: " + m->status}},
      {"performanceTitle", "SHIFT PERFORMANCE"},
      {"performance",
       {"Calls handled: " + std::to_string(m->handledCalls), "Dispatches: " + std::to_string(m->dispatches),
        "Mistakes recorded: " + std::to_string(m->mistakes), "Fatigue: " + std::to_string(percent(m->fatigue)) + "%",
        "Workload: " + std::to_string(percent(m->workload)) + "%"}},
      {"skillsTitle", "SKILLS"},
      {"skills", skills},
      {"careerTitle", "CAREER RECORD"},
      {"career",
       {"Recorded shifts: " + career("shifts"), "Career calls: " + career("handledCalls"),
        "Career dispatches: " + career("dispatches"), "Career mistakes: " + career("mistakes")}},
      {"qualificationsTitle", "QUALIFICATIONS"},
      {"qualifications", m->qualifications}};
}

}  // namespace korvane
