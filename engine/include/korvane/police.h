// Police operations after the scene is reached: suspects that move off while
// officers travel, fail-to-stop pursuits, scene resolution with its radio
// requests and arrests, custody suites with their capacity, prisoner
// transport and booking, and incidents that patrols find themselves.
//
// Suspects (GameState::suspects) and custody suites (GameState::custodySuites)
// belong to the shift and nothing is removed from either list. Custody
// occupancy only rises.
//
//   korvane::spawnSuspectForIncident(world, "POL-01001");  // a unit arrives
//   korvane::updateSuspects(world, dt);                    // main step 13
//   korvane::updatePoliceUnits(world, dt);                 // after the unit pass
//   const korvane::CustodySuite* suite = korvane::chooseCustody(world, 51.45, -2.59);
//   korvane::Json panel = korvane::renderCustody(world);   // the "custody" panel
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/core.h"
#include "korvane/resources.h"

namespace korvane {

// The talkgroup of police traffic.
constexpr const char* POLICE_TALKGROUP = "POL-OPS";
// A pursuit ends once the unit is this close to the suspect (great circle).
constexpr double PURSUIT_CATCH_KM = 0.08;
// How far a pursuing unit closes per simulated second, plain degrees.
constexpr double PURSUIT_CHASE_DEGREES_PER_SECOND = 0.0007;

// ------------------------------------------------------------- suspects ---

// The suspect record of an incident ("SUS-" + incident id), or null.
Suspect* findSuspect(GameState& state, std::string_view incidentId);
// The incident's suspect while it is still active, or null.
Suspect* activeSuspect(GameState& state, std::string_view incidentId);

// Creates the incident's suspect at the incident when its police data has
// suspect movement and it has none yet (active or not), and the caller's
// urgent radio says it has moved away. False when nothing was created.
bool spawnSuspectForIncident(World& world, std::string_view incidentId);

// Moves every active suspect whose timer has run out; an open incident
// follows its suspect, with a control update for a non-pursuit incident.
void updateSuspects(World& world, double dt);

// True when the incident's call script is a pursuit ("fail_to_stop").
bool isPursuitIncident(const World& world, std::string_view incidentId);

// -------------------------------------------------------------- pursuits ---

// A unit on scene at a pursuit incident begins the chase: the suspect is
// made sure of, the unit becomes "PURSUIT", the incident "ACTIVE PURSUIT",
// and the unit and control radio. False (the unit stays on scene) when the
// incident has no active suspect.
bool startPursuit(World& world, std::string_view unitId, std::string_view incidentId);

// After every pass of the unit cycle: each police unit on scene at a pursuit
// incident not yet pursued starts it (the first such unit alone), then every
// unit in "PURSUIT" chases, reports and, on catching up or running out of
// time, stops the vehicle.
void startPendingPursuits(World& world);
void updatePursuitUnits(World& world, double dt);
void updatePoliceUnits(World& world, double dt);

// ----------------------------------------------------------- the scene ---

// A police unit's scene timer ran out: the suspect is no longer active,
// then independent draws for an ambulance request, a backup request and an
// arrest. An arrest with a custody suite free sends the unit on prisoner
// transport; anything else clears at the scene ("POLICE DEALING").
void resolvePoliceScene(World& world, Unit& unit, const std::string& incidentId);

// ---------------------------------------------------------------- custody ---

// The open suite with space that is fewest fallback minutes away in normal
// mode (the first on ties), or null. The pointer is into the state's list.
const CustodySuite* chooseCustody(World& world, double lat, double lon);
CustodySuite* findCustodySuite(GameState& state, std::string_view id);
// The shift's suites: a copy of each usable catalogue record, in its order.
std::vector<CustodySuite> makeCustodySuites(const World& world);

// "PRISONER TRANSPORT" and "BOOKING" of one unit; true when the unit was in
// one of them.
bool advancePoliceUnit(World& world, Unit& unit, double dt);

// The custody panel: one card per suite with its occupancy as read.
Json renderCustody(World& world);

// --------------------------------------------------- patrol-found work ---

// The four kinds of incident a patrol reports.
struct PatrolFinding {
  const char* type;
  const char* priority;
  const char* text;
  bool ambulance;  // the radio offers CREATE AMB CAD
};
extern const PatrolFinding PATROL_FINDINGS[4];

// One officer-generated incident from a free patrol ("AVAILABLE" or
// "RELOCATING") picked on the world random source; its id, or nothing when no
// patrol is free.
std::optional<std::string> selfGeneratedPoliceIncidentV16(World& world);

// Main step 18: counts nextSelfGeneratedPolice down while the police service
// is enabled; at 0 it is reset and, with chance 0.65, a patrol reports.
void updateSelfGeneratedPolice(World& world, double dt);

}  // namespace korvane
