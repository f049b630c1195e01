// The control room's AI colleagues: the roster of the shift's services, the
// pre-shift list shown on the briefing (story absences and lateness), their
// fatigue, workload and breaks, and the decision cycle every 2.5 sim-seconds
// in which call handlers answer waiting calls and dispatchers send units.
// Colleagues act through the kernel from their own stations, as operations of
// the operation table (aiHandleCall, aiDispatchIncident), so each command is
// checked and journaled like the player's.
//
//   korvane::buildPreShiftStaff(world);         // every briefing
//   korvane::initControlRoomStaff(world);       // shift start, after the kernel
//   korvane::runControlStaffStep(world);        // main step 17
//   korvane::saveStaffHistory(world);           // shift end
//   double skill = korvane::staffEffectiveSkill(member, "CALL_HANDLER");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/core.h"
#include "korvane/routes.h"

namespace korvane {

constexpr const char* STAFF_HISTORY_KEY = "qk_cc_staff_history_v15";
constexpr double STAFF_AI_CYCLE_SECONDS = 2.5;
constexpr double STAFF_BREAK_SECONDS = 70;

// ---------------------------------------------------------------- roster ---

// The catalogue profiles whose service is MULTI or one of the shift's
// enabled services (normalised), in catalogue order.
std::vector<const Json*> staffProfilesForSession(const World& world);
// A new staff member from a profile: two world draws (fatigue, cooldown).
StaffMember makeStaffState(World& world, const Json& profile);
// Rebuilds the pre-shift list (each briefing): in story mode colleagues other
// than supervisors may be absent or late.
void buildPreShiftStaff(World& world);
// Workstations (catalogue records) a colleague may sit at: of the
// colleague's service or MULTI; every one for a MULTI colleague.
std::vector<const Json*> stationOptionsForStaff(const World& world, const StaffMember& member);
// Adds the colleague's kernel station (player "AI:" + id) unless there is no
// kernel, the colleague is absent, or a station with that id exists.
void ensureAiKernelStation(World& world, const StaffMember& member);
// Shift start: the pre-shift list (built if empty) becomes the shift's staff.
void initControlRoomStaff(World& world);

StaffMember* findStaff(GameState& state, std::string_view id);
const StaffMember* findStaff(const GameState& state, std::string_view id);
// A colleague of the shift, else of the pre-shift list.
const StaffMember* findAnyStaff(const GameState& state, std::string_view id);

// ----------------------------------------------------------- the figures ---

double staffEffectiveSkill(const StaffMember& member, std::string_view role);
double staffMistakeChance(const StaffMember& member, std::string_view role);
// AVAILABLE or BUSY.
bool staffCanWork(const StaffMember& member);
// Colleagues who can work, hold the role and serve the service or MULTI (any
// service when none is given).
std::vector<const StaffMember*> staffForRole(const GameState& state, std::string_view role,
                                             std::string_view service = {});

struct StaffPressure {
  double ratio = 0;
  std::string level;  // LOW, MODERATE, HIGH or CRITICAL
};
StaffPressure currentStaffPressure(const GameState& state);
// A priority directly next to the given one on Critical, High, Medium, Low
// (one world draw); "Critical" for a priority off the scale.
std::string priorityAdjacentWrong(World& world, std::string_view priority);


// ------------------------------------------------------------ the cycle ---

// The oldest waiting call a call handler would take, when the room's
// pressure lets it (a lone call at LOW pressure is left to the player).
const Incident* chooseAiCall(const GameState& state, const StaffMember& member, std::string_view pressureLevel);
// The answered incident without a unit a dispatcher would send to: highest
// priority first, then the oldest.
const Incident* chooseAiDispatchIncident(const GameState& state, const StaffMember& member);

struct AiUnitChoice {
  std::string unitId;
  TimedRoute route;
};
// AVAILABLE units of the incident's service with their response routes,
// nearest first.
std::vector<AiUnitChoice> availableUnitsForAi(World& world, const Incident& incident);

// The colleague's actions, each an operation run from the colleague's
// station; true when it acted.
bool aiHandleCall(World& world, const std::string& staffId, const std::string& incidentId);
bool aiDispatchIncident(World& world, const std::string& staffId, const std::string& incidentId);

// Fatigue, workload, breaks and late arrivals over dt sim-seconds, then the
// AI cycle when its timer runs out.
void updateControlStaff(World& world, double dt);
void runStaffAiCycle(World& world);
// Main step 17: the staff over the sim-seconds the step added since they
// last ran (staffTickAccumulator holds the shift time they ran at).
void runControlStaffStep(World& world);

// ------------------------------------------------------ player controls ---

// Why the control may not be used (unknown colleague, wrong status, ...).
std::optional<std::string> checkStaffBreak(const GameState& state, std::string_view id);
std::optional<std::string> checkStaffRole(const GameState& state, std::string_view id, std::string_view role);
std::optional<std::string> checkStaffStation(const World& world, std::string_view id, std::string_view stationId);
void sendStaffBreak(World& world, std::string_view id);
void assignStaffRole(World& world, std::string_view id, std::string_view role);
void assignStaffStation(World& world, std::string_view id, std::string_view stationId);

// --------------------------------------------------------------- history ---

// The stored career record, keyed by staff id; an unreadable record reads
// as empty.
Json loadStaffHistory(World& world);
// Shift end: every colleague of the shift, absent ones included, gains one
// shift and this shift's counts.
void saveStaffHistory(World& world);

// ---------------------------------------------------------- view models ---

Json staffPanelView(World& world);
Json staffingPreviewView(World& world);
Json staffProfileView(World& world, std::string_view id);

}  // namespace korvane
