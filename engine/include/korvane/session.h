// The session: the simulation kernel that checks and records every command
// that changes the operational picture, the local session authority with its
// stations and permissions, and the 999 gateway.
//
// Every shift runs inside a session definition (the control room's stations).
// At shift start qkInitKernel() makes a fresh kernel and a local authority on a
// copy of the session template, with the player's desk as the local station.
// Player commands are checked by the authority (client, station, resource
// pool) and the kernel (permission, world) before the caller applies them:
//
//   Json answer = {{"type", "ANSWER_CALL"}, {"incidentId", id}};
//   if (auto refusal = korvane::checkLocalCommand(world, answer)) return refuse(*refusal);
//   ... later, applying: record the event, then answer the call ...
//   korvane::submitLocalCommand(world, answer);
//   korvane::syncKernel(world);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane/core.h"

namespace korvane {

// ------------------------------------------------------------ vocabulary ---

// The fourteen permissions, in the order the planner lists them.
extern const std::vector<std::string> PERMISSIONS;
// [name, label] pairs for permissions, roles, visibility modes, occupant
// types, assignment modes and disconnect policies, in display order.
using LabelledList = std::vector<std::pair<std::string, std::string>>;
const LabelledList& permissionLabels();
const LabelledList& roleLabels();
const LabelledList& visibilityLabels();
const LabelledList& occupantTypes();
const LabelledList& assignmentModeLabels();
const LabelledList& disconnectPolicyLabels();

constexpr const char* KERNEL_VERSION = "2.6.0";
constexpr const char* SESSION_TEMPLATE_KEY = "qk_cc_session_template_v18";
constexpr const char* LOCAL_CLIENT_ID = "CLIENT-LOCAL";
constexpr int SESSION_PROTOCOL_VERSION = 2;

// The shift's enabled services reduced to AMBULANCE, POLICE and FIRE, each
// once in first-seen order; AMBULANCE alone when none is left.
std::vector<std::string> qkNormaliseServices(const GameState& state);
// Default permissions of a desk serving these services.
std::vector<std::string> v18Permissions(const std::vector<std::string>& services);

// Trim, upper-case, every run of characters other than A-Z, 0-9 and '-' to
// one '-', no leading or trailing '-'; `fallback` when nothing is left.
std::string normaliseStationId(std::string_view text, std::string_view fallback = "STATION");

// --------------------------------------------------------------- kernel ---

struct KernelStation {
  std::string id, name;
  std::vector<std::string> services, roles, geography, resourceIds, talkgroups, permissions;
  bool fromDefinition = false;          // carries `playerId` (null when vacant)
  std::optional<std::string> playerId;
  bool has(std::string_view permission) const;
};
Json toJson(const KernelStation& station);

// The default desk of one player who plays every role.
KernelStation localStation(const std::vector<std::string>& services);

struct KernelEvent {
  std::uint64_t id = 0;
  std::string type;
  double simTime = 0, elapsed = 0;
  std::string stationId;
  Json payload = Json::object();
};
Json toJson(const KernelEvent& event);

struct KernelAnswer {
  bool ok = false;
  std::string error;
  Json event;  // the recorded event when ok
};

// The authority beside the simulation: a normalised copy of the world, a
// clock that only follows the main step, the stations with their
// permissions, and the numbered event log. It never computes the world.
class Kernel {
 public:
  struct Timeline {
    double clock = 68400, elapsed = 0;
    int speed = 1;
    void setSpeed(int s) { speed = s; }
  };
  struct ScheduledItem {
    std::uint64_t id = 0;
    double atElapsed = 0;
    std::string type;
    Json payload;
  };

  // startClock 0 means the shift's usual 19:00:00.
  explicit Kernel(double startClock = 0);

  const KernelEvent& emit(std::string_view type, std::string_view stationId, Json payload = Json::object());
  // Stores a copy (replacing one with the same id) and records STATION_CREATED.
  const KernelEvent& addStation(const KernelStation& station);
  // Replaces the copy of a station that changed during the shift; no event.
  void replaceStation(const KernelStation& station);
  const KernelStation* station(std::string_view id) const;
  const std::vector<KernelStation>& stations() const { return stations_; }

  // Makes `state` the live world that commands are checked against from now
  // on and marks the summaries (the stations' views read them) for a refill;
  // they are rebuilt from the live world the next time they are read, so a
  // shift nobody reads them in never pays for them.
  void syncWorld(const GameState& state);
  void syncClock(double clock, double elapsed, int speed);
  // Adds an item due `delay` sim-seconds from now (a negative delay is 0).
  std::uint64_t schedule(double delay, std::string_view type, Json payload);

  std::string requiredPermission(const Json& command) const;
  // The station's permission and, for dispatch, the live world: the refusal
  // text, or nothing when the command would be accepted. Changes nothing.
  std::optional<std::string> check(std::string_view stationId, const Json& command) const;
  // check(), then records the accepted command as an event.
  KernelAnswer submit(std::string_view stationId, const Json& command);
  Json snapshot() const;

  Timeline& timeline() { return timeline_; }
  const Timeline& timeline() const { return timeline_; }
  const std::vector<KernelEvent>& events() const { return events_; }
  std::uint64_t eventSeq() const { return eventSeq_; }
  std::uint64_t revision() const { return revision_; }
  const std::vector<std::pair<std::string, Json>>& incidents() const { return refreshed().incidents_; }
  const std::vector<std::pair<std::string, Json>>& units() const { return refreshed().units_; }
  const std::vector<std::pair<std::string, Json>>& hospitals() const { return refreshed().hospitals_; }

 private:
  Timeline timeline_;
  std::vector<ScheduledItem> scheduled_;  // by atElapsed, then id
  std::uint64_t scheduleSeq_ = 0;
  std::vector<KernelEvent> events_;
  std::uint64_t eventSeq_ = 0;
  std::uint64_t revision_ = 0;
  const Kernel& refreshed() const;
  // Maps by id in insertion order (a repeated id keeps its first place),
  // refilled from world_ on the first read after a syncWorld.
  mutable std::vector<std::pair<std::string, Json>> incidents_, units_, hospitals_;
  mutable bool summariesStale_ = false;
  std::vector<KernelStation> stations_;
  const GameState* world_ = nullptr;  // the shift's live state (set by syncWorld)
};

// ---------------------------------------------------- session definition ---

struct Occupant {
  std::string type = "VACANT";
  std::string name = "Vacant";
  std::optional<std::string> clientId;
};

struct SessionStation {
  std::string id, name;
  std::vector<std::string> services, roles, geography, resourceIds, talkgroups;
  std::string visibilityMode = "AUTHORISED_SERVICES";
  std::vector<std::string> permissions;
  Occupant occupant;

  bool has(std::string_view permission) const;
  // `roles` stays text: a stored or announced definition may name others.
  bool hasRole(StationRole role) const;
  bool serves(std::string_view service) const;
  bool fullOperational() const { return visibilityMode == "FULL_OPERATIONAL"; }
  // FULL_OPERATIONAL sees every service; any other desk only its own.
  bool seesService(std::string_view service) const { return fullOperational() || serves(service); }
  bool controls(std::string_view unitId) const;  // "*" or listed
  // The gateway desk: role GATEWAY with ROUTE_999_CALL (v20IsGatewayStation).
  bool isGateway() const;
};

struct SessionDefinition {
  std::string id, name, hostName, hostClientId, disconnectPolicy;
  bool privateServiceInformation = true;
  std::optional<std::string> stationAssignmentMode;
  std::optional<bool> gatewayEnabled;  // absent counts as enabled
  std::vector<SessionStation> stations;

  SessionStation* station(std::string_view id);
  const SessionStation* station(std::string_view id) const;
  // gatewayEnabled not false and at least one gateway station.
  bool gatewayActive() const;
};

Json toJson(const SessionStation& station);
Json toJson(const SessionDefinition& definition);
// Reads a stored or announced record, keeping what is usable and filling the
// rest with defaults; never fails (a non-object gives an empty definition).
SessionStation stationFromJson(const Json& record);
SessionDefinition definitionFromJson(const Json& record);
KernelStation kernelStationOf(const SessionStation& station);

// Ids of the form PREFIX-<ms in base 36>-<number below 100000 in base 36>.
// They need only be unique, so they take no draw from the random source.
std::string sessionUid(World& world, std::string_view prefix);
// From the catalogue's session defaults; `withId` false leaves `id` empty
// (for readers that must not use up an id).
SessionDefinition defaultDefinition(World& world, bool withId = true);
// The stored template when it parses and has a station, else the default.
SessionDefinition loadTemplate(World& world, bool withId = true);
void saveTemplate(World& world, const SessionDefinition& definition);
// The template in memory (state.sessionTemplate), read from the store the
// first time it is needed; edits change it until it is saved.
void ensureTemplateInMemory(World& world);
SessionDefinition currentTemplate(World& world);
void setCurrentTemplate(World& world, const SessionDefinition& definition);
// Missing assignment mode and gateway switch taken from the multiplayer defaults.
void fillPlannerDefaults(World& world, SessionDefinition& definition);
SessionDefinition recommendedControlRoom(World& world, const SessionDefinition& keepFrom);

// --------------------------------------------------- local session server ---

struct SessionClient {
  std::string id, displayName, stationId;
  bool connected = false, isHost = false;
};

// One per shift: the definition, the kernel it is bound to and its clients.
// Every player command passes its checks before the kernel's own.
class LocalSessionServer {
 public:
  // Adds every station the kernel does not have yet.
  LocalSessionServer(std::shared_ptr<Kernel> kernel, SessionDefinition definition);

  const SessionDefinition& definition() const { return definition_; }
  const SessionStation* station(std::string_view id) const { return definition_.station(id); }
  Kernel& kernel() { return *kernel_; }
  const std::vector<SessionClient>& clients() const { return clients_; }
  const SessionClient* client(std::string_view id) const;
  std::uint64_t revision() const { return revision_; }

  // An error text, or nothing when done.
  std::optional<std::string> connect(const SessionClient& client);
  // Merges the patch's fields into the station, replaces the kernel's copy
  // and saves the whole definition as the session template.
  std::optional<std::string> updateStation(KeyValueStore& store, std::string_view id, const Json& patch,
                                           std::string_view requesterId);
  // The checks of submit() in their order (client, station, resource pool,
  // then the kernel's): the refusal text, or nothing. Changes nothing.
  std::optional<std::string> check(const Json& envelope) const;
  // {protocolVersion, revision, kind: EVENT|REJECTED, requestId, stationId, event|error}
  Json submit(const Json& envelope);
  std::optional<Json> snapshotFor(std::string_view stationId, std::string& error) const;

 private:
  std::shared_ptr<Kernel> kernel_;
  SessionDefinition definition_;
  std::vector<SessionClient> clients_;
  std::uint64_t revision_ = 0;
};

// ---------------------------------------------------------- the runtime ---

// World::session: the current kernel and local authority (both null on a
// workstation of a shared shift and before the first shift), the local
// station id and the engine badge's refused style.
struct SessionRuntime {
  std::shared_ptr<Kernel> kernel;
  std::shared_ptr<LocalSessionServer> server;
  std::string localStationId = "LOCAL-001";
  bool badgeDenied = false;
  std::uint64_t uidSeq = 0;
};

SessionRuntime& ensureSessionRuntime(World& world);
Kernel* currentKernel(World& world);
LocalSessionServer* currentServer(World& world);
// QK_LOCAL_STATION: "LOCAL-001" until sign-on or a shift start sets it.
std::string localStationId(const World& world);
bool isSharedShiftWorkstation(const GameState& state);

// ----------------------------------------------------------- the bridge ---

// Starts the kernel and the local session for a shift (shift start step 16).
bool qkInitKernel(World& world);

// The command path of the local player: the session authority (client,
// station, resource pool), then the kernel (permission, live world).
// checkLocalCommand() runs those checks and changes nothing: an operation
// calls it while it is checked, and shows a refusal as "SESSION SERVER: " +
// the text (with showCommandRefusal for the badge). submitLocalCommand() is
// called once the operation applies: it records the kernel event. Without a
// running kernel every command is accepted unchecked.
std::optional<std::string> checkLocalCommand(World& world, const Json& command);
void showCommandRefusal(World& world);
struct CommandResult {
  bool ok = true;
  bool legacy = false;  // no kernel: accepted unchecked
  std::string error;
  Json event;
  Json response;
};
CommandResult submitLocalCommand(World& world, const Json& command);

// Brings the kernel's copy of the world and its clock up to date (after every
// accepted command and after incidents are created outside the main step).
void syncKernel(World& world);

// Main step 15: the kernel's clock follows the step when it moved; the badge
// is repainted, paused or not.
void kernelAfterStep(World& world);
// setSpeed: the kernel's timeline takes the speed at once.
void kernelSetSpeed(World& world, int speed);
// Shift end step 3: SHIFT_ENDED with the elapsed sim-seconds and calls received.
void kernelShiftEnded(World& world);

// Repaints the engine status badge with an optional message ("SERVER
// REJECTED" in the refused style, "SHIFT COMPLETE").
void qkUpdateEngineStatus(World& world, std::string_view message = {}, bool denied = false);
// The badge's two lines and style: {line1, line2, denied}.
Json engineStatusView(World& world);

// ------------------------------------------------------------- sign-on ---

struct SignOn {
  std::string operatorName, callsign, stationId, deskName = "Combined Control";
};
// Why this sign-on may not go ahead (name, callsign or station id too long,
// unknown desk), if it may not. A story shift first locks the desk and
// station to the chapter's (the sign-on is changed in place).
std::optional<std::string> checkSignOn(const GameState& state, SignOn& signOn);
// Sets the workstation identity (normalised station id), makes the station
// the kernel's local station and copies name and callsign into the profile.
// The shift then starts (signOnAndStartShift, korvane/shift.h).
void signOn(World& world, const SignOn& signOn);
// The top bar's game-mode label including the sign-on suffix.
std::string gameModeLabel(const World& world);

// ------------------------------------------------------ stations at play ---

// The station this workstation plays: in a shared shift the lobby
// definition's station, else the running authority's or the template's.
std::optional<SessionStation> v20SessionStation(World& world);
// The gateway holds new public calls: the lobby definition in a shared
// shift, else the session template.
bool v20GatewayActive(World& world);

bool v20IncidentVisibleToStation(const Incident* incident, const SessionStation* station);
bool v20UnitVisibleToStation(const Json& unit, const SessionStation* station);
bool v20RadioVisibleToStation(const Json& message, const SessionStation* station);

// The service now responsible: routingService when set, else service.
std::string operationalService(const Incident& incident);

// Marks the origin of a newly created incident: "PUBLIC_999", "AGENCY_LINK"
// or "FIELD_UNIT", and holds a public call at the 999 gateway when one is
// active; otherwise the call is routed straight to its own service. An
// incident that already has a source is left alone.
void markIncidentOrigin(World& world, Incident& incident, std::string_view callSource);

// Routes a call to a service (kind "GATEWAY" or "TRANSFER"): it rings again,
// unanswered, for that service. False (and nothing changed) for a service
// other than AMBULANCE, POLICE or FIRE.
bool v20RouteIncident(World& world, Incident& incident, std::string_view service, std::string_view stationId,
                      std::string_view kind);
// Why this workstation may not route its selected call this way, if it may not.
std::optional<std::string> checkRouteCurrentCall(World& world, std::string_view kind);
// Routes the selected call from this workstation; an error text when the
// station may not (nothing changed), else nothing.
std::optional<std::string> v20RouteCurrentCall(World& world, std::string_view service, std::string_view kind);
// Why a desk may not take this call (closed, or answered at another desk).
std::optional<std::string> checkTakeCall(const Incident& incident, const SessionStation& station);
// The authority's rule for taking a call at a station; an error text when it
// cannot be taken.
std::optional<std::string> v20TakeCallLocal(World& world, Incident& incident, const SessionStation& station,
                                            std::string_view playerName);

// The call handler's 999 gateway / call routing panel for the selected call.
Json gatewayPanelView(World& world);

}  // namespace korvane
