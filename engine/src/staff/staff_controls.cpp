// The player's controls over the colleagues (break, role, workstation) and
// the career record kept between shifts.
#include <algorithm>

#include "korvane/staff.h"
#include "staff/staff_internal.h"

namespace korvane {
namespace {

// The shift's colleague while a shift runs, else the briefing's.
StaffMember* controlled(GameState& s, std::string_view id) {
  // Control changes reach one list alone: the running shift's copy, or the briefing's list from
  // which the next shift starts.
  if (s.running) return findStaff(s, id);
  for (auto& m : s.preShiftStaff) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const StaffMember* controlled(const GameState& s, std::string_view id) {
  // The cast only lets the lookup above be reused. Its argument type selects the other overload,
  // so this does not call itself, and the result is const again.
  return controlled(const_cast<GameState&>(s), id);
}

void counted(GameState& s, int Stats::*field) {
  // The field is a pointer to a member of Stats, so one helper serves different counters. Changes
  // made during the briefing are not counted.
  if (s.running && s.stats) ++((*s.stats).*field);
}

}  // namespace

// As in the other checks, nullopt means allowed and a string is the reason shown to the player.
// Nothing is changed here, so it can run before the operation is accepted.
std::optional<std::string> checkStaffBreak(const GameState& s, std::string_view id) {
  if (!s.running) return std::string("Breaks are released during a shift.");
  const StaffMember* m = findStaff(s, id);
  if (!m) return "Unknown colleague: " + std::string(id) + ".";
  if (!staffCanWork(*m)) return m->name + " is not working and cannot be released for a break.";
  return std::nullopt;
}

std::optional<std::string> checkStaffRole(const GameState& s, std::string_view id, std::string_view role) {
  const StaffMember* m = controlled(s, id);
  if (!m) return "Unknown colleague: " + std::string(id) + ".";
  static const std::vector<std::string> ROLES{"CALL_HANDLER", "DISPATCH", "SUPERVISOR", "OFFLINE"};
  if (std::find(ROLES.begin(), ROLES.end(), role) == ROLES.end()) {
    return "Unknown role: " + std::string(role) + ". Use CALL_HANDLER, DISPATCH, SUPERVISOR or OFFLINE.";
  }
  // The service decides, not experience or qualifications: a MULTI colleague alone can supervise.
  if (role == "SUPERVISOR" && m->service != "MULTI") return m->name + " cannot take the SUPERVISOR role.";
  if (role == "OFFLINE" && !s.running) return std::string("Colleagues are taken offline during a shift.");
  // A colleague on a break, or taken offline, can still be given a role; assignStaffRole uses this
  // to bring an offline one back.
  if (m->status == "ABSENT" || m->status == "LATE") {
    return m->name + " is " + (m->status == "ABSENT" ? "absent" : "not yet signed on") + ".";
  }
  return std::nullopt;
}

std::optional<std::string> checkStaffStation(const World& world, std::string_view id, std::string_view stationId) {
  const GameState& s = world.state;
  const StaffMember* m = controlled(s, id);
  if (!m) return "Unknown colleague: " + std::string(id) + ".";
  if (m->status == "ABSENT" || m->status == "LATE") {
    return m->name + " is " + (m->status == "ABSENT" ? "absent" : "not yet signed on") + ".";
  }
  for (const Json* station : stationOptionsForStaff(world, *m)) {
    if (getString(*station, "id") == stationId) return std::nullopt;
  }
  return std::string(stationId) + " is not a workstation for " + m->name + ".";
}

void sendStaffBreak(World& world, std::string_view id) {
  GameState& s = world.state;
  StaffMember* m = findStaff(s, id);
  if (!m || !staffCanWork(*m)) return;
  // Must be stored before the break begins, because updateControlStaff takes the role from here
  // when the time is up.
  m->roleBeforeBreak = m->role;
  m->status = "BREAK";
  m->breakRemaining = STAFF_BREAK_SECONDS;
  m->breakRequested = false;
  counted(s, &Stats::staffBreaks);
  world.addLog(upperText(m->name) + " RELEASED FOR BREAK");
  repaintStaff(world);
}

void assignStaffRole(World& world, std::string_view id, std::string_view role) {
  GameState& s = world.state;
  StaffMember* m = controlled(s, id);
  if (!m) return;
  // The role is written without a test, so checkStaffRole has to come first, as assignStaffRoleOp
  // does.
  m->role = std::string(role);
  // Going offline sets role and status together. Any other role turns OFFLINE back into AVAILABLE,
  // while a BREAK keeps its status and runs on.
  if (role == "OFFLINE") m->status = "OFFLINE";
  else if (m->status == "OFFLINE") m->status = "AVAILABLE";
  counted(s, &Stats::staffReassignments);
  if (s.running) ensureAiKernelStation(world, *m);
  repaintStaff(world);
}

void assignStaffStation(World& world, std::string_view id, std::string_view stationId) {
  GameState& s = world.state;
  StaffMember* m = controlled(s, id);
  if (!m) return;
  m->stationId = std::string(stationId);
  counted(s, &Stats::staffReassignments);
  // The new desk may be unknown to the kernel, which must have it before the colleague's next
  // command. Before a shift this waits for initControlRoomStaff.
  if (s.running) ensureAiKernelStation(world, *m);
  repaintStaff(world);
}

// --------------------------------------------------------------- history ---

Json loadStaffHistory(World& world) {
  std::optional<std::string> text = world.store().get(STAFF_HISTORY_KEY);
  if (!text) return Json::object();
  std::optional<Json> parsed = parseJson(*text);
  // Damaged storage reads as an empty record; the next shift end replaces it.
  if (!parsed || !parsed->is_object()) return Json::object();
  return *parsed;
}

// Adds this shift's figures to the stored totals, so it must run once per shift; a second call
// would count the same work again. Colleagues who are not in this shift keep their records
// untouched.
void saveStaffHistory(World& world) {
  const GameState& s = world.state;
  Json history = loadStaffHistory(world);
  for (const auto& m : s.controlStaff) {
    Json* found = nullptr;
    // Anything but an object under the id counts as no record, and a new one is started in its
    // place.
    if (history.contains(m.id) && history[m.id].is_object()) found = &history[m.id];
    Json record = found ? *found : Json::object();
    auto count = [&](const char* field, int add) {
      // A missing field counts as 0: 12 stored calls and 3 from this shift give 15. Fields not
      // named here survive, since the record starts as a copy of the old one.
      record[field] = static_cast<long long>(getNumber(record, field, 0)) + add;
    };
    count("shifts", 1);
    count("handledCalls", m.handledCalls);
    count("dispatches", m.dispatches);
    count("mistakes", m.mistakes);
    record["lastRole"] = m.role;
    record["lastStation"] = m.stationId;
    history[m.id] = std::move(record);
  }
  world.store().set(STAFF_HISTORY_KEY, history.dump());
}

}  // namespace korvane
