// Helpers shared by the units, dispatch, cycle, hospital and cover code.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/dispatch.h"

namespace korvane::units {

inline bool contains(const std::vector<std::string>& list, std::string_view value) {
  for (const auto& item : list) {
    if (item == value) return true;
  }
  return false;
}

void repaint(World& world, std::initializer_list<const char*> panels);

// Whole minutes rounded up, as every ETA is shown ("5").
std::string minutesUp(double minutes);
// A number as the player reads it: whole numbers without a fraction ("10",
// "9.5").
std::string numberText(double value);
// "19:00" for 68400.
std::string clockHM(double seconds);
// "HIGH_ACUITY" -> "HIGH ACUITY".
std::string spaced(std::string code);

// ------------------------------------------------------------ movement ---
// Every route call of the units goes through these.

// The fallback estimate between two points.
TimedRoute estimateRoute(World& world, double lat1, double lon1, double lat2, double lon2, RouteMode mode);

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

// Live estimates from the route engine's duration tables, when it has them.
std::optional<double> liveMinutesToHospital(World& world, std::string_view incidentId, std::string_view hospitalId);
// The live nearest unit of this incident while that unit is still free.
std::optional<NearestUnit> liveNearestUnit(World& world, const Incident& incident);

// -------------------------------------------- other subsystems' entries ---

// A system alert (radio and alerts subsystem).
void raiseSystemAlert(World& world, const std::string& source, const std::string& title, const std::string& message,
                      const std::string& level, const Json& meta = nullptr);
// A radio message from a unit about an incident (radio and alerts subsystem).
void sendUnitRadio(World& world, const std::string& unitId, const std::string& incidentId, const std::string& text,
                   const std::string& kind);
// An entry on the incident's world timeline.
void addTimelineEntry(World& world, Incident& incident, std::string_view kind, std::string_view text);

}  // namespace korvane::units
