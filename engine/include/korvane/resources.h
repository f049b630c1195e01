// The resource records of a shift: units (ambulance, police and fire crews,
// teams and aircraft) and hospitals. Both live in the game state, in creation
// order for units and catalogue order for hospitals; that order is the order
// of the panels and the tie-break of every "first" choice.
//
//   korvane::Unit unit;
//   unit.id = "AMB 01";
//   unit.status = korvane::UnitStatus::Available;
//   korvane::Json record = korvane::toJson(unit);     // the game's field names
//   std::string error;
//   auto back = korvane::unitFromJson(record, error);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvane/enums.h"
#include "korvane/json.h"
#include "korvane/routes.h"

namespace korvane {

// A person a police unit has arrested and holds until custody.
struct Prisoner {
  std::string name = "Detainee";
  std::string incidentId;
};

// One deployable resource. Statuses are those of UnitStatus (korvane/enums.h),
// whose texts the panels, map and log show; a save or catalogue record may
// carry another status or service text, which is kept as it was read.
struct Unit {
  std::string id;       // callsign, unique within the shift ("AMB 01", "ARV 1")
  OpenEnum<Service> service;
  std::string type;
  std::string crew;
  std::string home;  // station id; empty for creator units without a home
  std::vector<std::string> capabilities;
  std::vector<std::string> qualifications;
  std::optional<std::string> creatorServiceId, creatorServiceName;
  OpenEnum<UnitStatus> status = UnitStatus::Available;
  double lat = 0, lon = 0;
  double speed = 1;  // nominal factor by type; stored, never read
  std::optional<std::string> incidentId;

  // Crew shift and meal window, simulated seconds since midnight.
  double shiftStart = 0, shiftEnd = 0, mealStart = 0, mealEnd = 0;
  bool breakTaken = false, breakDelayed = false, breakDue = false;
  double breakRemaining = 0;

  // The route the unit follows and its progress (`route`, `routeElapsed`,
  // `routeSource`).
  RouteProgress movement;
  double routeIndex = 0, routeProgressKm = 0;  // kept for saved shifts; unused

  // Phase timers, simulated seconds.
  double mobiliseRemaining = 0, sceneRemaining = 0, clearRemaining = 0, fireRemaining = 0;
  double handoverRemaining = 0, bookingRemaining = 0, pursuitRemaining = 0, pursuitUpdate = 0;

  std::optional<std::string> destinationHospitalId;
  std::optional<std::string> custodyId;
  std::optional<Prisoner> prisoner;
  Json standbyTarget = nullptr;  // copy of the standby point while relocating

  // Fields of other subsystems, kept verbatim in their order.
  Json extra = Json::object();
};

Json toJson(const Unit& unit);
// Reads a unit written by toJson or by an older save (a missing field keeps
// its default; a route that is not a record is dropped, as the autosave
// empties routes). Nullopt with an error for a record that is unusable.
std::optional<Unit> unitFromJson(const Json& record, std::string& error);

// A hospital of the shift: a fresh copy of the catalogue record at each shift
// start, whose status moves between OPEN, DIVERT and CLOSED (a catalogue
// record's other text is kept as it was read).
struct Hospital {
  std::string id;
  std::string name;
  std::string shortCode;  // "short"
  double lat = 0, lon = 0;
  std::vector<std::string> capabilities;
  OpenEnum<HospitalStatus> status = HospitalStatus::Open;
  double handoverDelay = 0;  // minutes of baseline handover pressure
  Json extra = Json::object();
};

Json toJson(const Hospital& hospital);
std::optional<Hospital> hospitalFromJson(const Json& record, std::string& error);

// A police custody suite of the shift: a fresh copy of the catalogue record at
// each shift start. Occupancy only rises; a suite takes prisoners while its
// status is "OPEN" and it has space.
struct CustodySuite {
  std::string id;
  std::string name;
  std::string shortCode;  // "short"
  double lat = 0, lon = 0;
  double capacity = 0, occupied = 0;  // written as whole numbers when they are
  std::string status;                 // "OPEN", or another text as read
  Json extra = Json::object();
};

Json toJson(const CustodySuite& suite);
std::optional<CustodySuite> custodySuiteFromJson(const Json& record, std::string& error);
// A count as a record holds it: a whole number as an integer.
Json countJson(double value);

}  // namespace korvane
