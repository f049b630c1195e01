// Fire operations and major incidents: what fire crews ask for when they
// arrive, make-pumps and make-rescue, and the shared command structure a
// major incident opens across the enabled services.
//
// Fire units share the dispatch and travel cycle; at the scene they run
// "ON SCENE" -> "FIRE OPERATIONS" -> "CLEARING". Every arriving fire unit
// radios its requests (fireSceneRequests); the MAKE PUMPS 4 and MAKE RESCUE
// radio buttons run dispatchAdditionalFireUnits and dispatchRescueUnit.
//
//   korvane::dispatchAdditionalFireUnits(world, "FIR-01001", 4);  // up to 4 fire units
//   korvane::declareMajorIncident(world);                          // the selected incident
//   korvane::activateStrategic(world, "EVT-0001");
//
// Command events live in GameState::commandEvents (CommandEvent); every
// incident under a declared master event has `majorIncident` set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvane/core.h"

namespace korvane {

// ------------------------------------------------------- scene phases ---

// Radio requests of a fire unit that has just arrived, all on FIRE-OPS:
// make pumps (house fire), technical rescue (persons trapped), then police
// and ambulance by the incident's chances when those services are enabled.
void fireSceneRequests(World& world, const std::string& unitId, const std::string& incidentId);

// The scene timer ran out: "FIRE OPERATIONS" for 35 + 55r seconds.
void fireSceneComplete(World& world, Unit& unit, const std::string& incidentId);
// Counts down "FIRE OPERATIONS"; then "CLEARING" for 15 + 20r seconds. True
// when the unit was in fire operations.
bool fireOperationsAdvance(World& world, Unit& unit, double dt);

constexpr const char* FIRE_OPERATIONS = "FIRE OPERATIONS";

// ------------------------------------------------------- make pumps ---

struct MakePumpsResult {
  bool found = false;  // the incident exists
  int already = 0;     // fire units ever sent to it
  int needed = 0;
  int sent = 0;
};
// Make pumps up to `targetCount` fire units on the incident: the difference
// is sent from the available pumps through the full dispatch; control
// confirms on FIRE-OPS and the fire supervisor reports a shortfall.
MakePumpsResult dispatchAdditionalFireUnits(World& world, std::string_view incidentId, int targetCount);

// The first available "RESCUE" unit goes to the incident; without one the
// fire supervisor says so. The unit sent, if any.
std::optional<std::string> dispatchRescueUnit(World& world, std::string_view incidentId);

// --------------------------------------------------- major incidents ---

enum class MajorOutcome {
  Declared,
  SentToAuthority,   // a workstation of a shared shift asks the authority
  Refused,           // the session server or kernel refused (banner shown)
  NoIncident,        // none selected, unknown or closed
  AlreadyDeclared,   // banner shown
};
// DECLARE MAJOR on the selected incident: session check, a master event if it
// had none, the command event, linked CADs of the other enabled services,
// COMMAND radio and the control supervisor's alert.
MajorOutcome declareMajorIncident(World& world);

// Establishes strategic command of a master event; false when no command
// event has that id.
bool activateStrategic(World& world, std::string_view masterId);

// True once the incident has been declared a major incident (or was under
// the master event when that happened).
bool isMajorIncident(const Incident& incident);
// The command event of a master event, or null.
const CommandEvent* findCommandEvent(const GameState& state, std::string_view masterId);

// View models: the command drawer and the selected incident's command panel.
Json commandDrawerView(const GameState& state);
Json majorIncidentPanelView(const GameState& state);

}  // namespace korvane
