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

void repaint(World& world, std::initializer_list<Panel> panels);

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
// Every route call of the units goes through these and the movement entries
// of korvane/dispatch.h.

// The fallback estimate between two points.
TimedRoute estimateRoute(World& world, double lat1, double lon1, double lat2, double lon2, RouteMode mode);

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
