// Session definitions and their stations: vocabulary, id normalisation, JSON
// records, the catalogue defaults, the stored template and the visibility
// rules that decide what each desk is shown.
#include <algorithm>

#include "korvane/catalogue.h"
#include "korvane/session.h"

namespace korvane {
namespace {

// Compares whole strings, so upper and lower case differ and "*" has no special meaning here;
// controls() tests for it separately.
bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Reads leniently: a missing key or a value that is not an array gives an empty list, and items
// that are not strings are skipped. For example ["A", 3, "B"] yields A and B.
std::vector<std::string> stringList(const Json& record, std::string_view key) {
  std::vector<std::string> out;
  const Json* list = member(record, key);
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Only a truly empty text is replaced; one made of spaces is kept. Use isBlank() where spaces
// should count as empty.
std::string orDefault(std::string text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

std::string base36(std::uint64_t n) {
  const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out;
  // The loop runs at least once so that 0 gives "0". Digits come out lowest first and are put in
  // front: 1295 gives Z, then 35 gives another Z, so the result is "ZZ".
  do {
    out.insert(out.begin(), digits[n % 36]);
    n /= 36;
  } while (n);
  return out;
}

// Expects lower-case hexadecimal digits and does not check them. "ff" becomes 15 * 16 + 15 = 255.
std::uint64_t hexValue(std::string_view hex) {
  std::uint64_t n = 0;
  for (char c : hex) n = n * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  return n;
}

// An empty text counts as blank too, since no other character is found in it.
bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

// The first text of each pair is the key stored in SessionStation::permissions and compared by
// has(), the second is for display. Changing a key would cut off stored templates that hold the
// old one.
const LabelledList& permissionLabels() {
  static const LabelledList list{
      {"VIEW_INCIDENTS", "View incidents"},
      {"ANSWER_CALLS", "Answer calls"},
      {"UPDATE_CAD", "Update CAD"},
      {"DISPATCH_AMBULANCE", "Dispatch Ambulance"},
      {"DISPATCH_POLICE", "Dispatch Police"},
      {"DISPATCH_FIRE", "Dispatch Fire"},
      {"ACK_RADIO", "Acknowledge radio"},
      {"DECLARE_MAJOR", "Declare major incident"},
      {"MANAGE_RESOURCES", "Manage resources"},
      {"MANAGE_STATIONS", "Manage stations"},
      {"VIEW_POLICE_INTEL", "View Police intelligence"},
      {"VIEW_HOSPITALS", "View hospitals"},
      {"MANAGE_WORKLOAD", "Manage workload"},
      {"ROUTE_999_CALL", "Route 999 calls"},
  };
  return list;
}

// The keys are the role texts kept in SessionStation::roles, which hasRole() compares exactly; the
// labels can change freely.
const LabelledList& roleLabels() {
  static const LabelledList list{
      {"GATEWAY", "999 Gateway"},       {"CALL_HANDLING", "Call Handling"},   {"DISPATCH", "Dispatch"},
      {"SUPERVISOR", "Supervisor"},     {"MAJOR_INCIDENT", "Major Incident"}, {"INTELLIGENCE", "Intelligence"},
      {"HOSPITAL_LIAISON", "Hospital Liaison"},
  };
  return list;
}

// AUTHORISED_SERVICES is also the mode stationFromJson() gives a station whose record names none.
const LabelledList& visibilityLabels() {
  static const LabelledList list{{"SERVICE_ONLY", "Service only"},
                                 {"AUTHORISED_SERVICES", "Authorised services"},
                                 {"FULL_OPERATIONAL", "Full operational"}};
  return list;
}

// kernelStationOf() looks for PLAYER, and an occupant record without a type is read as VACANT.
const LabelledList& occupantTypes() {
  static const LabelledList list{{"PLAYER", "PLAYER"}, {"AI", "AI"}, {"VACANT", "VACANT"}};
  return list;
}

// HOST_ASSIGN is the fallback wherever a definition is built or completed in this code.
const LabelledList& assignmentModeLabels() {
  static const LabelledList list{{"HOST_ASSIGN", "Session holder assigns players"},
                                 {"PLAYER_CLAIM", "Players claim stations"}};
  return list;
}

// ASK_HOST is the fallback in the default definition and the recommended control room;
// definitionFromJson() leaves an absent policy empty.
const LabelledList& disconnectPolicyLabels() {
  static const LabelledList list{
      {"ASK_HOST", "Ask host"}, {"AI_TAKEOVER", "AI takeover"}, {"REDISTRIBUTE", "Redistribute"}};
  return list;
}

// Reduces typed text to A-Z, 0-9 and hyphens. Each run of other characters becomes one hyphen, and
// hyphens at the ends are cut: " desk 4 / a " becomes "DESK-4-A".
std::string normaliseStationId(std::string_view text, std::string_view fallback) {
  std::size_t begin = text.find_first_not_of(" \t\r\n\f\v");
  std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
  std::string_view trimmed = begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin + 1);
  std::string out;
  bool inRun = false;
  for (char raw : trimmed) {
    // Only ASCII letters are raised, independent of the locale. Bytes outside ASCII fail the test
    // below and count as separators.
    char c = raw >= 'a' && raw <= 'z' ? static_cast<char>(raw - 'a' + 'A') : raw;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (keep) {
      out += c;
      // A typed hyphen is a kept character and ends the run as well, so "a--b" keeps both hyphens.
      inRun = false;
    } else if (!inRun) {
      out += '-';
      inRun = true;
    }
  }
  std::size_t first = out.find_first_not_of('-');
  // Nothing but hyphens, or nothing at all, means there is no usable id. The fallback is returned
  // as given, without being normalised.
  if (first == std::string::npos) return std::string(fallback);
  std::size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

// ----------------------------------------------------------- stations ---

bool SessionStation::has(std::string_view permission) const { return contains(permissions, permission); }
bool SessionStation::hasRole(StationRole role) const { return contains(roles, toText(role)); }
bool SessionStation::serves(std::string_view service) const { return contains(services, service); }
// A "*" in the list stands for every unit; otherwise the unit's id must be listed.
bool SessionStation::controls(std::string_view unitId) const {
  return contains(resourceIds, "*") || contains(resourceIds, unitId);
}
// Role and permission are both required, so taking either one away stops the desk from being a
// gateway.
bool SessionStation::isGateway() const { return hasRole(StationRole::Gateway) && has("ROUTE_999_CALL"); }

// Returns the first match as a pointer into the vector. It must not be used after stations are
// added or removed.
SessionStation* SessionDefinition::station(std::string_view id) {
  for (auto& s : stations) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

const SessionStation* SessionDefinition::station(std::string_view id) const {
  for (const auto& s : stations) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

bool SessionDefinition::gatewayActive() const {
  // An unset flag does not switch the gateway off, only an explicit false does. Even then a
  // station that qualifies as a gateway must exist.
  if (gatewayEnabled && !*gatewayEnabled) return false;
  for (const auto& s : stations) {
    if (s.isGateway()) return true;
  }
  return false;
}

Json toJson(const SessionStation& s) {
  Json occupant = {{"type", s.occupant.type}, {"name", s.occupant.name}};
  // The key is left out when there is no client, so reading the record back leaves the field unset
  // again.
  if (s.occupant.clientId) occupant["clientId"] = *s.occupant.clientId;
  return {{"id", s.id},
          {"name", s.name},
          {"services", s.services},
          {"roles", s.roles},
          {"geography", s.geography},
          {"resourceIds", s.resourceIds},
          {"talkgroups", s.talkgroups},
          {"visibilityMode", s.visibilityMode},
          {"permissions", s.permissions},
          {"occupant", occupant}};
}

Json toJson(const SessionDefinition& d) {
  Json j = {{"id", d.id},
            {"name", d.name},
            {"hostName", d.hostName},
            {"hostClientId", d.hostClientId},
            {"disconnectPolicy", d.disconnectPolicy},
            {"privateServiceInformation", d.privateServiceInformation}};
  // Both optional settings are written only when set. That keeps "not chosen" apart from a chosen
  // value, which fillPlannerDefaults() depends on.
  if (d.stationAssignmentMode) j["stationAssignmentMode"] = *d.stationAssignmentMode;
  if (d.gatewayEnabled) j["gatewayEnabled"] = *d.gatewayEnabled;
  // Set up as an array first, so a definition without stations still stores an empty list.
  j["stations"] = Json::array();
  for (const auto& s : d.stations) j["stations"].push_back(toJson(s));
  return j;
}

SessionStation stationFromJson(const Json& r) {
  SessionStation s;
  s.id = getString(r, "id");
  s.name = getString(r, "name");
  s.services = stringList(r, "services");
  s.roles = stringList(r, "roles");
  s.geography = stringList(r, "geography");
  s.resourceIds = stringList(r, "resourceIds");
  s.talkgroups = stringList(r, "talkgroups");
  // An absent mode gets a default here, while absent lists simply stay empty and grant nothing.
  s.visibilityMode = orDefault(getString(r, "visibilityMode"), "AUTHORISED_SERVICES");
  s.permissions = stringList(r, "permissions");
  // Without an occupant object the station keeps the type's own defaults; an object lacking a type
  // is read as VACANT.
  if (const Json* occupant = member(r, "occupant"); occupant && occupant->is_object()) {
    s.occupant.type = orDefault(getString(*occupant, "type"), "VACANT");
    s.occupant.name = getString(*occupant, "name");
    if (const Json* client = member(*occupant, "clientId"); client && client->is_string()) {
      s.occupant.clientId = client->get<std::string>();
    }
  }
  return s;
}

SessionDefinition definitionFromJson(const Json& r) {
  SessionDefinition d;
  d.id = getString(r, "id");
  d.name = getString(r, "name");
  d.hostName = getString(r, "hostName");
  d.hostClientId = getString(r, "hostClientId");
  d.disconnectPolicy = getString(r, "disconnectPolicy");
  // Privacy defaults to on when the record does not say.
  d.privateServiceInformation = getBool(r, "privateServiceInformation", true);
  if (const Json* mode = member(r, "stationAssignmentMode"); mode && mode->is_string()) {
    d.stationAssignmentMode = mode->get<std::string>();
  }
  // A value of the wrong type is ignored and the setting stays unset, which gatewayActive() does
  // not read as off.
  if (const Json* gateway = member(r, "gatewayEnabled"); gateway && gateway->is_boolean()) {
    d.gatewayEnabled = gateway->get<bool>();
  }
  if (const Json* stations = member(r, "stations"); stations && stations->is_array()) {
    for (const auto& s : *stations) d.stations.push_back(stationFromJson(s));
  }
  return d;
}

// Copies what the kernel needs to know of a desk. The visibility mode and the occupant's client id
// are not passed on.
KernelStation kernelStationOf(const SessionStation& s) {
  KernelStation k;
  k.id = s.id;
  k.name = s.name;
  k.services = s.services;
  k.roles = s.roles;
  k.geography = s.geography;
  k.resourceIds = s.resourceIds;
  k.talkgroups = s.talkgroups;
  k.permissions = s.permissions;
  k.fromDefinition = true;
  // The kernel's player id receives the occupant's name, and only for a player; AI and vacant
  // desks leave it untouched.
  if (s.occupant.type == "PLAYER") k.playerId = s.occupant.name;
  return k;
}

// ------------------------------------------------ defaults and template ---

std::string sessionUid(World& world, std::string_view prefix) {
  SessionRuntime& runtime = ensureSessionRuntime(world);
  // A negative time is raised to 0 before the cast, which would otherwise wrap it to a huge
  // number.
  std::uint64_t ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, world.nowMs()));
  // The counter grows with each call, so two ids asked for in the same millisecond are hashed from
  // different seeds.
  std::string seed = std::string(prefix) + "|" + std::to_string(ms) + "|" + std::to_string(++runtime.uidSeq);
  // The remainder is at most 99999, which is "255R" in base 36, so the last part of the id has no
  // more than four characters.
  std::uint64_t n = hexValue(fnv1aHex(seed)) % 100000;
  return std::string(prefix) + "-" + base36(ms) + "-" + base36(n);
}

SessionDefinition defaultDefinition(World& world, bool withId) {
  const Json& d = world.catalogue().dataset("sessionDefaultsV18");
  SessionDefinition def;
  // Without this the id stays empty, and qkInitKernel() then creates one when the shift starts.
  if (withId) def.id = sessionUid(world, "SESSION");
  def.name = orDefault(getString(d, "name"), "Private Local Session");
  def.hostName = orDefault(getString(d, "hostName"), "Session Holder");
  def.hostClientId = orDefault(getString(d, "hostClientId"), LOCAL_CLIENT_ID);
  def.disconnectPolicy = orDefault(getString(d, "disconnectPolicy"), "ASK_HOST");
  def.privateServiceInformation = getBool(d, "privateServiceInformation", true);
  def.stationAssignmentMode = orDefault(getString(d, "stationAssignmentMode"), "HOST_ASSIGN");
  def.gatewayEnabled = getBool(d, "gatewayEnabled", true);
  if (const Json* stations = member(d, "stations"); stations && stations->is_array()) {
    for (const auto& s : *stations) def.stations.push_back(stationFromJson(s));
  }
  return def;
}

SessionDefinition loadTemplate(World& world, bool withId) {
  if (auto text = world.store().get(SESSION_TEMPLATE_KEY)) {
    auto parsed = parseJson(*text);
    if (parsed && parsed->is_object()) {
      const Json* stations = member(*parsed, "stations");
      // A stored template counts only if it parses to an object with at least one station.
      // Everything else falls through to the catalogue defaults. The withId choice does not affect
      // a stored template, which keeps its own id.
      if (stations && stations->is_array() && !stations->empty()) return definitionFromJson(*parsed);
    }
  }
  return defaultDefinition(world, withId);
}

void saveTemplate(World& world, const SessionDefinition& definition) {
  // A full store refuses the write; the template stays in memory and play goes on.
  world.store().set(SESSION_TEMPLATE_KEY, toJson(definition).dump());
}

void ensureTemplateInMemory(World& world) {
  // An object already in the state is left alone, so planner changes not yet stored are not
  // overwritten by the saved copy.
  if (!world.state.sessionTemplate.is_object()) world.state.sessionTemplate = toJson(loadTemplate(world));
}

SessionDefinition currentTemplate(World& world) {
  // The caller gets a separate copy; changes to it count only after setCurrentTemplate().
  if (world.state.sessionTemplate.is_object()) return definitionFromJson(world.state.sessionTemplate);
  // The loaded template is returned without being put into the state. ensureTemplateInMemory()
  // does that.
  return loadTemplate(world, false);
}

void setCurrentTemplate(World& world, const SessionDefinition& definition) {
  // Changes the copy in memory only; saveTemplate() is the separate step that writes it to the
  // store.
  world.state.sessionTemplate = toJson(definition);
}

void fillPlannerDefaults(World& world, SessionDefinition& definition) {
  const Json& v20 = world.catalogue().dataset("multiplayerDefaultsV20");
  // The test is whether a value is present, so a gateway deliberately set to false below is not
  // turned back on.
  if (!definition.stationAssignmentMode) {
    definition.stationAssignmentMode = orDefault(getString(v20, "stationAssignmentMode"), "HOST_ASSIGN");
  }
  if (!definition.gatewayEnabled) definition.gatewayEnabled = getBool(v20, "gatewayEnabled", true);
}

// Carries over the name, host name, disconnect policy and privacy setting. The id, assignment
// mode, gateway flag and stations are new, so the old desks are dropped.
SessionDefinition recommendedControlRoom(World& world, const SessionDefinition& keep) {
  const Json& v20 = world.catalogue().dataset("multiplayerDefaultsV20");
  SessionDefinition def;
  def.id = sessionUid(world, "SESSION");
  def.name = isBlank(keep.name) ? "Korvane Network Session" : keep.name;
  def.hostName = isBlank(keep.hostName) ? "Session Holder" : keep.hostName;
  // No client holds the new session yet; qkInitKernel() enters the local client in its own copy at
  // the start of a shift.
  def.hostClientId = "";
  def.disconnectPolicy = orDefault(keep.disconnectPolicy, "ASK_HOST");
  def.privateServiceInformation = keep.privateServiceInformation;
  def.stationAssignmentMode = orDefault(getString(v20, "stationAssignmentMode"), "HOST_ASSIGN");
  def.gatewayEnabled = getBool(v20, "gatewayEnabled", true);
  if (const Json* stations = member(v20, "recommendedStations"); stations && stations->is_array()) {
    for (const auto& s : *stations) def.stations.push_back(stationFromJson(s));
  }
  return def;
}

// ---------------------------------------------------------- visibility ---

std::string operationalService(const Incident& incident) {
  // The routed service wins over the incident's own: an ambulance incident transferred to police
  // counts as police from then on. An empty route is treated as none.
  return incident.routingService && !incident.routingService->empty() ? *incident.routingService : incident.service.str();
}

bool v20IncidentVisibleToStation(const Incident* incident, const SessionStation* station) {
  if (!incident || incident->closed || !station) return false;
  bool pending = incident->gatewayPending.value_or(false);
  // A gateway desk sees public calls that still wait for routing and nothing else, so a call
  // leaves its view once routed.
  if (station->isGateway()) return pending && incident->callSource && *incident->callSource == "PUBLIC_999";
  // Waiting calls are hidden from the other desks. This has to follow the gateway test, which
  // needs exactly those calls.
  if (pending) return false;
  // The service filter comes before the roles, so a supervisor is bound by it too.
  if (!station->seesService(operationalService(*incident))) return false;
  if (station->hasRole(StationRole::Supervisor) || station->fullOperational()) return true;
  if (station->hasRole(StationRole::CallHandling)) return true;
  // A dispatcher sees the incident once there is something to work on: an answered call, CAD text
  // or an assigned unit.
  if (station->hasRole(StationRole::Dispatch)) return incident->answered || !isBlank(incident->cad) || !incident->unitIds.empty();
  return station->has("VIEW_INCIDENTS");
}

bool v20UnitVisibleToStation(const Json& unit, const SessionStation* station) {
  if (!station || station->isGateway()) return false;
  // A unit record without a service is treated as an ambulance.
  if (!station->seesService(orDefault(getString(unit, "service"), "AMBULANCE"))) return false;
  return station->controls(getString(unit, "id"));
}

bool v20RadioVisibleToStation(const Json& message, const SessionStation* station) {
  // Without a station there is no filter, so every message is shown; a message without a channel
  // also passes below.
  if (!station || contains(station->talkgroups, "*")) return true;
  std::string channel = getString(message, "channel");
  return channel.empty() || contains(station->talkgroups, channel);
}

}  // namespace korvane
