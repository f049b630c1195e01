// The unit and hospital records, their JSON, and the units of a new shift.
#include <cmath>
#include <cstdio>

#include "core/field_reader.h"
#include "dispatch/units_internal.h"
#include "korvane/catalogue.h"
#include "korvane/core.h"
#include "korvane/record_fields.h"

namespace korvane {
namespace {

// An absent value becomes an explicit null, so keys such as incidentId are written even when the
// unit has none.
Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Gives the clock text as seconds, "19:00" being 68400. A time that timeToSec cannot read becomes
// 0.
double clockField(const Json& record, const char* key) {
  return static_cast<double>(timeToSec(getString(record, key)).value_or(0));
}

// Nominal speed factors by type; stored with the unit, read by nothing.
double rosterSpeed(const std::string& service, const std::string& type) {
  if (service == "POLICE") return type == "ARV" ? 1.55 : type == "TRAFFIC" ? 1.45 : 1.3;
  if (service == "FIRE") return type == "RESCUE" ? 1.0 : 1.05;
  // Every service other than POLICE and FIRE ends up here, not just AMBULANCE.
  return type == "RRV" ? 1.45 : type == "HART" ? 1.0 : 1.15;
}

double specialistSpeed(const std::string& service, const std::string& type) {
  // The type is tested before the service, so a POLICE unit of type AIR SUPPORT gets 2.8 and not
  // 1.35.
  if (type == "AIR AMBULANCE" || type == "AIR SUPPORT") return 2.8;
  if (service == "POLICE") return 1.35;
  if (service == "FIRE") return 1.0;
  return 1.18;
}

// makeUnits turns to this only for units that list no capabilities of their own. A service not
// named here gets an empty list.
std::vector<std::string> defaultCapabilities(const std::string& service, const std::string& type) {
  if (service == "AMBULANCE") return {"STANDARD_RESPONSE"};
  if (service == "POLICE") {
    if (type == "ARV") return {"FIREARMS", "RESPONSE"};
    if (type == "TRAFFIC") return {"PURSUIT", "ROADS_POLICING", "RESPONSE"};
    return {"RESPONSE"};
  }
  if (service == "FIRE") {
    if (type == "RESCUE") return {"HEAVY_RESCUE", "RTC"};
    return {"PUMP", "WATER_SUPPLY"};
  }
  return {};
}

// Places the unit at its home station (the first station for an unknown
// home) and gives it its opening status.
void placeAtHome(const World& world, Unit& unit) {
  const Json& stations = world.catalogue().dataset("stations");
  // Without stations the unit keeps the position it was constructed with.
  if (!stations.is_array() || stations.empty()) return;
  // Starts on the first station, so the fallback is already in place if the loop finds no match.
  const Json* home = &stations[0];
  for (const auto& station : stations) {
    if (getString(station, "id") == unit.home) {
      home = &station;
      break;
    }
  }
  unit.lat = getNumber(*home, "lat");
  unit.lon = getNumber(*home, "lon");
}

// Fills in what roster and specialist units have in common; speed, meal times and capabilities are
// left to the callers. The service comes from the argument and not from the entry, because
// makeUnits may force it.
Unit baseUnit(const World& world, const Json& entry, const std::string& service) {
  Unit unit;
  unit.id = getString(entry, "id");
  unit.service = OpenEnum<Service>::fromText(service);
  unit.type = getString(entry, "type");
  unit.crew = getString(entry, "crew");
  unit.home = getString(entry, "home");
  // Has to follow the line that sets home, which placeAtHome reads to pick the station.
  placeAtHome(world, unit);
  unit.shiftStart = clockField(entry, "shiftStart");
  unit.shiftEnd = clockField(entry, "shiftEnd");
  // The opening status is set here, after shiftStart is known. With simTime at 68400, a start of
  // 68400 gives Available and a start of 72000 gives NotStarted.
  unit.status = unit.shiftStart <= world.state.simTime ? UnitStatus::Available : UnitStatus::NotStarted;
  return unit;
}

// The name must match exactly, and an empty list of enabled services leaves out every unit.
bool serviceEnabled(const World& world, const std::string& service) {
  return units::contains(world.state.enabledServices, service);
}

}  // namespace

// ---------------------------------------------------------------- JSON ---

Json toJson(const Unit& u) {
  Json j;
  j["id"] = u.id;
  j["service"] = u.service;
  j["type"] = u.type;
  j["crew"] = u.crew;
  j["home"] = u.home;
  j["capabilities"] = u.capabilities;
  j["qualifications"] = u.qualifications;
  // The two creator fields are left out when unset, unlike the optional ids below, which are
  // written as null.
  if (u.creatorServiceId) j["creatorServiceId"] = *u.creatorServiceId;
  if (u.creatorServiceName) j["creatorServiceName"] = *u.creatorServiceName;
  j["status"] = u.status;
  j["lat"] = u.lat;
  j["lon"] = u.lon;
  j["speed"] = u.speed;
  j["incidentId"] = optionalText(u.incidentId);
  j["shiftStart"] = u.shiftStart;
  j["shiftEnd"] = u.shiftEnd;
  j["mealStart"] = u.mealStart;
  j["mealEnd"] = u.mealEnd;
  j["breakTaken"] = u.breakTaken;
  j["breakDelayed"] = u.breakDelayed;
  j["breakDue"] = u.breakDue;
  j["breakRemaining"] = u.breakRemaining;
  writeRouteFields(j, u.movement);
  j["routeIndex"] = u.routeIndex;
  j["routeProgressKm"] = u.routeProgressKm;
  j["mobiliseRemaining"] = u.mobiliseRemaining;
  j["sceneRemaining"] = u.sceneRemaining;
  j["clearRemaining"] = u.clearRemaining;
  j["fireRemaining"] = u.fireRemaining;
  j["handoverRemaining"] = u.handoverRemaining;
  j["bookingRemaining"] = u.bookingRemaining;
  j["pursuitRemaining"] = u.pursuitRemaining;
  j["pursuitUpdate"] = u.pursuitUpdate;
  j["destinationHospitalId"] = optionalText(u.destinationHospitalId);
  j["custodyId"] = optionalText(u.custodyId);
  j["prisoner"] = u.prisoner ? Json{{"name", u.prisoner->name}, {"incidentId", u.prisoner->incidentId}} : Json(nullptr);
  j["standbyTarget"] = u.standbyTarget;
  // These are the keys the readers did not recognise, put back at the top level of the record.
  // They are written last and would replace a field of the same name; unitFromJson and
  // makeSpecialistUnitsV16 prevent that by keeping UNIT_FIELDS names out of extra.
  if (u.extra.is_object()) {
    for (auto it = u.extra.begin(); it != u.extra.end(); ++it) j[it.key()] = it.value();
  }
  return j;
}

std::optional<Unit> unitFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "A unit must be a JSON object.";
    return std::nullopt;
  }
  Unit u;
  // The reader keeps its failure in r.error, so the fields are read in one run and the result is
  // tested once further down. No partly read unit is returned.
  FieldReader r(record, "Unit");
  r.text("id", u.id);
  // Reported only if reading the id raised no error itself, so the more exact message is not
  // overwritten.
  if (u.id.empty() && r.error.empty()) r.error = "A unit needs an id.";
  r.text("service", u.service);
  r.text("type", u.type);
  r.text("crew", u.crew);
  r.text("home", u.home);
  r.texts("capabilities", u.capabilities);
  r.texts("qualifications", u.qualifications);
  r.optionalText("creatorServiceId", u.creatorServiceId);
  r.optionalText("creatorServiceName", u.creatorServiceName);
  r.text("status", u.status);
  r.number("lat", u.lat);
  r.number("lon", u.lon);
  r.number("speed", u.speed);
  r.optionalText("incidentId", u.incidentId);
  r.number("shiftStart", u.shiftStart);
  r.number("shiftEnd", u.shiftEnd);
  r.number("mealStart", u.mealStart);
  r.number("mealEnd", u.mealEnd);
  r.flag("breakTaken", u.breakTaken);
  r.flag("breakDelayed", u.breakDelayed);
  r.flag("breakDue", u.breakDue);
  r.number("breakRemaining", u.breakRemaining);
  r.number("routeIndex", u.routeIndex);
  r.number("routeProgressKm", u.routeProgressKm);
  r.number("mobiliseRemaining", u.mobiliseRemaining);
  r.number("sceneRemaining", u.sceneRemaining);
  r.number("clearRemaining", u.clearRemaining);
  r.number("fireRemaining", u.fireRemaining);
  r.number("handoverRemaining", u.handoverRemaining);
  r.number("bookingRemaining", u.bookingRemaining);
  r.number("pursuitRemaining", u.pursuitRemaining);
  r.number("pursuitUpdate", u.pursuitUpdate);
  r.optionalText("destinationHospitalId", u.destinationHospitalId);
  r.optionalText("custodyId", u.custodyId);
  if (const Json* prisoner = r.present("prisoner")) {
    if (prisoner->is_object()) {
      // A prisoner record without a name is called "Detainee".
      u.prisoner = Prisoner{getString(*prisoner, "name", "Detainee"), getString(*prisoner, "incidentId")};
    } else {
      r.fail("prisoner", "a record or null");
    }
  }
  if (const Json* target = r.present("standbyTarget")) {
    // Kept as raw JSON: it must be an object, but nothing inside it is checked here.
    if (target->is_object()) u.standbyTarget = *target;
    else r.fail("standbyTarget", "a record or null");
  }
  if (!r.error.empty()) {
    error = r.error;
    return std::nullopt;
  }
  // The autosave empties routes (a list or null in its place): such a unit
  // has no route and completes its movement on its next step.
  Json routeFields = {{"route", nullptr}, {"routeElapsed", getNumber(record, "routeElapsed")},
                      {"routeSource", getString(record, "routeSource", PROVIDER_FALLBACK)}};
  if (const Json* route = member(record, "route"); route && route->is_object()) routeFields["route"] = *route;
  // A route that is present but cannot be read rejects the whole unit.
  if (!readRouteFields(routeFields, u.movement, error)) return std::nullopt;
  // Unknown keys are kept so that toJson can write them back. A new Unit field must therefore be
  // in UNIT_FIELDS too, or it would be read as a field and stored again in extra.
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!isRecordField(UNIT_FIELDS, it.key())) u.extra[it.key()] = it.value();
  }
  return u;
}

Json toJson(const Hospital& h) {
  Json j;
  j["id"] = h.id;
  j["name"] = h.name;
  // The key is "short", which C++ reserves as a keyword, hence the different member name.
  j["short"] = h.shortCode;
  j["lat"] = h.lat;
  j["lon"] = h.lon;
  j["capabilities"] = h.capabilities;
  j["status"] = h.status;
  j["handoverDelay"] = h.handoverDelay;
  // Written after the known fields, as for units; hospitalFromJson keeps HOSPITAL_FIELDS names out
  // of extra, so nothing above is replaced.
  if (h.extra.is_object()) {
    for (auto it = h.extra.begin(); it != h.extra.end(); ++it) j[it.key()] = it.value();
  }
  return j;
}

// Works as unitFromJson does: either a whole hospital, or nullopt with the reason in error.
// makeHospitals passes it on as the converter for catalogue records, so its signature has to suit
// usableRecords.
std::optional<Hospital> hospitalFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "A hospital must be a JSON object.";
    return std::nullopt;
  }
  Hospital h;
  FieldReader r(record, "Hospital");
  r.text("id", h.id);
  if (h.id.empty() && r.error.empty()) r.error = "A hospital needs an id.";
  r.text("name", h.name);
  r.text("short", h.shortCode);
  r.number("lat", h.lat);
  r.number("lon", h.lon);
  r.texts("capabilities", h.capabilities);
  r.text("status", h.status);
  r.number("handoverDelay", h.handoverDelay);
  if (!r.error.empty()) {
    error = r.error;
    return std::nullopt;
  }
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!isRecordField(HOSPITAL_FIELDS, it.key())) h.extra[it.key()] = it.value();
  }
  return h;
}

// ------------------------------------------------------------- lookups ---

Unit* findUnit(GameState& state, std::string_view id) {
  // Searches in order and returns the first match, or null. The pointer leads into state.units, so
  // changes through it change the state, and adding or removing units can leave it dangling.
  for (auto& unit : state.units) {
    if (unit.id == id) return &unit;
  }
  return nullptr;
}

// The read-only twin, for callers that hold a const GameState, such as the standby panel.
const Unit* findUnit(const GameState& state, std::string_view id) {
  for (const auto& unit : state.units) {
    if (unit.id == id) return &unit;
  }
  return nullptr;
}

Hospital* findHospital(GameState& state, std::string_view id) {
  // The same rules as for findUnit: first match, null if there is none, and a pointer to be used
  // only while the list keeps its shape.
  for (auto& hospital : state.hospitals) {
    if (hospital.id == id) return &hospital;
  }
  return nullptr;
}

const Hospital* findHospital(const GameState& state, std::string_view id) {
  for (const auto& hospital : state.hospitals) {
    if (hospital.id == id) return &hospital;
  }
  return nullptr;
}

// ------------------------------------------------------------ building ---

std::vector<Unit> makeSpecialistUnitsV16(const World& world) {
  std::vector<Unit> made;
  const Json* list = member(world.catalogue().dataset("serviceResourcesV16"), "specialistUnits");
  // A missing or malformed list means no specialists, not an error.
  if (!list || !list->is_array()) return made;
  for (const auto& entry : *list) {
    std::string service = getString(entry, "service");
    if (!serviceEnabled(world, service)) continue;
    Unit unit = baseUnit(world, entry, service);
    FieldReader r(entry, "Specialist");
    r.texts("capabilities", unit.capabilities);
    r.texts("qualifications", unit.qualifications);
    // All specialists share this meal window; a mealWindow in the entry is not read.
    unit.mealStart = 69900;  // 19:25
    unit.mealEnd = 70800;    // 19:40
    unit.speed = specialistSpeed(service, unit.type);
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      // Other unknown keys of the entry travel with the unit in extra. mealWindow is held back
      // because the times set above take its place.
      if (!isRecordField(UNIT_FIELDS, it.key()) && it.key() != "mealWindow") unit.extra[it.key()] = it.value();
    }
    made.push_back(std::move(unit));
  }
  return made;
}

std::vector<Unit> makeUnits(const World& world) {
  const Catalogue& catalogue = world.catalogue();
  std::vector<Unit> made;
  // A forcedService overrides whatever the entry says; with null, each entry names its own
  // service. Entries of a service that is not enabled are skipped before a unit is built.
  auto addRoster = [&](const Json* list, const char* forcedService) {
    if (!list || !list->is_array()) return;
    for (const auto& entry : *list) {
      std::string service = forcedService ? forcedService : getString(entry, "service");
      if (!serviceEnabled(world, service)) continue;
      Unit unit = baseUnit(world, entry, service);
      const Json* meal = member(entry, "mealWindow");
      // Both ends of the window are needed; with fewer the unit keeps its default meal times.
      if (meal && meal->is_array() && meal->size() >= 2) {
        // The type is tested first because get<std::string> throws on a value that is not text.
        unit.mealStart = static_cast<double>(timeToSec((*meal)[0].is_string() ? (*meal)[0].get<std::string>() : "").value_or(0));
        unit.mealEnd = static_cast<double>(timeToSec((*meal)[1].is_string() ? (*meal)[1].get<std::string>() : "").value_or(0));
      }
      unit.speed = rosterSpeed(service, unit.type);
      made.push_back(std::move(unit));
    }
  };
  // The roster dataset holds its list under "units", while the police and fire datasets are the
  // lists themselves, hence the different ways of passing them.
  addRoster(member(catalogue.dataset("roster"), "units"), "AMBULANCE");
  addRoster(&catalogue.dataset("policeUnits"), nullptr);
  addRoster(&catalogue.dataset("fireUnits"), nullptr);

  // Specialists come after the rosters, so a roster unit wins when both use an id. Since made
  // grows as they are added, a repeated id among the specialists is dropped too.
  for (auto& specialist : makeSpecialistUnitsV16(world)) {
    bool used = false;
    for (const auto& unit : made) used = used || unit.id == specialist.id;
    if (!used) made.push_back(std::move(specialist));
  }
  // Runs once all units are gathered, so roster and specialist units get the same defaults. A
  // POLICE unit of type ARV that lists nothing ends up with FIREARMS and RESPONSE, and with ARV as
  // its qualification.
  for (auto& unit : made) {
    if (unit.capabilities.empty()) unit.capabilities = defaultCapabilities(unit.service.str(), unit.type);
    if (unit.qualifications.empty()) unit.qualifications = {unit.type};
  }
  return made;
}

std::vector<Hospital> makeHospitals(const World& world) {
  return usableRecords(world.catalogue().dataset("hospitals"), hospitalFromJson);
}

UnitStatus freeStatus(const GameState& state, const Unit& unit) {
  // The end of the shift is already off duty: with shiftEnd at 70800, a unit freed at 70799 is
  // Available and one freed at 70800 is OffDuty.
  return state.simTime >= unit.shiftEnd ? UnitStatus::OffDuty : UnitStatus::Available;
}

// ------------------------------------------------------------- helpers ---

namespace units {

void repaint(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

std::string minutesUp(double minutes) {
  // 4.2 gives "5" and exactly 5 stays "5". The value must be finite and fit a long long, or the
  // cast is undefined.
  return std::to_string(static_cast<long long>(std::ceil(minutes)));
}

std::string numberText(double value) {
  // The finite test and the 1e15 limit keep the cast below in range. 10.0 takes this branch and
  // gives "10"; 9.5 goes on to the JSON writer, which prints "9.5".
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return Json(value).dump();
}

// Keeps the first five characters, hours and minutes, and cuts off whatever formatClock puts after
// them.
std::string clockHM(double seconds) { return formatClock(seconds).substr(0, 5); }

std::string spaced(std::string code) {
  // The parameter is a copy, so the replacement leaves the caller's code untouched:
  // "ROADS_POLICING" comes back as "ROADS POLICING".
  for (char& c : code) {
    if (c == '_') c = ' ';
  }
  return code;
}

}  // namespace units
}  // namespace korvane
