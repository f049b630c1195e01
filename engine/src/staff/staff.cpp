// The colleagues' roster, their figures, the staff tick and the decision
// cycle. Every draw here comes from the world random source, so a shift's
// colleagues behave the same natively, in WebAssembly and in a replay.
#include "korvane/staff.h"

#include <algorithm>
#include <cmath>

#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/dispatch.h"
#include "korvane/services.h"
#include "korvane/session.h"
#include "staff/staff_internal.h"

namespace korvane {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A null pointer or a value that is not an array gives an empty list, and items that are not
// strings are dropped, so one bad entry does not cost the rest.
std::vector<std::string> stringList(const Json* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

double clampTo(double value, double low, double high) { return std::min(high, std::max(low, value)); }

// Whether a colleague of this service works incidents of that one.
bool servesService(const StaffMember& member, std::string_view service) {
  // MULTI counts on the colleague's side alone. An incident whose service is MULTI is not matched
  // by a single-service colleague, unlike the desks in stationOptionsForStaff, where a MULTI desk
  // is open to anyone.
  return member.service == "MULTI" || member.service == service;
}

// An unknown or empty priority ranks 0, below Low, so such an incident can still be chosen when
// nothing better is open.
int priorityRank(std::string_view priority) {
  if (priority == "Critical") return 4;
  if (priority == "High") return 3;
  if (priority == "Medium") return 2;
  if (priority == "Low") return 1;
  return 0;
}

// Shared by the pressure figure and by chooseAiCall, so both count the same calls as waiting.
bool waiting(const Incident& incident) { return !incident.closed && !incident.answered && !incident.abandoned; }

}  // namespace

// Changes the letters a to z alone. Other bytes, such as those of an accented letter in UTF-8,
// pass through as they are.
std::string upperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void repaintStaff(World& world) { world.repaint({Panel::Staff}); }

Json toJson(const StaffMember& m) {
  Json j = {{"id", m.id},
            {"name", m.name},
            {"age", m.age},
            {"service", m.service},
            {"defaultRole", m.defaultRole},
            {"defaultStation", m.defaultStation},
            {"experienceYears", m.experienceYears},
            {"callHandling", m.callHandling},
            {"dispatch", m.dispatch},
            {"decisionSpeed", m.decisionSpeed},
            {"confidence", m.confidence},
            {"attendanceReliability", m.attendanceReliability},
            {"fatigueRecovery", m.fatigueRecovery},
            {"qualifications", m.qualifications},
            {"role", m.role},
            {"stationId", m.stationId},
            {"status", m.status},
            {"fatigue", m.fatigue},
            {"workload", m.workload},
            {"breakRemaining", m.breakRemaining},
            {"breakTaken", m.breakTaken},
            {"breakRequested", m.breakRequested}};
  // The key is missing until the colleague has been sent on a break. The return from the break
  // leaves the old value in place, so its presence does not mean that a break is running.
  if (m.roleBeforeBreak) j["roleBeforeBreak"] = *m.roleBeforeBreak;
  j["lateUntil"] = m.lateUntil;
  j["handledCalls"] = m.handledCalls;
  j["dispatches"] = m.dispatches;
  j["mistakes"] = m.mistakes;
  j["decisions"] = m.decisions;
  j["aiCooldown"] = m.aiCooldown;
  return j;
}

// ---------------------------------------------------------------- roster ---

std::vector<const Json*> staffProfilesForSession(const World& world) {
  // The result points at the profiles inside the dataset and keeps the dataset's order.
  // initControlRoomStaff compares by position and depends on that order.
  std::vector<const Json*> out;
  const Json* staff = member(world.catalogue().dataset("controlRoomStaff"), "staff");
  if (!staff || !staff->is_array()) return out;
  std::vector<std::string> services = qkNormaliseServices(world.state);
  for (const auto& profile : *staff) {
    if (!profile.is_object()) continue;
    std::string service = getString(profile, "service");
    if (service == "MULTI" || contains(services, service)) out.push_back(&profile);
  }
  return out;
}

// Missing numbers read as 0. The role and desk start at the profile's defaults, and whether the
// colleague turns up at all is decided later, in buildPreShiftStaff.
StaffMember makeStaffState(World& world, const Json& profile) {
  StaffMember m;
  m.id = getString(profile, "id");
  m.name = getString(profile, "name");
  m.age = static_cast<int>(getNumber(profile, "age", 0));
  m.service = getString(profile, "service");
  m.defaultRole = getString(profile, "defaultRole");
  m.defaultStation = getString(profile, "defaultStation");
  m.experienceYears = static_cast<int>(getNumber(profile, "experienceYears", 0));
  m.callHandling = getNumber(profile, "callHandling", 0);
  m.dispatch = getNumber(profile, "dispatch", 0);
  m.decisionSpeed = getNumber(profile, "decisionSpeed", 0);
  m.confidence = getNumber(profile, "confidence", 0);
  m.attendanceReliability = getNumber(profile, "attendanceReliability", 0);
  m.fatigueRecovery = getNumber(profile, "fatigueRecovery", 0);
  m.qualifications = stringList(member(profile, "qualifications"));
  m.role = m.defaultRole;
  m.stationId = m.defaultStation;
  m.status = "AVAILABLE";
  WorldDraws draws = world.worldDraws();
  // Fatigue is drawn before the cooldown, and a replay needs that order. A draw of 0.5 gives a
  // fatigue of 0.105, and one of 0.5 for the cooldown gives 5.5 seconds, so the colleagues do not
  // all become ready at the same moment.
  m.fatigue = 0.08 + 0.05 * draws.random();
  m.aiCooldown = 2 + 7 * draws.random();
  return m;
}

// Replaces the whole list, drawing for each colleague in dataset order. Absence and lateness are
// drawn in story mode alone, and not for supervisors; elsewhere everyone starts AVAILABLE.
void buildPreShiftStaff(World& world) {
  GameState& s = world.state;
  s.preShiftStaff.clear();
  const bool story = s.mode == "story";
  for (const Json* profile : staffProfilesForSession(world)) {
    StaffMember m = makeStaffState(world, *profile);
    if (story && m.role != "SUPERVISOR") {
      WorldDraws draws = world.worldDraws();
      double unreliability = 1 - m.attendanceReliability;
      // A reliability of 0.9 leaves 0.1, so absence has a chance of 0.022 and lateness, drawn only
      // if the colleague is not absent, 0.028. The lower bounds keep a small chance for a fully
      // reliable colleague.
      if (draws.chance(std::max(0.002, unreliability * 0.22))) {
        m.status = "ABSENT";
      } else if (draws.chance(std::max(0.005, unreliability * 0.28))) {
        m.status = "LATE";
        // Seconds still to wait, not a clock time: a draw of 0.5 gives 120 + 90 = 210, which
        // updateControlStaff counts down.
        m.lateUntil = 120 + std::round(180 * draws.random());
      }
    }
    s.preShiftStaff.push_back(std::move(m));
  }
}

std::vector<const Json*> stationOptionsForStaff(const World& world, const StaffMember& m) {
  std::vector<const Json*> out;
  const Json* stations = member(world.catalogue().dataset("controlRoomStaff"), "stations");
  if (!stations || !stations->is_array()) return out;
  for (const auto& station : *stations) {
    if (!station.is_object()) continue;
    std::string service = getString(station, "service");
    // A MULTI colleague may sit at any desk, and a MULTI desk takes any colleague; otherwise the
    // services must be equal.
    if (m.service == "MULTI" || service == m.service || service == "MULTI") out.push_back(&station);
  }
  return out;
}

// Can be called again at no cost: a desk the kernel already knows is left as it stands. The
// callers rely on this and call it before each command, because the kernel's check is made from
// the colleague's desk id.
void ensureAiKernelStation(World& world, const StaffMember& m) {
  Kernel* kernel = currentKernel(world);
  if (!kernel || m.status == "ABSENT" || kernel->station(m.stationId)) return;
  // A MULTI colleague's desk covers the services of the session, any other desk just the
  // colleague's own.
  std::vector<std::string> services =
      m.service == "MULTI" ? qkNormaliseServices(world.state) : std::vector<std::string>{m.service};
  KernelStation station = localStation(services);
  station.id = m.stationId;
  station.name = m.name + " — " + m.role;
  station.roles = {m.role};
  station.fromDefinition = true;
  station.playerId = "AI:" + m.id;
  kernel->addStation(station);
}

void initControlRoomStaff(World& world) {
  GameState& s = world.state;
  // A shift reached without a briefing (training, a replayed script) finds
  // no list, or one drawn for other services: it is drawn now.
  std::vector<const Json*> profiles = staffProfilesForSession(world);
  // The sizes are compared first, so the loop can index both lists with the same i. One differing
  // id ends it, and a changed order counts as a mismatch too.
  bool matches = profiles.size() == s.preShiftStaff.size();
  for (std::size_t i = 0; matches && i < profiles.size(); ++i) {
    matches = getString(*profiles[i], "id") == s.preShiftStaff[i].id;
  }
  if (s.preShiftStaff.empty() || !matches) buildPreShiftStaff(world);
  // A copy: fatigue, workload and counts gathered during the shift do not flow back into the
  // briefing's list.
  s.controlStaff = s.preShiftStaff;
  s.staffAiTimer = 2;
  // Starts the tick at the present shift time, so the first step is not charged with time that
  // passed before the colleagues were set up.
  s.staffTickAccumulator = s.shiftElapsed;
  for (const auto& m : s.controlStaff) ensureAiKernelStation(world, m);
  repaintStaff(world);
}

// The pointer leads into controlStaff and dies when that list is replaced, as initControlRoomStaff
// does. Code that runs later should keep the id and look it up again.
StaffMember* findStaff(GameState& state, std::string_view id) {
  for (auto& m : state.controlStaff) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const StaffMember* findStaff(const GameState& state, std::string_view id) {
  for (const auto& m : state.controlStaff) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// The shift's list is searched first, so when both lists hold the id, the figures of the shift win
// over those of the briefing.
const StaffMember* findAnyStaff(const GameState& state, std::string_view id) {
  if (const StaffMember* m = findStaff(state, id)) return m;
  for (const auto& m : state.preShiftStaff) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// ----------------------------------------------------------- the figures ---

double staffEffectiveSkill(const StaffMember& m, std::string_view role) {
  // Roles other than CALL_HANDLER and DISPATCH have no figure of their own and use the better of
  // the two.
  double base = role == "CALL_HANDLER" ? m.callHandling : role == "DISPATCH" ? m.dispatch
                                                                             : std::max(m.callHandling, m.dispatch);
  // A base of 0.8 with fatigue and workload both at 0.5 gives 0.8 - 0.12 - 0.09 = 0.59. The bounds
  // keep a worn-out colleague above zero and a rested one below certainty.
  return clampTo(base - 0.24 * m.fatigue - 0.18 * m.workload, 0.05, 0.99);
}

double staffMistakeChance(const StaffMember& m, std::string_view role) {
  double skill = staffEffectiveSkill(m, role);
  // Fatigue and workload count twice, through the skill and directly. A skill of 0.59 with both at
  // 0.5 gives 0.1722 + 0.04 + 0.04, about 0.25. The result stays between 0.01 and 0.48.
  return clampTo((1 - skill) * 0.42 + 0.08 * m.fatigue + 0.08 * m.workload, 0.01, 0.48);
}

// The common test for being on duty: ABSENT, LATE, BREAK and OFFLINE all fail it, which keeps
// those colleagues out of the pressure figure, the decision cycle and the commands.
bool staffCanWork(const StaffMember& m) { return m.status == "AVAILABLE" || m.status == "BUSY"; }

std::vector<const StaffMember*> staffForRole(const GameState& state, std::string_view role, std::string_view service) {
  std::vector<const StaffMember*> out;
  for (const auto& m : state.controlStaff) {
    if (!staffCanWork(m) || m.role != role) continue;
    // An empty service means no filter, which is how currentStaffPressure counts a role across the
    // whole room.
    if (!service.empty() && !servesService(m, service)) continue;
    out.push_back(&m);
  }
  return out;
}

StaffPressure currentStaffPressure(const GameState& state) {
  int waitingCalls = 0;
  for (const auto& incident : state.incidents) waitingCalls += waiting(incident) ? 1 : 0;
  double handlers = static_cast<double>(staffForRole(state, "CALL_HANDLER").size());
  double dispatchers = static_cast<double>(staffForRole(state, "DISPATCH").size());
  double fatigue = 0;
  int working = 0;
  for (const auto& m : state.controlStaff) {
    if (!staffCanWork(m)) continue;
    fatigue += m.fatigue;
    ++working;
  }
  // With nobody working the average is taken as 1, which avoids a division by zero and adds the
  // full 0.6 to the ratio.
  double averageFatigue = working ? fatigue / working : 1;
  // A call handler counts for two and a dispatcher for one. The lower bound of 1 keeps the
  // division below valid in an empty room.
  double capacity = std::max(1.0, 2 * handlers + dispatchers);
  StaffPressure p;
  // Six waiting calls with two handlers and one dispatcher give 6 / 5 = 1.2; an average fatigue of
  // 0.3 adds 0.18, and 1.38 reads as HIGH.
  p.ratio = waitingCalls / capacity + 0.6 * averageFatigue;
  p.level = p.ratio >= 2.2 ? "CRITICAL" : p.ratio >= 1.35 ? "HIGH" : p.ratio >= 0.7 ? "MODERATE" : "LOW";
  return p;
}

std::string priorityAdjacentWrong(World& world, std::string_view priority) {
  static const std::vector<std::string> SCALE{"Critical", "High", "Medium", "Low"};
  auto at = std::find(SCALE.begin(), SCALE.end(), priority);
  // A priority outside the scale becomes Critical without using a draw.
  if (at == SCALE.end()) return "Critical";
  std::vector<std::string> neighbours;
  if (at != SCALE.begin()) neighbours.push_back(*(at - 1));
  if (at + 1 != SCALE.end()) neighbours.push_back(*(at + 1));
  // The scale has four steps, so at least one neighbour was found and there is an index to pick.
  // High becomes Critical or Medium; Critical can become High alone.
  return neighbours[*world.worldDraws().pickIndex(neighbours.size())];
}

// ------------------------------------------------------------ the cycle ---

const Incident* chooseAiCall(const GameState& state, const StaffMember& m, std::string_view pressureLevel) {
  const Incident* oldest = nullptr;
  int count = 0;
  for (const auto& incident : state.incidents) {
    if (!waiting(incident) || !servesService(m, operationalService(incident))) continue;
    ++count;
    // The strict comparison keeps the earlier entry of the list when two calls have the same
    // creation time.
    if (!oldest || incident.createdAt < oldest->createdAt) oldest = &incident;
  }
  // At LOW pressure a single matching call is left waiting, and a colleague steps in from the
  // second one on. At the other levels one call is enough.
  int needed = pressureLevel == "LOW" ? 2 : 1;
  return count >= needed ? oldest : nullptr;
}

const Incident* chooseAiDispatchIncident(const GameState& state, const StaffMember& m) {
  const Incident* best = nullptr;
  int bestRank = -1;
  for (const auto& incident : state.incidents) {
    // An incident that already has a unit is passed over, so colleagues send a first unit and do
    // not add to it.
    if (incident.closed || !incident.answered || incident.abandoned || !incident.unitIds.empty()) continue;
    if (!servesService(m, operationalService(incident))) continue;
    // An answered call without a chosen type is still being worked on, unless a colleague handled
    // it.
    if (incident.selectedType.empty() && !incident.handledByAI) continue;
    int rank = priorityRank(!incident.selectedPriority.empty() ? incident.selectedPriority : incident.expectedPriority);
    // Higher rank wins, and among equals the older incident: a High from minute 9 goes before a
    // Medium from minute 2, but after a High from minute 5.
    if (!best || rank > bestRank || (rank == bestRank && incident.createdAt < best->createdAt)) {
      best = &incident;
      bestRank = rank;
    }
  }
  return best;
}

std::vector<AiUnitChoice> availableUnitsForAi(World& world, const Incident& incident) {
  std::vector<AiUnitChoice> out;
  for (const auto& unit : world.state.units) {
    if (unit.status != UnitStatus::Available || unit.service != incident.service) continue;
    // The times come from the fallback route, the same estimate on which the unit sets off in
    // aiDispatchIncidentOp.
    out.push_back({unit.id, fallbackTimedRoute(world, unit.lat, unit.lon, incident.lat, incident.lon,
                                               RouteMode::Response)});
  }
  // Units with equal times keep their order in the world's list, so a replay sees the same
  // candidates in the same places.
  std::stable_sort(out.begin(), out.end(),
                   [](const AiUnitChoice& a, const AiUnitChoice& b) { return a.route.minutes < b.route.minutes; });
  return out;
}

// Goes through the operation, not straight to the incident, so the command is checked and
// journaled. A refusal comes back as false, and the colleague simply tries again in a later cycle.
bool aiHandleCall(World& world, const std::string& staffId, const std::string& incidentId) {
  const StaffMember* m = findStaff(world.state, staffId);
  if (!m) return false;
  ensureAiKernelStation(world, *m);
  Json answer = runColleagueOperation(world, "aiHandleCall", {{"staffId", staffId}, {"incidentId", incidentId}},
                                      m->stationId);
  return getBool(answer, "ok", false);
}

bool aiDispatchIncident(World& world, const std::string& staffId, const std::string& incidentId) {
  const StaffMember* m = findStaff(world.state, staffId);
  const Incident* incident = findIncident(world.state, incidentId);
  if (!m || !incident) return false;
  // 1. Nothing to send.
  std::vector<AiUnitChoice> candidates = availableUnitsForAi(world, *incident);
  // Leaves before the mistake draw, so an incident with no free unit uses nothing from the random
  // source.
  if (candidates.empty()) return false;
  // 2. The mistake draw: the second or third nearest instead of the nearest.
  bool mistake = world.worldDraws().chance(staffMistakeChance(*m, "DISPATCH"));
  std::size_t index = 0;
  const std::size_t n = candidates.size();
  // With a single candidate the index stays 0 and the second draw is not made.
  if (mistake && n >= 2) {
    double draw = world.worldDraws().random();
    // With five candidates and a draw of 0.7, floor(0.7 × 2) = 1 gives index 2, the third nearest.
    // With two candidates the factor is 1, so the index is 1. The outer minimum keeps it inside
    // the list.
    index = std::min(n - 1, 1 + static_cast<std::size_t>(std::floor(draw * static_cast<double>(std::min<std::size_t>(2, n - 1)))));
  }
  // 3. The kernel, from the colleague's station.
  ensureAiKernelStation(world, *m);
  Json answer = runColleagueOperation(world, "aiDispatchIncident",
                                      {{"staffId", staffId},
                                       {"incidentId", incidentId},
                                       {"unitId", candidates[index].unitId},
                                       {"nonOptimal", mistake}},
                                      m->stationId);
  return getBool(answer, "ok", false);
}

// Moves each colleague on by dt seconds according to status, then runs the decision cycle when its
// timer is due. A colleague who arrives or returns in this step gathers no fatigue until the next
// one.
void updateControlStaff(World& world, double dt) {
  GameState& s = world.state;
  for (std::size_t i = 0; i < s.controlStaff.size(); ++i) {
    StaffMember& m = s.controlStaff[i];
    if (m.status == "ABSENT" || m.status == "OFFLINE") continue;
    if (m.status == "LATE") {
      m.lateUntil -= dt;
      if (m.lateUntil <= 0) {
        m.status = "AVAILABLE";
        m.lateUntil = 0;
        addSystemAlert(world, "STAFFING", m.name + " signed on late",
                       m.name + " has now arrived and is available at " + m.stationId + ".");
        ensureAiKernelStation(world, s.controlStaff[i]);
      }
      continue;
    }
    if (m.status == "BREAK") {
      m.breakRemaining -= dt;
      // With a fatigueRecovery of 0.5, a break of 100 seconds takes 0.14 off the fatigue.
      m.fatigue = std::max(0.0, m.fatigue - dt * 0.0028 * m.fatigueRecovery);
      if (m.breakRemaining <= 0) {
        m.status = "AVAILABLE";
        m.breakRemaining = 0;
        m.breakTaken = true;
        // The role held before the break comes back; the default role serves when none was stored.
        m.role = m.roleBeforeBreak && !m.roleBeforeBreak->empty() ? *m.roleBeforeBreak : m.defaultRole;
        world.addLog(upperText(m.name) + " RETURNED FROM BREAK");
      }
      continue;
    }
    if (!staffCanWork(m)) continue;
    m.aiCooldown = std::max(0.0, m.aiCooldown - dt);
    // Uses the workload before it drains on the next line. At a workload of 0.5 fatigue grows by
    // 0.00053 a second, about 0.32 in ten minutes if the load holds.
    m.fatigue = std::min(1.0, m.fatigue + dt * (0.00032 + 0.00042 * m.workload));
    // The 0.28 that one answered call adds is gone after 80 seconds.
    m.workload = std::max(0.0, m.workload - dt * 0.0035);
    // breakRequested keeps the alert from repeating on each step. sendStaffBreak clears it, and
    // breakTaken then prevents a second request after the break.
    if (m.fatigue > 0.72 && !m.breakTaken && !m.breakRequested) {
      m.breakRequested = true;
      int percent = static_cast<int>(std::floor(100 * m.fatigue + 0.5));
      addSystemAlert(world, "STAFF WELFARE", m.name + " requests a break",
                     m.name + " is reporting fatigue at " + std::to_string(percent) +
                         "%. Consider releasing them when workload allows.");
    }
  }
  if (s.controlStaff.empty()) return;
  s.staffAiTimer -= dt;
  if (s.staffAiTimer <= 0) {
    // Set afresh instead of adding the interval to what is left, so one long step runs a single
    // cycle and not several in a row.
    s.staffAiTimer = STAFF_AI_CYCLE_SECONDS;
    runStaffAiCycle(world);
  }
}

void runStaffAiCycle(World& world) {
  GameState& s = world.state;
  // 1.
  const std::string level = currentStaffPressure(s).level;
  bool acted = false;
  // The kernel checks each colleague's command against the live state (and
  // its clock followed this step in step 15), so no colleague acts on a
  // world the kernel has not seen; its copy of the world is refreshed once
  // after the colleagues have acted.
  // 2. Call handlers, in list order. Ids are copied: an action may change the lists.
  for (std::size_t i = 0; i < s.controlStaff.size(); ++i) {
    const StaffMember& m = s.controlStaff[i];
    if (!staffCanWork(m) || m.role != "CALL_HANDLER" || m.aiCooldown > 0) continue;
    // Chosen anew for each colleague, because the one before may just have answered the oldest
    // call.
    const Incident* incident = chooseAiCall(s, m, level);
    if (!incident) continue;
    // The action stands to the left of the ||. The other way round, the first success would stop
    // the remaining colleagues from acting.
    acted = aiHandleCall(world, m.id, incident->id) || acted;
  }
  // 3. Dispatchers.
  for (std::size_t i = 0; i < s.controlStaff.size(); ++i) {
    const StaffMember& m = s.controlStaff[i];
    if (!staffCanWork(m) || m.role != "DISPATCH" || m.aiCooldown > 0) continue;
    // Dispatchers come after the handlers, so a call answered earlier in this cycle can get its
    // unit in the same cycle.
    const Incident* incident = chooseAiDispatchIncident(s, m);
    if (!incident) continue;
    acted = aiDispatchIncident(world, m.id, incident->id) || acted;
  }
  // The kernel's copy follows what the colleagues changed.
  if (acted) syncKernel(world);
  // 4.
  repaintStaff(world);
}

void runControlStaffStep(World& world) {
  GameState& s = world.state;
  // staffTickAccumulator holds the shift time of the last step, not a sum. While the shift clock
  // stands still dt is 0 and nothing moves.
  double dt = s.shiftElapsed - s.staffTickAccumulator;
  s.staffTickAccumulator = s.shiftElapsed;
  if (dt > 0) updateControlStaff(world, dt);
}

}  // namespace korvane
