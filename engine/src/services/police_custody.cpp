// Custody suites: choosing one, taking the prisoner there, booking in, and
// the custody panel.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/field_reader.h"
#include "json/object_builder.h"
#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/dispatch.h"
#include "korvane/police.h"
#include "korvane/services.h"
#include "services/police_support.h"

namespace korvane {
namespace {

// Carries an arrested person from the scene into a custody suite and shows how full the suites
// are. chooseCustody picks an open suite with room when the arrest is made; from then on
// advancePoliceUnit steps the unit by its status, first driving to the suite, then waiting out the
// booking, until the unit is free again. The unit's custodyId and prisoner link the stages and are
// cleared at the end. A suite's count rises on arrival, not when it is chosen, so several units
// may be heading for the same last place.
bool hasSpace(const CustodySuite& suite) { return suite.status == "OPEN" && suite.occupied < suite.capacity; }

void prisonerTransport(World& world, Unit& unit, double dt) {
  GameState& s = world.state;
  CustodySuite* suite = unit.custodyId ? findCustodySuite(s, *unit.custodyId) : nullptr;
  if (!suite) {
    // Only damaged saved data gets here. The prisoner cannot be booked
    // anywhere: the unit drops the record and clears at the scene on a clear
    // timer of its own, as after a scene without an arrest (a stale timer
    // would free it at once).
    unit.status = UnitStatus::Clearing;
    unit.clearRemaining = 12 + 18 * world.random();
    unit.prisoner.reset();
    unit.custodyId.reset();
    units::endMovement(unit);
    return;
  }
  // Until the movement reports arrival, nothing about the suite or the booking changes.
  if (!units::advanceMovement(unit, dt)) return;
  unit.lat = suite->lat;
  unit.lon = suite->lon;
  unit.status = UnitStatus::Booking;
  // A draw of 0.5 gives a booking of 45.5 seconds.
  unit.bookingRemaining = 28 + 35 * world.random();
  // The suite may have filled up during the drive. 3 of 10 becomes 4 and 10 of 10 stays 10; a
  // count already above capacity, such as 12 of 10, stays 12 because the outer max never lowers
  // it.
  suite->occupied = std::max(suite->occupied, std::min(suite->capacity, suite->occupied + 1));
  const std::string shortCode = suite->shortCode;
  units::endMovement(unit);
  if (s.stats) s.stats->custodyBookings++;
  police::repaint(world, {Panel::Custody});
  // Without a prisoner record the message falls back to the unit's own incident, or to an empty id
  // if it has none.
  const std::string incidentId = unit.prisoner ? unit.prisoner->incidentId : unit.incidentId.value_or("");
  police::sendUnitRadio(world, unit.id, incidentId, "At " + shortCode + ". Prisoner booking started.", "update");
}

void booking(World& world, Unit& unit, double dt) {
  GameState& s = world.state;
  unit.bookingRemaining -= dt;
  if (unit.bookingRemaining > 0) return;
  // Has to be read before the resets below, which clear both places it can come from.
  const std::string incidentId = unit.prisoner ? unit.prisoner->incidentId : unit.incidentId.value_or("");
  unit.prisoner.reset();
  unit.custodyId.reset();
  unit.incidentId.reset();
  // Asked for after the incident and custody links are gone, so the unit is judged as one with no
  // job.
  unit.status = freeStatus(s, unit);
  Incident* incident = findIncident(s, incidentId);
  // A closed incident keeps its final status; the unit is freed either way.
  if (incident && !incident->closed) incident->status = "ARREST COMPLETE / UNIT CLEAR";
  world.addLog(unit.id + " CLEAR FROM CUSTODY");
}

}  // namespace

CustodySuite* findCustodySuite(GameState& state, std::string_view id) {
  for (auto& suite : state.custodySuites) {
    if (suite.id == id) return &suite;
  }
  return nullptr;
}

std::vector<CustodySuite> makeCustodySuites(const World& world) {
  return usableRecords(world.catalogue().dataset("custodySuites"), custodySuiteFromJson);
}

const CustodySuite* chooseCustody(World& world, double lat, double lon) {
  const GameState& s = world.state;
  const CustodySuite* best = nullptr;
  double bestMinutes = 0;
  for (const auto& suite : s.custodySuites) {
    // Suites that are full or not OPEN are passed over, and if none is left the result is null,
    // which resolvePoliceScene answers by clearing the unit at the scene.
    if (!hasSpace(suite)) continue;
    const double minutes = fallbackTimedRoute(world, lat, lon, suite.lat, suite.lon, RouteMode::Normal).minutes;
    // Compares estimated travel minutes, not distance. The strict comparison lets the earlier
    // suite in the list win a tie.
    if (!best || minutes < bestMinutes) {
      best = &suite;
      bestMinutes = minutes;
    }
  }
  return best;
}

bool advancePoliceUnit(World& world, Unit& unit, double dt) {
  // True tells the caller that the unit was in a custody stage and has been stepped. Each branch
  // returns, so a unit arriving in this call starts counting down its booking in the next one.
  if (unit.status == UnitStatus::PrisonerTransport) {
    prisonerTransport(world, unit, dt);
    return true;
  }
  if (unit.status == UnitStatus::Booking) {
    booking(world, unit, dt);
    return true;
  }
  return false;
}

Json renderCustody(World& world) {
  const GameState& s = world.state;
  Json cards = Json::array();
  for (const auto& suite : s.custodySuites) {
    const double occupied = suite.occupied;
    const double capacity = suite.capacity;
    // 7 of 9 gives 78. Without capacity there is nothing to divide by, so any occupant counts as
    // 100 and none as 0.
    double percent = capacity > 0 ? std::round(occupied / capacity * 100) : (occupied > 0 ? 100 : 0);
    // An overfull suite, 12 of 10, is held at 100 here, while the occupancy text still shows the
    // real numbers.
    percent = std::max(0.0, std::min(100.0, percent));
    std::string style;
    for (char c : suite.status) {
      // Turns a status into a style name, for example "NOT OPEN" into "not-open". The cast to
      // unsigned char is needed because tolower is undefined for negative values other than EOF.
      style += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    cards.push_back(jsonObject("id", suite.id, "name", suite.name, "short", suite.shortCode, "status", suite.status,
                               "statusStyle", std::move(style), "occupancy",
                               police::numberText(occupied) + " / " + police::numberText(capacity) + " occupied",
                               "occupied", countJson(occupied), "capacity", countJson(capacity), "percent",
                               static_cast<int>(percent)));
  }
  return jsonObject("title", "POLICE CUSTODY", "element", "custodyList", "cards", std::move(cards));
}

}  // namespace korvane
