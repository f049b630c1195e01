// Units and dispatch: building a shift's units from the rosters, the nearest
// free unit, the dispatch with its supervisor checks, the crews' rosters and
// meal breaks, the unit cycle (turn-out, travel, scene, conveyance, handover),
// the hospital network and the area cover with standby posting.
//
//   world.state.units = korvane::makeUnits(world);              // shift start
//   korvane::dispatchUnit(world, "AMB 01", "AMB-01001");        // the DISPATCH button
//   korvane::updateRoster(world, dt);                           // every main step ...
//   korvane::updateUnits(world, dt, korvane::serviceCycles());  // ... in this order
//   const korvane::Hospital* h = korvane::chooseHospital(world, incident);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/core.h"
#include "korvane/resources.h"
#include "korvane/routes.h"

namespace korvane {

Unit* findUnit(GameState& state, std::string_view id);
const Unit* findUnit(const GameState& state, std::string_view id);
Hospital* findHospital(GameState& state, std::string_view id);
const Hospital* findHospital(const GameState& state, std::string_view id);

// ---------------------------------------------------------------- units ---

// The shift's units: the ambulance roster, police and fire units of the
// enabled services, then the specialists whose callsign is not yet used.
// Status by the crew's shift start against the state's simulated time.
std::vector<Unit> makeUnits(const World& world);
// The specialist resources of the enabled services alone.
std::vector<Unit> makeSpecialistUnitsV16(const World& world);
// Fresh copies of the catalogue's hospitals.
std::vector<Hospital> makeHospitals(const World& world);

// The nearest "AVAILABLE" unit of the incident's service by estimated travel
// in response mode (the earlier unit wins equal minutes); a live nearest-unit
// value for this incident wins while its unit is still free.
struct NearestUnit {
  std::string unitId;
  TimedRoute route;  // at least `minutes` and `provider`
};
std::optional<NearestUnit> nearestAvailableUnit(World& world, const Incident& incident);

// -------------------------------------------------------------- dispatch ---

enum class DispatchOutcome {
  Dispatched,
  SentToAuthority,    // a workstation of a shared shift forwards the request
  SessionRefused,     // the session server or kernel refused (banner shown)
  NotAllowed,         // base checks: closed incident, busy or wrong-service unit
  SupervisorRefused,  // HART / RRV / ARV approval refused
};
struct DispatchResult {
  DispatchOutcome outcome = DispatchOutcome::NotAllowed;
  std::string reason;  // why it did not go ahead; empty when dispatched
};

// Commits a unit to an incident (the DISPATCH button, radio backup and
// fire requests): session check, base checks, approvals, the fire minimum
// recommendation, then the unit mobilises on its fallback route. The field
// crew challenge follows 50 ms of real time later.
DispatchResult dispatchUnit(World& world, std::string_view unitId, std::string_view incidentId);
// The checks dispatchUnit() runs before anything happens, in its order: the
// session server and kernel (SessionRefused, "SESSION SERVER: " + reason),
// then the silent base checks (NotAllowed). Nothing when the dispatch may go
// on to the supervisor's approvals. Changes nothing.
std::optional<DispatchResult> checkDispatch(World& world, std::string_view unitId, std::string_view incidentId);

// Supervisor approval of HART and RRV units (story mode or a trainee) and of
// ARV units (every mode). A refusal counts in `specialistDenied` and tells the
// player why.
bool specialistApproved(World& world, const Unit& unit, const Incident& incident);
bool policeSpecialistApproved(World& world, const Unit& unit, const Incident& incident);

// Capability codes the incident's type calls for (first matching rule of its
// service), and the share of them a unit carries (1 when none are asked).
std::vector<std::string> recommendedCapabilitiesV16(const World& world, const Incident& incident);
double resourceCapabilityScoreV16(const Unit& unit, const std::vector<std::string>& required);
// A crew sent without the capability the incident calls for may challenge
// the plan by radio.
void fieldCrewChallengeV16(World& world, std::string_view unitId, std::string_view incidentId);

// ---------------------------------------------------------------- roster ---

// Booking on and off duty, meal breaks running out and coming due.
void updateRoster(World& world, double dt);
// The meal actions of the resources panel; false (and no change) when the
// unit is not in a state for them.
bool startMealBreak(World& world, std::string_view unitId);
bool delayMealBreak(World& world, std::string_view unitId);
constexpr double MEAL_BREAK_SECONDS = 45;
constexpr double MEAL_DELAY_SECONDS = 120;

// ----------------------------------------------------------- unit cycle ---


// "OFF DUTY" when the simulated time has reached the unit's shift end, else
// "AVAILABLE": the status a unit takes when its work ends.
UnitStatus freeStatus(const GameState& state, const Unit& unit);

// How police and fire units differ from the shared cycle after they reach
// the scene. The police and fire subsystems supply these (serviceCycles(),
// korvane/services.h) and the main step hands them to updateUnits, so the
// unit cycle never reaches up into them; a null entry does nothing.
// Incidents are passed by id because a hook may create incidents.
struct ServiceCycle {
  // A unit has arrived: it is "ON SCENE", placed, timed and logged.
  void (*onArrival)(World& world, Unit& unit, const std::string& incidentId) = nullptr;
  // The scene timer ran out; the incident may be closed or gone.
  void (*onSceneComplete)(World& world, Unit& unit, const std::string& incidentId) = nullptr;
  // A status the shared cycle does not own ("FIRE OPERATIONS", "PURSUIT",
  // "PRISONER TRANSPORT", "BOOKING"); true when the hook advanced it.
  bool (*advance)(World& world, Unit& unit, double dt) = nullptr;
  // After the pass over every unit (pursuits start and move here).
  void (*afterPass)(World& world, double dt) = nullptr;
};
struct ServiceCycles {
  ServiceCycle police, fire;
  // The entries of "POLICE" or "FIRE"; empty ones for any other service.
  const ServiceCycle& of(std::string_view service) const;
};

// Advances every unit by dt simulated seconds, by its status.
void updateUnits(World& world, double dt, const ServiceCycles& services);

// -------------------------------------------------------- unit movement ---
// Every journey a unit drives (to a scene, to hospital, to standby, a
// prisoner to custody, a patrol) starts, moves and ends through these.

namespace units {

// How a movement treats the live route asked for at its start.
enum class LiveRoute {
  Adopt,  // dispatch and conveyance: replaces the fallback if it comes in time
  Warm,   // relocation and custody: fills the cache, never adopted
};
// Gives the unit its fallback route from where it is to the target; returns
// that route.
const TimedRoute& startMovement(World& world, Unit& unit, double lat, double lon, RouteMode mode);
// Asks for the live route of the movement the unit has just started from
// `from` (its position when the movement started).
void requestLiveRoute(World& world, const std::string& unitId, RoutePoint from, RoutePoint to, RouteMode mode,
                      LiveRoute live);
// Moves the unit dt x pace along its route; true on arrival (the caller then
// places it and calls endMovement).
bool advanceMovement(Unit& unit, double dt, double pace = 1);
void endMovement(Unit& unit);

}  // namespace units

// ------------------------------------------------------------- hospitals ---

struct HospitalRank {
  const Hospital* h = nullptr;  // into state.hospitals; valid until it changes
  double minutes = 0;
  bool capabilityOK = false;
  double score = 0;
  std::string provider;  // "OSRM" or "FALLBACK"
};
// Every hospital, best first: travel minutes (live when known) plus 60 for a
// capability mismatch, 25 on divert, 120 closed, 0.6 x handover delay.
std::vector<HospitalRank> rankHospitals(World& world, const Incident& incident);
// Where an ambulance leaving the scene conveys: the best open match, else
// the best diverting match (logged as an override), else the best of all.
// Null only without hospitals.
const Hospital* chooseHospital(World& world, const Incident& incident, bool logOverride = true);
// One random hospital changes status (the main step's hospital event).
void hospitalStatusEvent(World& world);
// "DESTINATION OPTIONS: BRI 5m • SMH 9m [DIVERT] • ..."
std::string destinationOptions(World& world, const Incident& incident);

// ----------------------------------------------------------------- cover ---

struct CoverStatus {
  std::string level;  // "GREEN", "AMBER" or "RED"
  int count = 0;
};
// Free or relocating ambulances within the zone's radius (inclusive).
CoverStatus coverStatus(const GameState& state, const Json& zone);
// Opens the standby choice for an "AVAILABLE" unit; false otherwise.
bool selectStandbyUnit(World& world, std::string_view unitId);
void closeStandbyChoice(World& world);
// Sends an "AVAILABLE" unit to a standby point; false (and no change) when
// the unit is not free.
bool relocateUnit(World& world, std::string_view unitId, const Json& point);

}  // namespace korvane
