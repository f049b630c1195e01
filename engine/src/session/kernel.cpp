// The simulation kernel: stations and permissions, the normalised world copy,
// the clock that follows the main step, the scheduler and the event log.
#include <algorithm>

#include "korvane/session.h"

namespace korvane {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Linear search that hands back a pointer into the vector. The pointer is good only until the next
// insertion, since emplace_back in putById may move the entries. Null means the id is absent.
Json* findById(std::vector<std::pair<std::string, Json>>& map, std::string_view id) {
  for (auto& entry : map) {
    if (entry.first == id) return &entry.second;
  }
  return nullptr;
}

// Like an object keyed by id: a repeated id replaces the value in place.
void putById(std::vector<std::pair<std::string, Json>>& map, const std::string& id, Json value) {
  // Replacing in place keeps the entry's first position, so ids a, b, a give the order a, b with
  // the second a's value.
  if (Json* existing = findById(map, id)) {
    *existing = std::move(value);
  } else {
    map.emplace_back(id, std::move(value));
  }
}

std::string orDefault(std::string text, const char* fallback) { return text.empty() ? fallback : text; }

Json incidentSummary(const Incident& inc) {
  // The operator's selected value wins over the expected one. If both are empty, the orDefault
  // calls below supply "Medium" for the priority and "Unknown" for the type.
  std::string priority = !inc.selectedPriority.empty() ? inc.selectedPriority : inc.expectedPriority;
  std::string type = !inc.selectedType.empty() ? inc.selectedType : inc.expectedType;
  return {{"id", inc.id},
          {"service", inc.service.orIfEmpty(Service::Ambulance)},
          {"priority", orDefault(priority, "Medium")},
          {"type", orDefault(type, "Unknown")},
          {"address", inc.address},
          {"lat", inc.lat},
          {"lon", inc.lon},
          {"status", inc.status}};
}

Json unitSummary(const Unit& unit) {
  // A missing incidentId and an empty one both become JSON null, so readers of the summary have
  // one "unassigned" form to test for.
  return {{"id", unit.id},
          {"service", unit.service.orIfEmpty(Service::Ambulance)},
          {"type", unit.type},
          {"status", unit.status},
          {"crew", unit.crew},
          {"lat", unit.lat},
          {"lon", unit.lon},
          {"incidentId", unit.incidentId && !unit.incidentId->empty() ? Json(*unit.incidentId) : Json(nullptr)}};
}

std::optional<CommandType> commandTypeOf(const Json& command) { return parseCommandType(getString(command, "type")); }

// Names the event that submit logs for an accepted command. A type that parseCommandType does not
// recognise still gets an event, under the general name COMMAND_ACCEPTED.
const char* eventTypeFor(std::optional<CommandType> commandType) {
  if (!commandType) return "COMMAND_ACCEPTED";
  switch (*commandType) {
    case CommandType::AnswerCall: return "CALL_ANSWERED";
    case CommandType::UpdateCad: return "CAD_UPDATED";
    case CommandType::CloseIncident: return "INCIDENT_CLOSED";
    case CommandType::DispatchUnit: return "RESOURCE_ASSIGNED";
    case CommandType::AckRadio: return "RADIO_ACKNOWLEDGED";
    case CommandType::DeclareMajor: return "MAJOR_INCIDENT_DECLARED";
  }
  return "COMMAND_ACCEPTED";
}

}  // namespace

// The order matters as well as the content: the station form in session_ops.cpp checks names
// against this list and stores the ticked ones in this order. A permission missing here is refused
// there as unknown.
const std::vector<std::string> PERMISSIONS{
    "VIEW_INCIDENTS",   "ANSWER_CALLS",     "UPDATE_CAD",        "DISPATCH_AMBULANCE", "DISPATCH_POLICE",
    "DISPATCH_FIRE",    "ACK_RADIO",        "DECLARE_MAJOR",     "MANAGE_RESOURCES",   "MANAGE_STATIONS",
    "VIEW_POLICE_INTEL", "VIEW_HOSPITALS",  "MANAGE_WORKLOAD",   "ROUTE_999_CALL",
};

// Keeps the first occurrence of each known service in the state's order and drops the rest, so
// FIRE, X, FIRE becomes just FIRE. The result is never empty, because AMBULANCE stands in when
// nothing survives.
std::vector<std::string> qkNormaliseServices(const GameState& state) {
  std::vector<std::string> out;
  for (const auto& service : state.enabledServices) {
    if (contains(SERVICES, service) && !contains(out, service)) out.push_back(service);
  }
  if (out.empty()) out.push_back("AMBULANCE");
  return out;
}

// Eight permissions are granted whatever the services, then each service adds its own dispatch
// right, and POLICE also adds VIEW_POLICE_INTEL. MANAGE_STATIONS and ROUTE_999_CALL are in
// PERMISSIONS but are not granted here.
std::vector<std::string> v18Permissions(const std::vector<std::string>& services) {
  std::vector<std::string> out{"VIEW_INCIDENTS", "ANSWER_CALLS",     "UPDATE_CAD",     "ACK_RADIO",
                               "DECLARE_MAJOR",  "MANAGE_RESOURCES", "VIEW_HOSPITALS", "MANAGE_WORKLOAD"};
  if (contains(services, "AMBULANCE")) out.push_back("DISPATCH_AMBULANCE");
  if (contains(services, "POLICE")) {
    out.push_back("DISPATCH_POLICE");
    out.push_back("VIEW_POLICE_INTEL");
  }
  if (contains(services, "FIRE")) out.push_back("DISPATCH_FIRE");
  return out;
}

bool KernelStation::has(std::string_view permission) const { return contains(permissions, permission); }

Json toJson(const KernelStation& s) {
  Json j = {{"id", s.id},
            {"name", s.name},
            {"services", s.services},
            {"roles", s.roles},
            {"geography", s.geography},
            {"resourceIds", s.resourceIds},
            {"talkgroups", s.talkgroups},
            {"permissions", s.permissions}};
  // The playerId key appears only for stations built from a session definition, where null means
  // no player. For other stations the key is left out altogether.
  if (s.fromDefinition) j["playerId"] = s.playerId ? Json(*s.playerId) : Json(nullptr);
  return j;
}

KernelStation localStation(const std::vector<std::string>& services) {
  KernelStation s;
  s.id = "LOCAL-001";
  s.name = "Local Control Workstation";
  s.services = services;
  s.roles = {"CALL_HANDLING", "DISPATCH"};
  s.geography = {"ALL"};
  s.resourceIds = {"*"};
  s.talkgroups = {"*"};
  s.permissions = v18Permissions(services);
  return s;
}

Json toJson(const KernelEvent& e) {
  return {{"id", e.id},           {"type", e.type},           {"simTime", e.simTime},
          {"elapsed", e.elapsed}, {"stationId", e.stationId}, {"payload", e.payload}};
}

// A start clock of 0 counts as "not given" and selects the default, so a kernel cannot be started
// at exactly 0 through this constructor.
Kernel::Kernel(double startClock) { timeline_.clock = startClock != 0 ? startClock : 68400; }

// Stamps the event with the timeline as it stands now, so callers that move the clock must do so
// before emitting. Ids start from the incremented counter and rise by one per event. The returned
// reference points at the stored event, so use it before anything else is logged.
const KernelEvent& Kernel::emit(std::string_view type, std::string_view stationId, Json payload) {
  KernelEvent event;
  event.id = ++eventSeq_;
  event.type = std::string(type);
  event.simTime = timeline_.clock;
  event.elapsed = timeline_.elapsed;
  event.stationId = std::string(stationId);
  // A null payload is stored as an empty object, so a reader of the log does not meet null here.
  event.payload = payload.is_null() ? Json::object() : std::move(payload);
  events_.push_back(std::move(event));
  return events_.back();
}

// Stores the station, raises the revision and logs the change. An id that is already present is
// overwritten, and the same event is logged for it.
const KernelEvent& Kernel::addStation(const KernelStation& station) {
  replaceStation(station);
  ++revision_;
  return emit("STATION_CREATED", station.id, {{"stationId", station.id}, {"name", station.name}});
}

// Swaps in a station by id without touching the revision or the log. An existing station keeps its
// position in stations_, and a new one goes to the end.
void Kernel::replaceStation(const KernelStation& station) {
  for (auto& existing : stations_) {
    if (existing.id == station.id) {
      existing = station;
      return;
    }
  }
  stations_.push_back(station);
}

const KernelStation* Kernel::station(std::string_view id) const {
  for (const auto& s : stations_) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Keeps a pointer to the state, not a copy, so the state must outlive the kernel's use of it. The
// summaries are only marked stale here and are rebuilt on demand by refreshed, which makes
// repeated syncs cheap. After a change to the world, the summaries stay as they were until this
// runs again.
void Kernel::syncWorld(const GameState& state) {
  world_ = &state;
  summariesStale_ = true;
  ++revision_;
}

// Rebuilds the three summary lists if syncWorld has marked them stale. It is const because it only
// fills a cache, and it returns the kernel so that a read can be chained onto it. Before the first
// syncWorld there is no world, and the lists are left alone.
const Kernel& Kernel::refreshed() const {
  if (!summariesStale_ || !world_) return *this;
  summariesStale_ = false;
  incidents_.clear();
  units_.clear();
  hospitals_.clear();
  for (const auto& incident : world_->incidents) putById(incidents_, incident.id, incidentSummary(incident));
  for (const auto& unit : world_->units) putById(units_, unit.id, unitSummary(unit));
  for (const auto& hospital : world_->hospitals) putById(hospitals_, hospital.id, toJson(hospital));
  return *this;
}

// Takes over the main step's time, then fires what has come due. The timeline is set first, so the
// fired events carry the new clock and elapsed values rather than those they were scheduled for.
void Kernel::syncClock(double clock, double elapsed, int speed) {
  timeline_.clock = clock;
  timeline_.elapsed = elapsed;
  timeline_.setSpeed(speed);
  // scheduled_ is sorted by time, so the due items are a prefix. With items at 10, 20, 20 and 35
  // and elapsed 20, the count stops at 3, because an item due exactly now fires too.
  std::size_t due = 0;
  while (due < scheduled_.size() && scheduled_[due].atElapsed <= elapsed) ++due;
  std::vector<ScheduledItem> fired(scheduled_.begin(), scheduled_.begin() + static_cast<std::ptrdiff_t>(due));
  // Due items leave the queue before their events are logged, so the next sync cannot fire them
  // again.
  scheduled_.erase(scheduled_.begin(), scheduled_.begin() + static_cast<std::ptrdiff_t>(due));
  for (auto& item : fired) {
    emit("SCHEDULED_EVENT_FIRED", "SYSTEM",
         {{"scheduledId", item.id}, {"scheduledType", item.type}, {"payload", std::move(item.payload)}});
  }
}

std::uint64_t Kernel::schedule(double delay, std::string_view type, Json payload) {
  // The delay counts from the elapsed time of the last sync, and a negative delay is treated as 0.
  // With elapsed 100, delays of 5 and -3 give 105 and 100. Even a zero delay waits for the next
  // syncClock, since nothing fires here.
  ScheduledItem item{++scheduleSeq_, timeline_.elapsed + std::max(0.0, delay), std::string(type),
                     std::move(payload)};
  // Later ids go after earlier ones with the same time.
  auto at = std::upper_bound(scheduled_.begin(), scheduled_.end(), item.atElapsed,
                             [](double t, const ScheduledItem& other) { return t < other.atElapsed; });
  std::uint64_t id = item.id;
  scheduled_.insert(at, std::move(item));
  return id;
}

namespace {

// The live records a command names (the last one of an id, as the summaries
// keep it), and their services with the summaries' default.
const Unit* liveUnit(const GameState* world, std::string_view id) {
  // The scan runs to the end instead of stopping at the first match, so a repeated id resolves to
  // the same record that putById leaves in the summaries.
  const Unit* found = nullptr;
  if (world) {
    for (const auto& unit : world->units) {
      if (unit.id == id) found = &unit;
    }
  }
  return found;
}

const Incident* liveIncident(const GameState* world, std::string_view id) {
  const Incident* found = nullptr;
  if (world) {
    for (const auto& incident : world->incidents) {
      if (incident.id == id) found = &incident;
    }
  }
  return found;
}

}  // namespace

// Maps a command to the single permission it needs. Dispatch is the one case that depends on the
// world: the unit's service decides, then the incident's if the unit is unknown, then Ambulance. A
// type that is unrecognised or not listed needs MANAGE_RESOURCES.
std::string Kernel::requiredPermission(const Json& command) const {
  std::optional<CommandType> type = commandTypeOf(command);
  if (type == CommandType::AnswerCall) return "ANSWER_CALLS";
  if (type == CommandType::UpdateCad || type == CommandType::CloseIncident) return "UPDATE_CAD";
  if (type == CommandType::AckRadio) return "ACK_RADIO";
  if (type == CommandType::DeclareMajor) return "DECLARE_MAJOR";
  if (type != CommandType::DispatchUnit) return "MANAGE_RESOURCES";
  OpenEnum<Service> service;
  // Reads the live world rather than the summaries, so a change of service counts at once, without
  // a syncWorld.
  if (const Unit* unit = liveUnit(world_, getString(command, "unitId"))) {
    service = unit->service.orIfEmpty(Service::Ambulance);
  } else if (const Incident* incident = liveIncident(world_, getString(command, "incidentId"))) {
    service = incident->service.orIfEmpty(Service::Ambulance);
  }
  service = service.orIfEmpty(Service::Ambulance);
  if (service == Service::Ambulance) return "DISPATCH_AMBULANCE";
  if (service == Service::Police) return "DISPATCH_POLICE";
  return "DISPATCH_FIRE";
}

// Returns the reason for a refusal, or nothing if the command may go ahead. It changes no state,
// so it can be called ahead of submit.
std::optional<std::string> Kernel::check(std::string_view stationId, const Json& command) const {
  const KernelStation* station = this->station(stationId);
  if (!station) return "Unknown station " + std::string(stationId);
  std::string permission = requiredPermission(command);
  // Permission is tested before the dispatch details. A police unit sent to a fire incident first
  // needs DISPATCH_POLICE, and only a station holding that gets as far as the service mismatch
  // below.
  if (!station->has(permission)) return "Station " + std::string(stationId) + " lacks " + permission;
  if (commandTypeOf(command) == CommandType::DispatchUnit) {
    std::string unitId = getString(command, "unitId");
    const Unit* unit = liveUnit(world_, unitId);
    const Incident* incident = liveIncident(world_, getString(command, "incidentId"));
    if (!unit || !incident) return std::string("Unknown unit or incident");
    if (unit->status != UnitStatus::Available) return unitId + " is not available";
    // Both sides get the same Ambulance default, so a unit and an incident that both lack a
    // service match each other.
    if (unit->service.orIfEmpty(Service::Ambulance) != incident->service.orIfEmpty(Service::Ambulance)) {
      return std::string("Resource service does not match incident service");
    }
  }
  return std::nullopt;
}

// Runs the check again and then logs the command as the event's payload. It does not apply the
// command to the world, which is left to the caller. The event is turned into JSON straight away,
// so the answer does not depend on the log's storage.
KernelAnswer Kernel::submit(std::string_view stationId, const Json& command) {
  if (auto refusal = check(stationId, command)) return {false, std::move(*refusal), nullptr};
  const KernelEvent& event =
      emit(eventTypeFor(commandTypeOf(command)), stationId, command.is_object() ? command : Json::object());
  return {true, "", toJson(event)};
}

Json Kernel::snapshot() const {
  // Drops the ids that key each list and keeps the summaries in order, since every summary carries
  // its own id.
  auto values = [](const std::vector<std::pair<std::string, Json>>& map) {
    Json out = Json::array();
    for (const auto& entry : map) out.push_back(entry.second);
    return out;
  };
  Json stationIds = Json::array();
  for (const auto& s : stations_) stationIds.push_back(s.id);
  return {{"clock", timeline_.clock},       {"elapsed", timeline_.elapsed}, {"revision", revision_},
          {"incidents", values(incidents())}, {"units", values(units())},     {"hospitals", values(hospitals())},
          {"stationIds", stationIds},       {"eventCount", events_.size()}};
}

}  // namespace korvane
