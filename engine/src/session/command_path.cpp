// The bridge between the shift and the kernel: start-up with the local
// session, the command path (session authority, then kernel, then the caller
// applies the command), clock synchronisation, the engine status badge and
// the workstation sign-on. Until a shift starts a kernel the path is open.
#include "korvane/session.h"

namespace korvane {
namespace {

// Strips whitespace from both ends and keeps any inside. Text made of whitespace alone comes back
// empty, which signOn() relies on to pick its default names.
std::string trimmed(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n\f\v");
  // This test must come before substr(), which throws when its start lies past the end of the
  // text.
  if (begin == std::string_view::npos) return "";
  std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
  // Both positions are inclusive, hence the + 1: for "  AB " begin is 2 and end is 3, so two
  // characters are copied.
  return std::string(text.substr(begin, end - begin + 1));
}

// A missing profile and a profile with an empty name both give the fallback, so the desk's
// occupant has a name in either case.
std::string playerName(const GameState& s) {
  return s.profile && !s.profile->name.empty() ? s.profile->name : "Local Player";
}

// Makes sure the definition has the player's desk and seats the player
// there; returns its id, which becomes the local station for every command.
std::string ensureLocalStation(World& world, SessionDefinition& definition) {
  const GameState& s = world.state;
  // The id comes from the signed-on identity first, then from the runtime's local station, then
  // from the fixed fallback.
  std::string id = s.workstationIdentity.stationId;
  if (id.empty()) id = localStationId(world);
  if (id.empty()) id = "LOCAL-001";
  std::vector<std::string> services = qkNormaliseServices(s);
  SessionStation* station = definition.station(id);
  if (!station) {
    SessionStation desk;
    desk.id = id;
    desk.name = s.workstationIdentity.deskName.empty() ? "Local Workstation" : s.workstationIdentity.deskName;
    desk.services = services;
    desk.roles = {"CALL_HANDLING", "DISPATCH"};
    desk.geography = {"ALL"};
    // The "*" entry makes SessionStation::controls() accept every unit id. The same mark in
    // talkgroups lets v20RadioVisibleToStation() pass every channel.
    desk.resourceIds = {"*"};
    desk.talkgroups = {"*"};
    desk.visibilityMode = "AUTHORISED_SERVICES";
    desk.permissions = v18Permissions(services);
    definition.stations.insert(definition.stations.begin(), desk);
    // The pointer is taken after the insertion, because inserting into the vector may move its
    // elements.
    station = &definition.stations.front();
  }
  // A story chapter decides the desk's services, whatever the template says.
  if (s.mode == "story") {
    station->services = services;
    // Permissions are rebuilt together with the services, so the desk does not keep rights from
    // the template's own service list.
    station->permissions = v18Permissions(services);
  }
  // This runs for a desk found in the template too, so the player replaces whoever the template
  // seated there. The client id is the one qkInitKernel() connects with.
  station->occupant = Occupant{"PLAYER", playerName(s), std::string(LOCAL_CLIENT_ID)};
  return id;
}

void repaintBadge(World& world) { world.repaint({Panel::EngineStatus}); }

// Without dedicated mode the line is fixed. With it, snapshot 12 and no assigned station give
// "SERVER SNAP 12 • LOBBY".
std::string defaultBadgeLine(const World& world) {
  const GameState& s = world.state;
  if (!s.dedicatedMode) return "LOCAL / OFFLINE";
  std::string station = s.multiplayerStationId ? *s.multiplayerStationId : "LOBBY";
  return "SERVER SNAP " + std::to_string(s.multiplayerSnapshotSeq) + " • " + station;
}

}  // namespace

// ------------------------------------------------------------- runtime ---

SessionRuntime& ensureSessionRuntime(World& world) {
  // The runtime is made on first use and then kept, so badge state, the local station and the id
  // counter survive a new kernel.
  if (!world.session) world.session = std::make_shared<SessionRuntime>();
  return *world.session;
}

// Null before a runtime exists and after the kernel has been dropped, so callers must test the
// result.
Kernel* currentKernel(World& world) { return world.session ? world.session->kernel.get() : nullptr; }

LocalSessionServer* currentServer(World& world) { return world.session ? world.session->server.get() : nullptr; }

// Takes a const world and therefore does not create the runtime; without one it answers with the
// fixed id.
std::string localStationId(const World& world) {
  return world.session ? world.session->localStationId : std::string("LOCAL-001");
}

bool isSharedShiftWorkstation(const GameState& state) {
  return state.multiplayerRole == MultiplayerRole::Guest;
}

// ------------------------------------------------------------- start-up ---

bool qkInitKernel(World& world) {
  GameState& s = world.state;
  SessionRuntime& runtime = ensureSessionRuntime(world);
  runtime.badgeDenied = false;
  // A workstation of a shared shift only shows the authority's views.
  if (isSharedShiftWorkstation(s)) {
    // With both pointers dropped, submitLocalCommand() reports the legacy path and syncKernel()
    // returns at once, so no local kernel competes with the authority.
    runtime.kernel.reset();
    runtime.server.reset();
    qkUpdateEngineStatus(world);
    return true;
  }
  // A simTime of 0 counts as unset and is replaced by 68400. The syncClock() call below uses the
  // same fallback, so the two agree.
  auto kernel = std::make_shared<Kernel>(s.simTime != 0 ? s.simTime : 68400);

  ensureTemplateInMemory(world);
  // This is a fresh copy parsed from the template. The seat and desk changes made below do not
  // reach state.sessionTemplate.
  SessionDefinition definition = currentTemplate(world);
  if (definition.id.empty()) definition.id = sessionUid(world, "SESSION");
  definition.hostClientId = LOCAL_CLIENT_ID;
  std::string stationId = ensureLocalStation(world, definition);
  // The id is copied out before the definition is moved into the server, because SHIFT_STARTED
  // still needs it.
  std::string sessionId = definition.id;

  runtime.kernel = kernel;
  runtime.server = std::make_shared<LocalSessionServer>(kernel, std::move(definition));
  // The client has to be connected before commands arrive: without a connected client the command
  // path counts as open and the server is not asked.
  runtime.server->connect({LOCAL_CLIENT_ID, playerName(s), stationId, true, true});
  runtime.localStationId = stationId;

  // World and clock are synchronised before SHIFT_STARTED is emitted, so the kernel already holds
  // the shift's state at that point.
  kernel->syncWorld(s);
  kernel->syncClock(s.simTime != 0 ? s.simTime : 68400, s.shiftElapsed, s.speed != 0 ? s.speed : 1);
  kernel->emit("SHIFT_STARTED", stationId,
               {{"mode", s.mode.empty() ? "unknown" : s.mode},
                {"services", qkNormaliseServices(s)},
                {"difficulty", s.difficulty.empty() ? "Standard" : s.difficulty},
                {"sessionId", sessionId},
                {"protocolVersion", SESSION_PROTOCOL_VERSION}});
  qkUpdateEngineStatus(world);
  return true;
}

// --------------------------------------------------------- command path ---

namespace {

// Client and station ids are taken from the server's own client record, not from the command
// itself.
Json localEnvelope(const SessionClient& client, Json requestId, const Json& command) {
  return {{"protocolVersion", SESSION_PROTOCOL_VERSION},
          {"clientId", client.id},
          {"stationId", client.stationId},
          {"requestId", std::move(requestId)},
          {"command", command}};
}

}  // namespace

std::optional<std::string> checkLocalCommand(World& world, const Json& command) {
  Kernel* kernel = currentKernel(world);
  LocalSessionServer* server = currentServer(world);
  const SessionClient* client = server ? server->client(LOCAL_CLIENT_ID) : nullptr;
  // An empty result means "no objection", and it is also the answer when there is no connected
  // local session.
  if (!kernel || !server || !client || !client->connected) return std::nullopt;
  // A check sends a null request id, so it does not use up a number from sessionUid() as a real
  // submission does.
  return server->check(localEnvelope(*client, nullptr, command));
}

void showCommandRefusal(World& world) { qkUpdateEngineStatus(world, "SERVER REJECTED", true); }

CommandResult submitLocalCommand(World& world, const Json& command) {
  Kernel* kernel = currentKernel(world);
  LocalSessionServer* server = currentServer(world);
  const SessionClient* client = server ? server->client(LOCAL_CLIENT_ID) : nullptr;
  CommandResult result;
  if (!kernel || !server || !client || !client->connected) {
    // The legacy flag tells the caller that no kernel handled the command, which is different from
    // a refusal.
    result.legacy = true;
    return result;
  }
  result.response = server->submit(localEnvelope(*client, sessionUid(world, "REQ"), command));
  if (getString(result.response, "kind") == "REJECTED") {
    // Only a caller that skipped checkLocalCommand() gets here.
    result.ok = false;
    result.error = getString(result.response, "error");
    // The badge shows that something was refused, while the banner below carries the server's
    // reason.
    showCommandRefusal(world);
    world.showBanner("SESSION SERVER: " + result.error);
    return result;
  }
  // Any answer whose kind is not REJECTED is treated as accepted, and its event is handed to the
  // caller.
  result.event = result.response["event"];
  qkUpdateEngineStatus(world);
  return result;
}

void syncKernel(World& world) {
  Kernel* kernel = currentKernel(world);
  if (!kernel) return;
  const GameState& s = world.state;
  // Unlike kernelAfterStep(), this passes the whole world to the kernel as well as the clock.
  kernel->syncWorld(s);
  // While paused the timeline keeps speed 1: only a step moves its clock.
  kernel->syncClock(s.simTime, s.shiftElapsed, s.speed != 0 ? s.speed : 1);
  qkUpdateEngineStatus(world);
}

void kernelAfterStep(World& world) {
  Kernel* kernel = currentKernel(world);
  const GameState& s = world.state;
  // Nothing happens outside a running shift, so the timeline then keeps its last values.
  if (!kernel || !s.running) return;
  // The timeline holds the values of the last step or synchronisation, so a
  // difference means this step moved the clock (a paused step does not).
  const Kernel::Timeline& timeline = kernel->timeline();
  // With the timeline at clock 68400 and elapsed 0, a state of 68401 and 1 is synchronised; equal
  // pairs are skipped.
  if (timeline.clock != s.simTime || timeline.elapsed != s.shiftElapsed) {
    kernel->syncClock(s.simTime, s.shiftElapsed, s.speed);
  }
  qkUpdateEngineStatus(world);
}

void kernelSetSpeed(World& world, int speed) {
  Kernel* kernel = currentKernel(world);
  if (!kernel) return;
  // Only the timeline's speed changes here; the speed in the game state is left to the caller.
  kernel->timeline().setSpeed(speed);
  qkUpdateEngineStatus(world);
}

void kernelShiftEnded(World& world) {
  Kernel* kernel = currentKernel(world);
  const GameState& s = world.state;
  // Call this while the state is still marked as running. Once that flag is cleared, no
  // SHIFT_ENDED event is emitted.
  if (!kernel || !s.running) return;
  kernel->emit("SHIFT_ENDED", localStationId(world),
               {{"elapsed", s.shiftElapsed}, {"calls", s.stats ? s.stats->callsReceived : 0}});
}

// ---------------------------------------------------------------- badge ---

void qkUpdateEngineStatus(World& world, std::string_view message, bool denied) {
  // The refusal flag and the text are replaced together, so a refusal stays on the badge until the
  // next call. An empty message brings back the default line.
  ensureSessionRuntime(world).badgeDenied = denied;
  world.engineBadge = message.empty() ? defaultBadgeLine(world) : std::string(message);
  repaintBadge(world);
}

Json engineStatusView(World& world) {
  const GameState& s = world.state;
  // Before the first update the badge text is empty, so the default line is worked out for this
  // view without being stored.
  std::string line2 = world.engineBadge.empty() ? defaultBadgeLine(world) : world.engineBadge;
  return {{"line1", s.dedicatedMode ? "ENGINE 2.3 • DEDICATED AUTHORITY" : "ENGINE 2.3"},
          {"line2", line2},
          {"denied", world.session ? world.session->badgeDenied : false}};
}

// -------------------------------------------------------------- sign-on ---

void signOn(World& world, const SignOn& signOn) {
  GameState& s = world.state;
  // 1. Identity.
  WorkstationIdentity& identity = s.workstationIdentity;
  identity.operatorName = trimmed(signOn.operatorName);
  if (identity.operatorName.empty()) identity.operatorName = "Operator";
  identity.callsign = trimmed(signOn.callsign);
  if (identity.callsign.empty()) identity.callsign = "CONTROL";
  // The typed id is normalised because ensureLocalStation() looks it up by exact comparison. An id
  // with no usable character becomes LOCAL-001.
  identity.stationId = normaliseStationId(signOn.stationId, "LOCAL-001");
  // The desk name may stay empty: ensureLocalStation() and gameModeLabel() each supply their own
  // replacement.
  identity.deskName = signOn.deskName;
  // 2. The kernel's local station.
  ensureSessionRuntime(world).localStationId = identity.stationId;
  // 3. The profile carries the operator; its other fields stay.
  if (!s.profile) s.profile = Profile{};
  s.profile->name = identity.operatorName;
  s.profile->callsign = identity.callsign;
}

std::string gameModeLabel(const World& world) {
  const GameState& s = world.state;
  // Both conditions are needed for the server label. A desk without a name is shown by its station
  // id.
  if (s.dedicatedMode && isSharedShiftWorkstation(s)) {
    const WorkstationIdentity& desk = s.workstationIdentity;
    return "DEDICATED SERVER • " + (desk.deskName.empty() ? desk.stationId : desk.deskName);
  }
  return gameModeLabel(s) + world.gameModeSuffix;
}

}  // namespace korvane
