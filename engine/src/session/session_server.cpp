// The local session authority: the shift's copy of the definition, bound to
// the kernel, with its clients. It checks who sends a command and from which
// desk before the kernel checks the permission and the world.
#include "korvane/session.h"

namespace korvane {

LocalSessionServer::LocalSessionServer(std::shared_ptr<Kernel> kernel, SessionDefinition definition)
    : kernel_(std::move(kernel)), definition_(std::move(definition)) {
  // Stations the kernel already has are left as they are; only missing ones are added. The loop
  // has to use the members, because both parameters have been moved from by now.
  for (const auto& station : definition_.stations) {
    if (!kernel_->station(station.id)) kernel_->addStation(kernelStationOf(station));
  }
}

// Finds disconnected clients too, so a caller that needs a live one must test the flag itself, as
// check does. The pointer goes into clients_ and may dangle once connect adds another client.
const SessionClient* LocalSessionServer::client(std::string_view id) const {
  for (const auto& c : clients_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

std::optional<std::string> LocalSessionServer::connect(const SessionClient& client) {
  // Tested before anything changes, so a refused connection leaves the client list and the
  // revision alone.
  if (!definition_.station(client.stationId)) return "Unknown station " + client.stationId;
  SessionClient connected = client;
  connected.connected = true;
  bool replaced = false;
  // A known id overwrites its old entry instead of adding a second one. That is how a client
  // reconnects or moves to another desk, and it keeps client lookups unambiguous.
  for (auto& c : clients_) {
    if (c.id == client.id) {
      c = connected;
      replaced = true;
    }
  }
  if (!replaced) clients_.push_back(connected);
  ++revision_;
  return std::nullopt;
}

std::optional<std::string> LocalSessionServer::updateStation(KeyValueStore& store, std::string_view id,
                                                             const Json& patch, std::string_view requesterId) {
  // The host test comes before the station lookup, so anyone else gets the same refusal whether or
  // not the station exists.
  const SessionClient* requester = client(requesterId);
  if (!requester || !requester->isHost) return std::string("Only the session host can update stations.");
  SessionStation* station = definition_.station(id);
  if (!station) return "Unknown station " + std::string(id);
  // The station goes through Json so that a patch need name only the fields it changes. The merge
  // is by top-level key: a patched list replaces the old list whole, it is not added to it.
  Json merged = toJson(*station);
  if (patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
      // A desk keeps its id: clients and the kernel know it by that.
      if (it.key() != "id") merged[it.key()] = it.value();
    }
  }
  *station = stationFromJson(merged);
  kernel_->replaceStation(kernelStationOf(*station));
  ++revision_;
  // The whole definition is stored as the template, so the change outlasts this session. The
  // kernel has its new station by then.
  store.set(SESSION_TEMPLATE_KEY, toJson(definition_).dump());
  return std::nullopt;
}

// Changes nothing and returns no value when the command may run. The order matters: sender, seat
// and station are settled before the command is read, and the kernel is asked last.
std::optional<std::string> LocalSessionServer::check(const Json& envelope) const {
  std::string stationId = getString(envelope, "stationId");
  const Json* commandPtr = member(envelope, "command");
  const Json command = commandPtr ? *commandPtr : Json::object();
  const SessionClient* sender = client(getString(envelope, "clientId"));
  if (!sender || !sender->connected) return std::string("Client is not connected.");
  if (sender->stationId != stationId) return std::string("Client is not assigned to this station.");
  const SessionStation* station = definition_.station(stationId);
  if (!station) return std::string("Station does not exist.");
  if (parseCommandType(getString(command, "type")) == CommandType::DispatchUnit) {
    std::string unitId = getString(command, "unitId");
    if (!station->controls(unitId)) return "Station " + stationId + " does not control " + unitId + ".";
  }
  // The kernel refuses by returning a text, even an empty one. An empty text is replaced so that
  // the sender gets a reason to read.
  if (auto refusal = kernel_->check(stationId, command)) {
    return refusal->empty() ? std::string("Command rejected.") : *refusal;
  }
  return std::nullopt;
}

Json LocalSessionServer::submit(const Json& envelope) {
  Json requestId = envelope.is_object() && envelope.contains("requestId") ? envelope["requestId"] : Json(nullptr);
  std::string stationId = getString(envelope, "stationId");
  // Both outcomes raise the revision before it is written into the answer: at revision 4, a
  // rejected command is answered with 5, and the next accepted one with 6. The field name is
  // "error" or "event" to match the kind.
  auto answer = [&](const char* kind, const char* field, Json value) {
    ++revision_;
    return Json{{"protocolVersion", SESSION_PROTOCOL_VERSION},
                {"revision", revision_},
                {"kind", kind},
                {"requestId", requestId},
                {"stationId", stationId},
                {field, std::move(value)}};
  };
  if (auto refusal = check(envelope)) return answer("REJECTED", "error", *refusal);
  const Json* command = member(envelope, "command");
  KernelAnswer result = kernel_->submit(stationId, command ? *command : Json::object());
  return answer("EVENT", "event", std::move(result.event));
}

std::optional<Json> LocalSessionServer::snapshotFor(std::string_view stationId, std::string& error) const {
  const SessionStation* station = definition_.station(stationId);
  if (!station) {
    error = "Unknown station " + std::string(stationId);
    return std::nullopt;
  }
  // What the station may not see arrives as an empty list, not as a missing key. A unit has to
  // pass both tests, the service and the station's control over it.
  Json incidents = Json::array(), units = Json::array(), hospitals = Json::array();
  if (station->has("VIEW_INCIDENTS")) {
    for (const auto& entry : kernel_->incidents()) {
      if (station->seesService(getString(entry.second, "service"))) incidents.push_back(entry.second);
    }
  }
  for (const auto& entry : kernel_->units()) {
    if (station->seesService(getString(entry.second, "service")) && station->controls(entry.first)) {
      units.push_back(entry.second);
    }
  }
  if (station->has("VIEW_HOSPITALS")) {
    for (const auto& entry : kernel_->hospitals()) hospitals.push_back(entry.second);
  }
  return Json{{"revision", revision_},
              {"stationId", station->id},
              {"incidents", incidents},
              {"units", units},
              {"hospitals", hospitals},
              {"policeIntel", station->serves("POLICE") && station->has("VIEW_POLICE_INTEL")},
              {"talkgroups", station->talkgroups}};
}

}  // namespace korvane
