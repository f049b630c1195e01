// The workstation side of a shared shift: the page's engine holds a filtered
// copy of the world that the session authority sends it, applies each view
// after checking its order and checksum, watches for a silent authority, and
// turns every player operation into a remote action for the authority (the
// operations themselves emit the `remoteAction` effect; the page's transport
// sends it). The workstation never simulates: its main step does nothing.
//
//   enterDedicatedShift(world, entry);                 // SESSION_STARTED
//   ViewResult r = applyStationView(world, message);   // STATE_SNAPSHOT
//   if (r.resync) transport.resync(*r.resync);
//   WatchdogResult w = workstationWatchdog(world);     // every 2000 ms
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvane/core.h"

namespace korvane {

inline constexpr std::int64_t WATCHDOG_INTERVAL_MS = 2000;
inline constexpr std::int64_t VIEW_WAITING_AFTER_MS = 3000;
inline constexpr std::int64_t VIEW_STALE_AFTER_MS = 6500;

// The sync badge: a text in the style good, warn or bad.
struct SyncBadge {
  std::string text, style;
};

struct DedicatedEntry {
  Json definition;                   // the session definition as the server announced it
  std::optional<std::string> stationId;
  int shiftMinutes = 20;
  std::string difficulty = "Standard";
  std::string playerId, sessionCode, operatorName;
  bool isHolder = false;
  Json players = Json::array();
};

// Attaches the workstation to a dedicated session and starts its shift: GUEST
// role, the definition as the template in memory, the station's identity, the
// union of every station's services, the shift's length and difficulty, no
// kernel, speed 0. Returns the live badge text.
std::string enterDedicatedShift(World& world, const DedicatedEntry& entry);

// The lobby as last announced (players and definition), kept in the state so
// that the gateway and session panels read the session's definition.
void noteDedicatedLobby(World& world, const Json& players, const Json& definition, const std::string& sessionCode);

struct ViewResult {
  bool applied = false;
  std::optional<std::string> resync;  // a reason to ask the authority for a fresh view
  std::optional<SyncBadge> badge;
};
// Applies a STATE_SNAPSHOT payload {stationId, snapshot}.
ViewResult applyStationView(World& world, const Json& payload);

struct WatchdogResult {
  std::optional<SyncBadge> badge;
  std::optional<std::string> resync;
};
WatchdogResult workstationWatchdog(World& world);

// The payload of an ACTION request for a remote action: the workstation's
// last applied view and the named incident's revision in its copy.
Json remoteActionPayload(const World& world, const std::string& action, const Json& data);
// Queues a remote action for the page's transport (the `remoteAction` effect).
void sendRemoteAction(World& world, const std::string& action, Json data);

// The authority moved this player to another station (or none).
void stationReassigned(World& world, const std::optional<std::string>& stationId,
                       const std::optional<std::string>& stationName);
// The authority ended the session: the shift stops here.
void dedicatedSessionEnded(World& world, const std::string& reason);
// Leaving: every shared-shift field back to its offline value.
void leaveDedicated(World& world);

// The definition offered when hosting: the session template, or the
// recommended control room when the template is the generic local desk,
// with the page's assignment mode and gateway switch and every desk vacant.
Json offeredDefinition(World& world, const std::string& assignmentMode, bool useGateway);

}  // namespace korvane
