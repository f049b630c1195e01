// The JSON field names of the records the engine keeps typed (units,
// hospitals, custody suites, suspects, command events), in record order.
// Reading a record keeps any other key in the record's `extra`; writing one
// directly must know which keys an `extra` could shadow. Both sides use these
// lists, so a field added to a record is added here once.
//
//   for (const char* field : UNIT_FIELDS) { ... }
#pragma once

namespace korvane {

inline constexpr const char* UNIT_FIELDS[] = {
    "id", "service", "type", "crew", "home", "capabilities", "qualifications", "creatorServiceId",
    "creatorServiceName", "status", "lat", "lon", "speed", "incidentId", "shiftStart", "shiftEnd", "mealStart",
    "mealEnd", "breakTaken", "breakDelayed", "breakDue", "breakRemaining", "route", "routeElapsed", "routeSource",
    "routeIndex", "routeProgressKm", "mobiliseRemaining", "sceneRemaining", "clearRemaining", "fireRemaining",
    "handoverRemaining", "bookingRemaining", "pursuitRemaining", "pursuitUpdate", "destinationHospitalId",
    "custodyId", "prisoner", "standbyTarget"};

inline constexpr const char* HOSPITAL_FIELDS[] = {"id",     "name",   "short",        "lat", "lon", "capabilities",
                                                  "status", "handoverDelay"};

inline constexpr const char* CUSTODY_SUITE_FIELDS[] = {"id",       "name",     "short",  "lat",
                                                       "lon",      "capacity", "occupied", "status"};

inline constexpr const char* SUSPECT_FIELDS[] = {"id",  "incidentId", "description", "lat",
                                                 "lon", "active",     "moveTimer",   "direction"};

inline constexpr const char* COMMAND_EVENT_FIELDS[] = {"masterId",    "declaredAt", "sourceIncidentId", "operational",
                                                       "tactical",    "strategic",  "active"};

}  // namespace korvane
