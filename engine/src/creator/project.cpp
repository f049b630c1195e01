// The creator's project record: the starter, ids and slugs, the header, the
// content the page's forms add, validation, and the two local libraries.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "creator/creator_support.h"
#include "creator/library.h"
#include "korvane/catalogue.h"
#include "korvane/creator.h"

namespace korvane {

namespace creator {

// A missing field or one that is not an array reads as an empty list, so callers can loop without
// checks. The shared empty array is static, which keeps the returned reference valid; otherwise
// the reference points into project and lasts as long as that list does.
const Json& list(const Json& project, std::string_view field) {
  static const Json empty = Json::array();
  const Json* items = member(project, field);
  return items && items->is_array() ? *items : empty;
}

// The writing counterpart of list: a missing or wrongly typed field is replaced by an empty array
// inside the project, so whatever was stored there is lost.
Json& writableList(Json& project, std::string_view field) {
  Json& items = project[std::string(field)];
  if (!items.is_array()) items = Json::array();
  return items;
}

// Returns the first match, so with duplicate ids the earlier item wins. Only string values are
// compared: an item whose id is the number 5 is not found by "5". The pointer leads into items and
// must not outlive it or be kept across changes to it.
const Json* findById(const Json& items, std::string_view value, std::string_view field) {
  if (!items.is_array()) return nullptr;
  for (const auto& item : items) {
    const Json* v = member(item, field);
    if (v && v->is_string() && v->get<std::string>() == value) return &item;
  }
  return nullptr;
}

// Whole numbers are stored as integers, so 3.0 is written as 3 while 2.5 stays as it is. The limit
// of 1e15 lies below 2^53, the range in which a double holds each whole number exactly, so the
// cast loses nothing.
Json numberValue(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

std::string numberText(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity");
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  char text[40];
  // Finds the shortest text that reads back as the same double. For 51.5 the tries are "5e+01",
  // "52" and then "51.5", which matches. Seventeen digits are enough for any finite double, so the
  // last try is exact.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

std::string fixed4(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string out = text;
  // A small negative value such as -0.00001 rounds to "-0.0000"; the sign is dropped so that zero
  // has one spelling.
  if (out == "-0.0000") out = "0.0000";
  return out;
}

std::string trim(std::string_view text) {
  std::size_t b = text.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return "";
  std::size_t e = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(b, e - b + 1));
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// Entries that are not strings are dropped and the rest keep their order. A value that is not an
// array gives an empty list.
std::vector<std::string> stringList(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

void repaint(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

}  // namespace creator

using creator::findById;
using creator::list;
using creator::trim;
using creator::writableList;

namespace {

constexpr const char* BASE_SERVICES[] = {"AMBULANCE", "POLICE", "FIRE"};

bool isBaseService(std::string_view service) {
  return std::find(std::begin(BASE_SERVICES), std::end(BASE_SERVICES), service) != std::end(BASE_SERVICES);
}

std::string base36(std::uint64_t value) {
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // The body runs before the test, so 0 gives "0" rather than an empty text. For 37 the digits
  // come out as 1 and 1, each put in front, giving "11".
  do {
    out.insert(out.begin(), digits[value % 36]);
    value /= 36;
  } while (value);
  return out;
}

// Zero counts as "not given" along with NaN and infinity, since creatorNumber reads an empty form
// field as 0.
bool nonZeroNumber(double value) { return std::isfinite(value) && value != 0; }

// The map centre of the project, for coordinates the player left empty.
double mapField(const Json& project, const char* field, double fallback) {
  const Json* map = member(project, "map");
  return map ? getNumber(*map, field, fallback) : fallback;
}

// Picks the first usable of three values: the form's number, the project's map centre, then the
// fallback. An empty field in a project centred on latitude 52 gives 52. A typed 0 is treated like
// an empty field, and unreadable text also falls through.
double coordinate(const Json& value, const Json& project, const char* centreField, double fallback) {
  double given = creatorNumber(&value);
  return nonZeroNumber(given) ? given : mapField(project, centreField, fallback);
}

// The project being edited, created from the starter if there is none. The reference points into
// the world's state, so edits through it take effect directly.
Json& working(World& world) {
  creatorEnsure(world);
  return world.state.creatorProject;
}

// An empty choice is stored as null rather than as an empty string.
Json nullableText(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// A slug id that does not collide with the list's ids: base, then base + joiner + 2, 3, ...
std::string freeId(const Json& items, const std::string& base, const char* joiner) {
  if (!findById(items, base)) return base;
  for (int n = 2;; ++n) {
    std::string candidate = base + joiner + std::to_string(n);
    if (!findById(items, candidate)) return candidate;
  }
}

}  // namespace

// ------------------------------------------------------------ helpers ---

std::string creatorSlug(std::string_view text, std::string_view fallback) {
  std::string out;
  // A run of other characters is remembered and becomes one dash, written only when another letter
  // or digit follows. " Fire & Rescue!" therefore gives "fire-rescue", with no dash at either end.
  bool pendingDash = false;
  for (char raw : text) {
    char c = raw >= 'A' && raw <= 'Z' ? static_cast<char>(raw - 'A' + 'a') : raw;
    // Only ASCII letters and digits are kept; the bytes of an accented letter count as separators.
    // A text with nothing left gives the fallback.
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      pendingDash = true;
      continue;
    }
    if (pendingDash && !out.empty()) out += '-';
    pendingDash = false;
    out += c;
  }
  return out.empty() ? std::string(fallback) : out;
}

// Joins the prefix, the clock and a random draw, both in base 36. At 37 ms with a draw of 36,
// "station" gives "station-11-10". Nothing compares the result with existing ids; it relies on
// time and chance to differ.
std::string creatorUid(World& world, std::string_view prefix) {
  auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(world.nowMs(), 0));
  // A negative clock is raised to 0 before the unsigned cast above, and the draw is held to 99999
  // even if random() returned exactly 1.
  auto draw = static_cast<std::uint64_t>(std::floor(world.random() * 100000));
  return std::string(prefix) + "-" + base36(now) + "-" + base36(std::min<std::uint64_t>(draw, 99999));
}

std::vector<std::string> creatorParseList(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The test allows pos to equal the size, so the piece after a trailing comma is looked at and
  // dropped as empty. When no comma is left, end is the size and pos moves past it, which ends the
  // loop. "a, ,b" gives "a" and "b".
  while (pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string item = trim(text.substr(pos, end - pos));
    if (!item.empty()) out.push_back(item);
    pos = end + 1;
  }
  return out;
}

// Reads a form or project value the way JavaScript's Number() would for the cases handled here:
// missing, null and blank give 0, and text that is not a number gives NaN. Values of other types,
// including booleans, give NaN. Callers must check for finite, since a text like "1e999" passes
// and overflows to infinity.
double creatorNumber(const Json* value) {
  if (!value || value->is_null()) return 0;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nan("");
  std::string text = trim(value->get<std::string>());
  if (text.empty()) return 0;
  // Number() accepts decimal text only (and hexadecimal, which no form field offers).
  for (char c : text) {
    // Checked first because strtod would also accept "inf", "nan" and hexadecimal text.
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nan("");
  }
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  // The whole text must be used up: for "1-2" strtod stops after the 1, so the result is NaN.
  return end == text.c_str() + text.size() ? parsed : std::nan("");
}

// Maps a project's service id to one of the three base services. An unknown id or an unrecognised
// base gives AMBULANCE, so callers can use the result without checking it.
std::string creatorBaseService(const Json& project, std::string_view serviceId) {
  const Json* service = findById(list(project, "services"), serviceId);
  std::string base = service ? getString(*service, "baseService") : "";
  return isBaseService(base) ? base : "AMBULANCE";
}

std::string creatorPriorityGameValue(const Json& project, std::string_view priorityId) {
  const Json* priority = findById(list(project, "priorities"), priorityId);
  // An unknown priority weighs 1, and one without a weight reads as 0; both end as "Low". The
  // limits are lower bounds, so 2.5 is "Medium" and 3 is "High".
  double weight = priority ? creatorNumber(member(*priority, "weight")) : 1;
  if (!std::isfinite(weight)) weight = 1;
  if (weight >= 4) return "Critical";
  if (weight >= 3) return "High";
  if (weight >= 2) return "Medium";
  return "Low";
}

// ------------------------------------------------------------ project ---

Json creatorStarter(const World& world) {
  // The catalogue's starter project is used when it holds an object; the built-in one below is the
  // fallback. It has a service and a priority, the two lists creatorValidate requires not to be
  // empty.
  const Json* starter = member(world.catalogue().dataset("creatorDefaults"), "starterProject");
  if (starter && starter->is_object()) return *starter;
  return Json{{"id", "creator-project"},
              {"name", "My Project"},
              {"author", "Local Creator"},
              {"description", ""},
              {"map",
               {{"mode", "REAL"},
                {"centreLat", CREATOR_DEFAULT_LAT},
                {"centreLon", CREATOR_DEFAULT_LON},
                {"zoom", 10},
                {"backgroundImage", nullptr}}},
              {"services", Json::array({{{"id", "AMBULANCE"}, {"name", "Ambulance"}, {"baseService", "AMBULANCE"}}})},
              {"priorities", Json::array({{{"id", "high"}, {"name", "High"}, {"weight", 3}}})},
              {"stations", Json::array()},
              {"hospitals", Json::array()},
              {"resources", Json::array()},
              {"incidents", Json::array()},
              {"triggers", Json::array()}};
}

// Leaves an existing project object alone, so it can be called before each edit.
void creatorEnsure(World& world) {
  if (!world.state.creatorProject.is_object()) world.state.creatorProject = creatorStarter(world);
}

namespace {

// A position the live map can place: latitude -90..90 and longitude
// -180..180, finite. A field left out reads as 0 when played and is no
// error; one that is there must be such a number.
void checkPosition(CreatorValidation& v, const std::string& what, const Json& item, const char* latField,
                   const char* lonField) {
  struct Axis {
    const char* field;
    const char* label;
    double limit;
  };
  // Both axes go through the same checks and each can add its own error. A station "North" at
  // latitude 91 gives "Station North has latitude 91: it must be -90 to 90."
  for (const Axis& axis : {Axis{latField, "latitude", 90}, Axis{lonField, "longitude", 180}}) {
    const Json* value = member(item, axis.field);
    if (!value) continue;
    const std::string range = "-" + creator::numberText(axis.limit) + " to " + creator::numberText(axis.limit);
    // Stricter than creatorNumber: the text "51.5" is an error here, although a form field holding
    // it would be accepted and stored as a number.
    if (!value->is_number() || !std::isfinite(value->get<double>())) {
      v.errors.push_back(what + " has no valid " + axis.label + ": it must be a number from " + range + ".");
    } else if (std::fabs(value->get<double>()) > axis.limit) {
      v.errors.push_back(what + " has " + axis.label + " " + creator::numberText(value->get<double>()) + ": it must be " +
                         range + ".");
    }
  }
}

}  // namespace

// Collects all problems rather than stopping at the first, and changes nothing in the project.
// Errors are for references and positions that do not hold; warnings are for gaps that play has a
// fallback for, or for lists that are empty.
CreatorValidation creatorValidate(const Json& project) {
  CreatorValidation v;
  const Json& services = list(project, "services");
  const Json& priorities = list(project, "priorities");
  const Json& stations = list(project, "stations");
  const Json& resources = list(project, "resources");
  const Json& incidents = list(project, "incidents");
  // An item without a service id normally fails here as well, since the id must match one in the
  // project's list.
  auto knownService = [&](const Json& item) { return findById(services, getString(item, "serviceId")) != nullptr; };

  if (trim(getString(project, "name")).empty()) v.errors.push_back("Project name is required.");
  if (services.empty()) v.errors.push_back("Add at least one emergency service.");
  if (priorities.empty()) v.errors.push_back("Add at least one priority.");
  for (const auto& station : stations) {
    if (!knownService(station)) v.errors.push_back("Station " + getString(station, "name") + " has an unknown service.");
  }
  for (const auto& resource : resources) {
    if (!knownService(resource)) {
      v.errors.push_back("Resource " + getString(resource, "callsign") + " has an unknown service.");
    }
  }
  for (const auto& incident : incidents) {
    std::string type = getString(incident, "type");
    if (!knownService(incident)) v.errors.push_back("Incident " + type + " has an unknown service.");
    if (!findById(priorities, getString(incident, "priorityId"))) {
      v.errors.push_back("Incident " + type + " has an unknown priority.");
    }
  }
  if (const Json* map = member(project, "map"); map && map->is_object()) {
    checkPosition(v, "The map centre", *map, "centreLat", "centreLon");
  }
  for (const auto& station : stations) checkPosition(v, "Station " + getString(station, "name"), station, "lat", "lon");
  for (const auto& hospital : list(project, "hospitals")) {
    checkPosition(v, "Destination " + getString(hospital, "name"), hospital, "lat", "lon");
  }
  for (const auto& resource : resources) {
    checkPosition(v, "Resource " + getString(resource, "callsign"), resource, "lat", "lon");
  }
  for (const auto& incident : incidents) {
    checkPosition(v, "Incident " + getString(incident, "type"), incident, "lat", "lon");
  }
  for (const auto& trigger : list(project, "triggers")) {
    // Other actions do not use a template, so their template id is not checked.
    if (getString(trigger, "actionType") != "SPAWN_INCIDENT") continue;
    std::string templateId = getString(trigger, "incidentTemplateId");
    if (templateId.empty() || !findById(incidents, templateId)) {
      v.errors.push_back("Trigger " + getString(trigger, "name") + " needs a valid incident template.");
    }
  }

  for (const auto& resource : resources) {
    std::string home = getString(resource, "homeStationId");
    // An empty home is a valid choice and gives no warning. An id left behind after its station
    // was deleted does, and creatorCustomUnits then places the unit by the resource's own
    // coordinates.
    if (!home.empty() && !findById(stations, home)) {
      v.warnings.push_back("Resource " + getString(resource, "callsign") + " has no valid home station.");
    }
  }
  if (stations.empty()) v.warnings.push_back("No custom stations have been created.");
  if (resources.empty()) v.warnings.push_back("No custom resources have been created.");
  if (incidents.empty()) v.warnings.push_back("No custom incident templates have been created.");
  return v;
}

// Writes the header fields into the working project, with defaults for an empty name and author.
// The content lists are not touched.
void creatorReadHeader(World& world, const CreatorHeader& header) {
  Json& project = working(world);
  std::string name = trim(header.name), author = trim(header.author);
  project["name"] = name.empty() ? "Untitled Project" : name;
  project["author"] = author.empty() ? "Local Creator" : author;
  project["description"] = trim(header.description);
  Json& map = project["map"];
  if (!map.is_object()) map = Json::object();
  // A mode other than "FICTIONAL" is stored as "REAL", so the project holds one of two values.
  map["mode"] = header.mapMode == "FICTIONAL" ? "FICTIONAL" : "REAL";
  double lat = creatorNumber(&header.centreLat), lon = creatorNumber(&header.centreLon);
  double zoom = creatorNumber(&header.zoom);
  // An empty, zero or unreadable field returns to the fixed default, not to the centre the project
  // had before. No range is checked here; creatorValidate reports a latitude such as 95.
  map["centreLat"] = creator::numberValue(nonZeroNumber(lat) ? lat : CREATOR_DEFAULT_LAT);
  map["centreLon"] = creator::numberValue(nonZeroNumber(lon) ? lon : CREATOR_DEFAULT_LON);
  map["zoom"] = creator::numberValue(nonZeroNumber(zoom) ? zoom : CREATOR_DEFAULT_ZOOM);
  // Only filled in when absent, so saving the header keeps an image set by creatorSetMapImage.
  if (!map.contains("backgroundImage")) map["backgroundImage"] = nullptr;
}

// ------------------------------------------------------------ content ---

bool creatorAddService(World& world, const CreatorServiceForm& form) {
  // A blank name is refused before the working project is fetched, so a refused form changes
  // nothing.
  std::string name = trim(form.name);
  if (name.empty()) return false;
  Json& project = working(world);
  Json& services = writableList(project, "services");
  std::string base = creatorSlug(name, "service");
  // Service ids use capitals and underscores, like the base service names. "Mountain Rescue"
  // becomes "mountain-rescue" and then "MOUNTAIN_RESCUE"; adding it again gives
  // "MOUNTAIN_RESCUE_2".
  for (char& c : base) c = c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  std::string baseService = isBaseService(form.baseService) ? form.baseService : "AMBULANCE";
  services.push_back({{"id", freeId(services, base, "_")}, {"name", name}, {"baseService", baseService}});
  return true;
}

// Priority ids keep the slug form: a second "High" gets "high-2". A weight that is empty, zero or
// unreadable is stored as 1, which creatorPriorityGameValue reads as "Low".
bool creatorAddPriority(World& world, const CreatorPriorityForm& form) {
  std::string name = trim(form.name);
  if (name.empty()) return false;
  Json& project = working(world);
  Json& priorities = writableList(project, "priorities");
  double weight = creatorNumber(&form.weight);
  priorities.push_back({{"id", freeId(priorities, creatorSlug(name, "priority"), "-")},
                        {"name", name},
                        {"weight", creator::numberValue(nonZeroNumber(weight) ? weight : 1)}});
  return true;
}

// Returns false on a blank name. The service id is stored as the form gives it, and
// creatorValidate reports it if no such service exists. The position is fixed now: moving the map
// centre later does not move a station whose coordinates were left empty.
bool creatorAddStation(World& world, const CreatorStationForm& form) {
  std::string name = trim(form.name);
  if (name.empty()) return false;
  Json& project = working(world);
  std::string id = creatorUid(world, "station");
  writableList(project, "stations")
      .push_back({{"id", id},
                  {"name", name},
                  {"serviceId", form.serviceId},
                  {"lat", coordinate(form.lat, project, "centreLat", CREATOR_DEFAULT_LAT)},
                  {"lon", coordinate(form.lon, project, "centreLon", CREATOR_DEFAULT_LON)}});
  return true;
}

// Capabilities arrive as one comma-separated text and are stored as a list, so "Trauma, Burns"
// gives two entries.
bool creatorAddHospital(World& world, const CreatorHospitalForm& form) {
  std::string name = trim(form.name);
  if (name.empty()) return false;
  Json& project = working(world);
  std::string id = creatorUid(world, "hospital");
  writableList(project, "hospitals")
      .push_back({{"id", id},
                  {"name", name},
                  {"capabilities", creatorParseList(form.capabilities)},
                  {"lat", coordinate(form.lat, project, "centreLat", CREATOR_DEFAULT_LAT)},
                  {"lon", coordinate(form.lon, project, "centreLon", CREATOR_DEFAULT_LON)}});
  return true;
}

// Needs both a callsign and a unit type. The callsign becomes the unit's id when played, so a
// second resource with the same callsign can be saved here but may be skipped by
// creatorCustomUnits.
bool creatorAddResource(World& world, const CreatorResourceForm& form) {
  std::string callsign = trim(form.callsign), unitType = trim(form.unitType);
  if (callsign.empty() || unitType.empty()) return false;
  Json& project = working(world);
  std::string id = creatorUid(world, "resource");
  writableList(project, "resources")
      .push_back({{"id", id},
                  {"callsign", callsign},
                  {"unitType", unitType},
                  {"serviceId", form.serviceId},
                  {"homeStationId", nullableText(form.homeStationId)},
                  {"lat", coordinate(form.lat, project, "centreLat", CREATOR_DEFAULT_LAT)},
                  {"lon", coordinate(form.lon, project, "centreLon", CREATOR_DEFAULT_LON)},
                  {"capabilities", creatorParseList(form.capabilities)},
                  {"qualifications", creatorParseList(form.qualifications)}});
  return true;
}

// Adds an incident template. Its generated id is what a trigger's incidentTemplateId refers to,
// and the priority and service ids are stored unchecked for creatorValidate to test.
bool creatorAddIncident(World& world, const CreatorIncidentForm& form) {
  std::string type = trim(form.type);
  if (type.empty()) return false;
  Json& project = working(world);
  std::string address = trim(form.address), opener = trim(form.opener);
  std::string id = creatorUid(world, "incident");
  writableList(project, "incidents")
      .push_back({{"id", id},
                  {"type", type},
                  {"serviceId", form.serviceId},
                  {"priorityId", form.priorityId},
                  {"address", address.empty() ? "Creator location" : address},
                  {"lat", coordinate(form.lat, project, "centreLat", CREATOR_DEFAULT_LAT)},
                  {"lon", coordinate(form.lon, project, "centreLon", CREATOR_DEFAULT_LON)},
                  {"opener", opener.empty() ? "Emergency reported: " + type + "." : opener},
                  {"riskNotes", trim(form.riskNotes)}});
  return true;
}

// Has no required field, so it adds a trigger on each call and returns true. A value that is empty
// or unreadable becomes 0, which makes a TIME_ELAPSED trigger due at the first check.
bool creatorAddTrigger(World& world, const CreatorTriggerForm& form) {
  Json& project = working(world);
  std::string name = trim(form.name);
  double value = creatorNumber(&form.conditionValue);
  std::string id = creatorUid(world, "trigger");
  writableList(project, "triggers")
      .push_back({{"id", id},
                  {"name", name.empty() ? "Creator Trigger" : name},
                  {"conditionType", form.conditionType},
                  {"conditionValue", creator::numberValue(nonZeroNumber(value) ? value : 0)},
                  {"actionType", form.actionType},
                  {"incidentTemplateId", nullableText(form.incidentTemplateId)},
                  {"message", trim(form.message)},
                  {"fired", false}});
  return true;
}

// The lists creatorDeleteItem may change. A new content list must be added here before its items
// can be deleted.
const std::vector<std::string>& creatorListNames() {
  static const std::vector<std::string> names{"services",  "priorities", "stations", "hospitals",
                                              "resources", "incidents",  "triggers"};
  return names;
}

bool creatorDeleteItem(World& world, std::string_view field, std::size_t index) {
  const auto& names = creatorListNames();
  // Checked before writableList, which would otherwise create a list under an unknown name or
  // replace a field such as "map" with an empty one.
  if (std::find(names.begin(), names.end(), field) == names.end()) return false;
  Json& items = writableList(working(world), field);
  // The index refers to the list as it is now. Deleting shifts later items down by one, so an
  // index taken before another delete may point to a different item.
  if (index >= items.size()) return false;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Works out the decoded size of a base64 image from its text without decoding it. Returns nullopt
// when the prefix is not one of the three, the payload is empty or the base64 form is wrong.
// Prefixes must match exactly, including letter case.
std::optional<std::int64_t> creatorImageBytes(std::string_view dataUrl) {
  static constexpr std::string_view PREFIXES[] = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                                  "data:image/webp;base64,"};
  std::string_view payload;
  for (auto prefix : PREFIXES) {
    if (dataUrl.substr(0, prefix.size()) == prefix) payload = dataUrl.substr(prefix.size());
  }
  if (payload.empty()) return std::nullopt;
  std::int64_t length = 0, padding = 0;
  for (char c : payload) {
    bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (digit && padding == 0) {
      ++length;
    } else {
      return std::nullopt;
    }
  }
  // Base64 comes in groups of four characters with at most two "=". Each digit carries six bits,
  // so "QUI=" has 3 digits and gives 3 * 3 / 4 = 2 bytes, rounded down.
  if (padding > 2 || (length + padding) % 4 != 0) return std::nullopt;
  return length * 3 / 4;
}

// Stores the text as given and switches the map to "FICTIONAL", so the image and the mode change
// together.
void creatorSetMapImage(World& world, std::string_view dataUrl) {
  Json& map = working(world)["map"];
  if (!map.is_object()) map = Json::object();
  map["backgroundImage"] = std::string(dataUrl);
  map["mode"] = "FICTIONAL";
}

// Removes the image but leaves the mode as it is; creatorReadHeader can set it back to "REAL".
void creatorClearMapImage(World& world) {
  Json& map = working(world)["map"];
  if (!map.is_object()) map = Json::object();
  map["backgroundImage"] = nullptr;
}

// ------------------------------------------------------------- stores ---

Json creatorLoadStore(World& world, std::string_view key) {
  auto stored = world.store().get(key);
  if (!stored) return Json::array();
  // The community list is keyed by "communityId", so a record there that cannot be read must keep
  // its id under that field for lookups to find it. A key with nothing stored gives an empty list.
  return creator::readLibrary(*stored, key == CREATOR_COMMUNITY_KEY ? "communityId" : "id");
}

// Replaces the whole stored list, so items must be the full list, as loaded and then changed. The
// result is whatever the store reports.
bool creatorSaveStore(World& world, std::string_view key, const Json& items) {
  return world.store().set(key, creator::writeLibrary(items));
}

bool creatorUnreadable(const Json& project) { return creator::unreadable(project); }

// Saves the working project into the project list, replacing the record with the same id or adding
// a new one.
bool creatorSave(World& world) {
  Json& project = working(world);
  std::string id = getString(project, "id");
  // A project still carrying the starter's id gets its own, or separate projects begun from the
  // starter would overwrite each other. The id is set on the working project itself, so the next
  // save finds the same record instead of adding another.
  if (id.empty() || id == CREATOR_STARTER_ID) project["id"] = creatorUid(world, "project");
  id = getString(project, "id");
  Json items = creatorLoadStore(world, CREATOR_PROJECTS_KEY);
  bool replaced = false;
  for (auto& item : items) {
    if (getString(item, "id") == id) {
      // Replaced in place, so the project keeps its position in the list.
      item = project;
      replaced = true;
      break;
    }
  }
  if (!replaced) items.push_back(project);
  return creatorSaveStore(world, CREATOR_PROJECTS_KEY, items);
}

bool creatorPublish(World& world) {
  // A copy is published, so the working project does not gain the community fields and later edits
  // to it do not change the published entry. Each call adds a new entry with its own communityId,
  // even for the same project.
  Json entry = working(world);
  entry["communityId"] = creatorUid(world, "community");
  entry["publishedAt"] = formatIsoTime(world.nowMs());
  Json items = creatorLoadStore(world, CREATOR_COMMUNITY_KEY);
  items.push_back(std::move(entry));
  return creatorSaveStore(world, CREATOR_COMMUNITY_KEY, items);
}

bool creatorInstall(World& world, std::string_view communityId) {
  auto entry = creatorCommunityProject(world, communityId);
  if (!entry) return false;
  Json project = *entry;
  // The community fields are dropped and a new id is given, so the result is an ordinary local
  // project. Installing the same entry twice gives two separate projects, and the working project
  // stays as it is.
  project.erase("communityId");
  project.erase("publishedAt");
  project["id"] = creatorUid(world, "project");
  project["name"] = getString(project, "name") + " (Installed)";
  Json items = creatorLoadStore(world, CREATOR_PROJECTS_KEY);
  items.push_back(std::move(project));
  return creatorSaveStore(world, CREATOR_PROJECTS_KEY, items);
}

// Replaces the working project without saving it. The new one already has its own id, and it
// enters the project list when creatorSave is called.
void creatorNewProject(World& world) {
  Json project = creatorStarter(world);
  project["id"] = creatorUid(world, "project");
  world.state.creatorProject = std::move(project);
}

bool creatorLoadProject(World& world, std::string_view projectId) {
  auto project = creatorStoredProject(world, projectId);
  // An unreadable record holds just its id, name and stored text, so it cannot become the working
  // project. On false the current project is left untouched.
  if (!project || creatorUnreadable(*project)) return false;
  world.state.creatorProject = std::move(*project);
  return true;
}

bool creatorDeleteProject(World& world, std::string_view projectId) {
  Json items = creatorLoadStore(world, CREATOR_PROJECTS_KEY);
  Json kept = Json::array();
  // Every record with this id is dropped, including duplicates. Unreadable records with other ids
  // are kept and written back.
  for (auto& item : items) {
    if (getString(item, "id") != projectId) kept.push_back(std::move(item));
  }
  // Moving items out empties them but leaves the size of the array unchanged, so the two sizes
  // still tell whether something was removed. From 3 items with one match, kept has 2 and the list
  // is saved; with no match the store is not written.
  if (kept.size() == items.size()) return false;
  return creatorSaveStore(world, CREATOR_PROJECTS_KEY, kept);
}

std::optional<Json> creatorStoredProject(World& world, std::string_view projectId) {
  Json items = creatorLoadStore(world, CREATOR_PROJECTS_KEY);
  // Returns a copy, because found points into the local list, which is gone once the function
  // returns. An unreadable record is returned too, so callers check creatorUnreadable when they
  // need a playable project.
  if (const Json* found = findById(items, projectId)) return *found;
  return std::nullopt;
}

std::optional<Json> creatorCommunityProject(World& world, std::string_view communityId) {
  Json items = creatorLoadStore(world, CREATOR_COMMUNITY_KEY);
  // Looks under "communityId" because an entry also carries the "id" of the project it was
  // published from, and several entries can share that one.
  if (const Json* found = findById(items, communityId, "communityId")) return *found;
  return std::nullopt;
}

}  // namespace korvane
