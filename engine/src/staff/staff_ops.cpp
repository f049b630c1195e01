// Operations of the control-room staff: the colleagues' own commands (run
// from their stations inside the main step) and the player's controls.
#include <cmath>

#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/session.h"
#include "korvane/staff.h"
#include "ops/registry.h"
#include "staff/staff_internal.h"

namespace korvane {
namespace {

// Pointers into the live lists, meant for the checking phase alone. The accepted commands copy the
// ids out and look both up again when they are applied.
struct ColleagueCommand {
  const StaffMember* member = nullptr;
  const Incident* incident = nullptr;
};

// The colleague and incident a colleague's command names, or the refusal.
std::optional<Prepared> readColleagueCommand(World& world, Args& args, ColleagueCommand& out) {
  // Comes before the arguments are read, so a call from outside the cycle learns nothing about
  // which ids exist.
  if (!colleagueCycleRunning()) return Prepared::refuse("Colleagues act only in their own decision cycle.");
  args.require("staffId");
  args.require("incidentId");
  std::string staffId, incidentId;
  args.string("staffId", staffId);
  args.string("incidentId", incidentId);
  // Argument errors gather in args and are tested once here, before either id is used for a
  // lookup.
  if (!args.error().empty()) return Prepared::refuse(args.error());
  out.member = findStaff(world.state, staffId);
  if (!out.member) return Prepared::refuse("Unknown colleague: " + staffId + ".");
  if (!staffCanWork(*out.member)) return Prepared::refuse(out.member->name + " is not working.");
  out.incident = findIncident(world.state, incidentId);
  if (!out.incident) return Prepared::refuse("Unknown incident: " + incidentId + ".");
  if (out.incident->closed) return Prepared::refuse(incidentId + " is already closed.");
  // Here nullopt means that both pointers in out are set. What the incident's state must be beyond
  // not closed is left to each command, since one needs a waiting call and the other a free unit.
  return std::nullopt;
}

// The kernel's check from the colleague's station; no kernel, no check.
std::optional<Prepared> refusedByKernel(World& world, const StaffMember& m, const Json& command) {
  Kernel* kernel = currentKernel(world);
  if (!kernel) return std::nullopt;
  // Asks without recording anything; the same command is handed over by submitToKernel once the
  // operation is applied.
  if (auto refusal = kernel->check(m.stationId, command)) return Prepared::refuseQuietly(*refusal);
  return std::nullopt;
}

void submitToKernel(World& world, const std::string& stationId, const Json& command) {
  if (Kernel* kernel = currentKernel(world)) kernel->submit(stationId, command);
}

// Checks first and changes nothing until the accepted function runs. That function answers,
// classifies and writes up the call in one go, so no half-handled call is seen between steps.
Prepared aiHandleCallOp(World& world, Args& args) {
  ColleagueCommand c;
  if (auto refused = readColleagueCommand(world, args, c)) return *refused;
  // Needed even when the kernel is there to check, because a session without one passes
  // refusedByKernel freely.
  if (c.incident->answered || c.incident->abandoned) return Prepared::refuseQuietly(c.incident->id + " is not waiting.");
  Json command = {{"type", "ANSWER_CALL"}, {"incidentId", c.incident->id}};
  if (auto refused = refusedByKernel(world, *c.member, command)) return *refused;
  // Holds ids and the command by value, because the function outlives this call and its locals.
  // The lookups inside rely on the checks above having found both.
  return Prepared::accept([staffId = c.member->id, incidentId = c.incident->id, command](World& w) {
    GameState& s = w.state;
    StaffMember& m = *findStaff(s, staffId);
    Incident& inc = *findIncident(s, incidentId);
    // 1. The kernel records the answer from the colleague's desk.
    submitToKernel(w, m.stationId, command);
    // 2.
    m.status = "BUSY";
    // Raised before the mistake draw, so this call's own load counts. Within the bounds, the extra
    // 0.28 lifts the chance by about 0.044. At 0.8 the sum would be 1.08 and is cut to 1.
    m.workload = std::min(1.0, m.workload + 0.28);
    m.decisions += 1;
    inc.answered = true;
    // Marks the incident as ready for a dispatcher: chooseAiDispatchIncident accepts it by this
    // mark or by its selected type.
    inc.handledByAI = m.id;
    inc.status = "AI CALL HANDLER • " + m.name;
    if (s.stats) ++s.stats->callsAnswered;
    // 3. The classification, with the chance of a mistake.
    WorldDraws draws = w.worldDraws();
    bool mistake = draws.chance(staffMistakeChance(m, "CALL_HANDLER"));
    if (mistake) {
      m.mistakes += 1;
      if (s.stats) ++s.stats->aiStaffMistakes;
      // Half the mistakes keep the right type. The priority is moved in either case, so an
      // expected High is recorded as Critical or Medium. The draws stay in this order for replays.
      inc.selectedType = draws.chance(0.5) ? inc.expectedType : std::string("Welfare / Unknown Medical");
      inc.selectedPriority = priorityAdjacentWrong(w, inc.expectedPriority);
    } else {
      inc.selectedType = inc.expectedType;
      inc.selectedPriority = inc.expectedPriority;
    }
    // 4. The CAD text.
    std::string cad = "AI HANDLER " + m.name + ": " + inc.opener;
    // The risk is optional and may also be present but empty; both cases leave the sentence out.
    if (inc.proceduralRisk && !inc.proceduralRisk->empty()) cad += " Reported risk: " + *inc.proceduralRisk + ".";
    // Trims the ends, which matters when the caller's opener closes the text and brings trailing
    // spaces or a line break.
    std::size_t begin = cad.find_first_not_of(" \t\r\n");
    std::size_t end = cad.find_last_not_of(" \t\r\n");
    inc.cad = begin == std::string::npos ? "" : cad.substr(begin, end - begin + 1);
    // 5. The conversation.
    inc.conversation.emplace_back("system", m.name + " answered this call at " + m.stationId + ".");
    inc.conversation.emplace_back("caller", inc.opener);
    inc.conversation.emplace_back("system", mistake ? "AI CAD completed with a potential classification error."
                                                    : "AI CAD completed and passed to dispatch.");
    // 6.
    m.handledCalls += 1;
    if (s.stats) ++s.stats->aiCallsHandled;
    // BUSY is set and cleared within the same function, so it does not hold the colleague back.
    // The cooldown and the raised workload do that.
    m.status = "AVAILABLE";
    // A draw of 0.5 gives 9 seconds before the colleague is considered again. The countdown is in
    // updateControlStaff.
    m.aiCooldown = 5 + 8 * draws.random();
    w.addLog(inc.id + " ANSWERED BY " + upperText(m.name) + " • " + m.stationId);
    // The staff panel is not in the list, because runStaffAiCycle repaints it once at the end of
    // the cycle.
    w.repaint({Panel::Queue, Panel::Call, Panel::Cad, Panel::Map});
    return Json{{"staffId", m.id}, {"incidentId", inc.id}, {"mistake", mistake}};
  });
}

// The unit has already been picked by aiDispatchIncident, and this operation only checks and
// applies the choice. The unit, the incident, the colleague and the counters are changed together.
Prepared aiDispatchIncidentOp(World& world, Args& args) {
  ColleagueCommand c;
  if (auto refused = readColleagueCommand(world, args, c)) return *refused;
  args.require("unitId");
  std::string unitId;
  // Says whether the colleague's mistake draw came up. It affects the counters and the log, not
  // which unit goes.
  bool nonOptimal = false;
  args.string("unitId", unitId);
  args.boolean("nonOptimal", nonOptimal);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  const Unit* unit = findUnit(world.state, unitId);
  if (!unit) return Prepared::refuse("Unknown unit: " + unitId + ".");
  Json command = {{"type", "DISPATCH_UNIT"}, {"incidentId", c.incident->id}, {"unitId", unitId}};
  if (auto refused = refusedByKernel(world, *c.member, command)) return *refused;
  // Without a kernel the unit must still be free and of the incident's service.
  if (unit->status != UnitStatus::Available || unit->service != c.incident->service) {
    return Prepared::refuseQuietly(unitId + " cannot be sent to " + c.incident->id + ".");
  }
  return Prepared::accept([staffId = c.member->id, incidentId = c.incident->id, unitId, nonOptimal,
                           command](World& w) {
    GameState& s = w.state;
    StaffMember& m = *findStaff(s, staffId);
    Incident& inc = *findIncident(s, incidentId);
    Unit& u = *findUnit(s, unitId);
    // 3. The kernel records the dispatch from the colleague's desk.
    submitToKernel(w, m.stationId, command);
    // 4.
    m.status = "BUSY";
    // A dispatch weighs less than a call, 0.22 against 0.28, and drains in about 63 seconds.
    m.workload = std::min(1.0, m.workload + 0.22);
    m.decisions += 1;
    // The draw was made by the caller and arrives as an argument. Drawing again here would count
    // mistakes that do not fit the unit chosen.
    if (nonOptimal) {
      m.mistakes += 1;
      if (s.stats) ++s.stats->aiStaffMistakes;
    }
    // 5. The unit mobilises on its fallback route; the live route follows.
    const RoutePoint from{u.lat, u.lon};
    const RoutePoint to{inc.lat, inc.lon};
    // The new status takes the unit out of availableUnitsForAi, so a later dispatcher in the same
    // cycle cannot send it elsewhere.
    u.status = UnitStatus::Mobilising;
    u.incidentId = inc.id;
    WorldDraws draws = w.worldDraws();
    // A draw of 0.5 gives 11.5 seconds before the unit moves off.
    u.mobiliseRemaining = 7 + 9 * draws.random();
    setUnitRoute(u.movement, fallbackTimedRoute(w, from.lat, from.lon, to.lat, to.lon, RouteMode::Response));
    // Also ends the search for this incident: chooseAiDispatchIncident skips one that has any
    // unit.
    inc.unitIds.push_back(u.id);
    inc.status = "UNIT ASSIGNED • AI " + m.name;
    if (s.stats) {
      ++s.stats->unitsDispatched;
      ++s.stats->aiDispatches;
    }
    m.dispatches += 1;
    // Asked for after the fallback route is set, so the unit has a route to follow while the live
    // one is pending.
    units::requestLiveRoute(w, unitId, from, to, RouteMode::Response, units::LiveRoute::Adopt);
    // 6.
    m.status = "AVAILABLE";
    m.aiCooldown = 5 + 9 * draws.random();
    w.addLog(unitId + " ASSIGNED TO " + incidentId + " BY " + upperText(m.name) +
             (nonOptimal ? " • NON-OPTIMAL UNIT" : ""));
    w.repaint({Panel::All});
    return Json{{"staffId", staffId}, {"incidentId", incidentId}, {"unitId", unitId}, {"nonOptimal", nonOptimal}};
  });
}

// Shared by the player's operations that name a colleague. It tests that the id was given, not
// that it exists; each operation's own check does that.
std::optional<Prepared> readStaffId(Args& args, std::string& id) {
  args.require("id");
  args.string("id", id);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  return std::nullopt;
}

// The player's operations share one pattern: read the arguments, ask the matching check function
// for a reason to refuse, and change the world only in the accepted function.
Prepared sendStaffBreakOp(World& world, Args& args) {
  std::string id;
  if (auto refused = readStaffId(args, id)) return *refused;
  if (auto error = checkStaffBreak(world.state, id)) return Prepared::refuse(*error);
  return Prepared::accept([id](World& w) {
    sendStaffBreak(w, id);
    // The check has established a running shift and a known colleague, so the lookup in the
    // shift's list succeeds. The answer carries the values after the change.
    const StaffMember* m = findStaff(w.state, id);
    return Json{{"id", id}, {"status", m->status}, {"breakRemaining", m->breakRemaining}};
  });
}

Prepared assignStaffRoleOp(World& world, Args& args) {
  std::string id, role;
  if (auto refused = readStaffId(args, id)) return *refused;
  // Read after the id, so a missing id is reported first.
  args.require("role");
  args.string("role", role);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // The one place where the role's name and the colleague's fitness for it are tested;
  // assignStaffRole writes what it is given.
  if (auto error = checkStaffRole(world.state, id, role)) return Prepared::refuse(*error);
  return Prepared::accept([id, role](World& w) {
    assignStaffRole(w, id, role);
    const StaffMember* m = findAnyStaff(w.state, id);
    return Json{{"id", id}, {"role", m->role}, {"status", m->status}};
  });
}

Prepared assignStaffStationOp(World& world, Args& args) {
  std::string id, stationId;
  if (auto refused = readStaffId(args, id)) return *refused;
  args.require("stationId");
  args.string("stationId", stationId);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // Takes the whole world, unlike the other checks, because the permitted desks come from the
  // catalogue.
  if (auto error = checkStaffStation(world, id, stationId)) return Prepared::refuse(*error);
  return Prepared::accept([id, stationId](World& w) {
    assignStaffStation(w, id, stationId);
    return Json{{"id", id}, {"stationId", findAnyStaff(w.state, id)->stationId}};
  });
}

// Opens a colleague's profile: the dialog's view model, kept open for redraws.
Prepared showStaffProfileOp(World& world, Args& args) {
  std::string id;
  if (auto refused = readStaffId(args, id)) return *refused;
  if (!findAnyStaff(world.state, id)) return Prepared::refuse("Unknown colleague: " + id + ".");
  return Prepared::accept([id](World& w) {
    // Remembered so that the staffProfile panel can build the same profile again on each redraw,
    // with figures that have moved on.
    w.staffProfileId = id;
    return staffProfileView(w, id);
  });
}

Prepared closeStaffProfileOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    // An empty id stands for no open profile. Closing twice does no harm.
    w.staffProfileId.clear();
    return Json(nullptr);
  });
}

// The briefing's staffing: this shift's colleagues, drawn anew each time a
// briefing opens.
Prepared preparePreShiftOp(World& world, Args&) {
  // Refused during a shift, as the draws would take numbers from the random source the running
  // shift depends on.
  if (world.state.running) return Prepared::refuse("A shift is running.");
  return Prepared::accept([](World& w) {
    buildPreShiftStaff(w);
    return staffingPreviewView(w);
  });
}

}  // namespace

// The names are the ones callers use: aiHandleCall and aiDispatchIncident must match the strings
// passed to runColleagueOperation in the staff cycle.
const std::vector<OperationEntry>& staffOperations() {
  static const std::vector<OperationEntry> entries{
      {"aiHandleCall", aiHandleCallOp},
      {"aiDispatchIncident", aiDispatchIncidentOp},
      {"sendStaffBreak", sendStaffBreakOp},
      {"assignStaffRole", assignStaffRoleOp},
      {"assignStaffStation", assignStaffStationOp},
      {"showStaffProfile", showStaffProfileOp, false},
      {"closeStaffProfileModal", closeStaffProfileOp, false},
      {"preparePreShift", preparePreShiftOp},
  };
  return entries;
}

// A panel function receives the world alone, so the profile panel is wrapped to pass on the id
// that showStaffProfileOp stored.
const std::vector<PanelEntry>& staffPanels() {
  static const std::vector<PanelEntry> entries{
      {"staff", staffPanelView},
      {"staffingPreview", staffingPreviewView},
      {"staffProfile", [](World& w) { return staffProfileView(w, w.staffProfileId); }},
  };
  return entries;
}

}  // namespace korvane
