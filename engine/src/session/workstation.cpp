// The workstation of a shared shift: entering the dedicated shift, applying
// the authority's views, the watchdog, remote actions and leaving.
#include "korvane/workstation.h"

#include <algorithm>
#include <cmath>

#include "korvane/calls.h"
#include "korvane/persist.h"
#include "korvane/resources.h"
#include "korvane/session.h"
#include "korvane/shift.h"
#include "korvane/station_view.h"

namespace korvane {
namespace {

const SyncBadge SYNCED{"SYNCED", "good"};
const SyncBadge WAITING{"WAITING", "warn"};
const SyncBadge STALE{"STALE", "bad"};

// Tells an absent or non-text field apart from an empty text, which a plain string result could
// not.
std::optional<std::string> textField(const Json& record, const char* name) {
  const Json* value = member(record, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A view's incident as the engine reads records: unasked answers arrive as
// null and become empty text.
Json readableIncident(Json incident) {
  if (Json* questions = incident.contains("questions") ? &incident["questions"] : nullptr;
      questions && questions->is_array()) {
    // Short questions are padded to three elements and the first three are turned into text: null
    // becomes empty, a number such as 7 becomes "7". The incident came in by value, so the view it
    // was taken from is unchanged.
    for (Json& q : *questions) {
      if (q.is_array()) {
        while (q.size() < 3) q.push_back("");
        for (std::size_t i = 0; i < 3; ++i) {
          if (!q[i].is_string()) q[i] = q[i].is_null() ? Json("") : Json(q[i].dump());
        }
      }
    }
  }
  return incident;
}

// A record the reader cannot make sense of is left out without a message, so one bad entry does
// not cost the rest of the view. A missing list gives an empty result, which clears the
// workstation's copy when it is assigned.
template <typename Record, typename Read>
std::vector<Record> readList(const Json* list, Read read) {
  std::vector<Record> out;
  if (!list || !list->is_array()) return out;
  for (const Json& entry : *list) {
    std::string error;
    if (auto record = read(entry, error)) out.push_back(std::move(*record));
  }
  return out;
}

// The workstation copy's revision of an incident: `_revision` from the view.
std::int64_t copyRevision(const Incident& incident) {
  // Follows the same rules as incidentRevision, but reads the field name that projectIncident
  // writes. An incident without a usable number counts as revision 0.
  const Json* kept = member(incident.extra, "_revision");
  if (!kept || !kept->is_number()) return 0;
  double value = std::floor(kept->get<double>());
  return value > 0 ? static_cast<std::int64_t>(value) : 0;
}

// Falls back to the id both when the station is not listed and when its entry has no name, so the
// desk always has something to show.
std::string stationNameIn(const Json& definition, const std::string& stationId) {
  const Json* stations = member(definition, "stations");
  if (stations && stations->is_array()) {
    for (const Json& station : *stations) {
      if (getString(station, "id") == stationId) return getString(station, "name", stationId);
    }
  }
  return stationId;
}

void repaintWorkspace(World& world) {
  world.repaint({Panel::All, Panel::Call, Panel::EngineStatus, Panel::Topbar});
}

}  // namespace

// The fields are filled in a fixed order around startShift: role, template, profile, services,
// length and difficulty before it, the dedicated flag and the empty alerts after it. It returns
// the text of the live badge.
std::string enterDedicatedShift(World& world, const DedicatedEntry& entry) {
  GameState& s = world.state;
  // 1. Attached, as a workstation; nothing applied yet.
  s.multiplayerRole = MultiplayerRole::Guest;
  s.dedicatedAuthority = "DEDICATED_SERVER";
  s.dedicatedIsHolder = entry.isHolder;
  s.dedicatedPlayerId = entry.playerId;
  s.multiplayerClientId = entry.playerId;
  s.multiplayerSessionCode = entry.sessionCode;
  s.multiplayerStationId = entry.stationId;
  s.multiplayerPlayers = entry.players.is_array() ? entry.players : Json::array();
  s.multiplayerLobbyDefinition = entry.definition;
  // Zero means no view has been applied yet, so the first numbered view is accepted whatever
  // positive number it carries.
  s.multiplayerSnapshotSeq = 0;
  s.multiplayerSnapshotRevision = 0;
  // Counts entry as if a view had just arrived. Otherwise the watchdog would measure from an older
  // time and could report a stale connection at once.
  s.multiplayerLastSnapshotAt = world.nowMs();
  // 2. The session's definition is the template in memory (never stored);
  //    the profile and identity are the account's at this station.
  if (entry.definition.is_object()) s.sessionTemplate = entry.definition;
  s.trainingMode = false;
  s.trainingStep = 0;
  s.mode = "scenario";
  s.scenario = "dedicated_server";
  // An account without a station is allowed here: the callsign becomes CONTROL, the station
  // UNASSIGNED and the desk Unassigned. The operation further down refuses that case before it
  // gets this far.
  std::string stationId = entry.stationId.value_or("");
  std::string stationName = stationId.empty() ? "" : stationNameIn(entry.definition, stationId);
  Profile profile;
  profile.name = entry.operatorName.empty() ? "Operator" : entry.operatorName;
  profile.callsign = stationId.empty() ? "CONTROL" : stationId;
  profile.rank = "Dedicated Network Operator";
  s.profile = profile;
  s.workstationIdentity.operatorName = profile.name;
  s.workstationIdentity.callsign = profile.callsign;
  s.workstationIdentity.stationId = stationId.empty() ? "UNASSIGNED" : stationId;
  s.workstationIdentity.deskName = stationName.empty() ? "Unassigned" : stationName;
  // The session runtime holds its own copy of the local station, which must agree with the
  // identity just set. stationReassigned keeps the same pair together.
  ensureSessionRuntime(world).localStationId = s.workstationIdentity.stationId;
  // 3. Every service any station serves, in the fixed order.
  std::vector<std::string> services;
  const SessionDefinition definition = definitionFromJson(entry.definition);
  // The outer loop runs over the fixed list, so the stations' order does not matter, and the break
  // keeps a service from being added twice. Stations serving FIRE and then FIRE and POLICE still
  // give one entry for each of the two.
  for (const auto& service : SERVICES) {
    for (const auto& station : definition.stations) {
      if (std::find(station.services.begin(), station.services.end(), service) != station.services.end()) {
        services.push_back(service);
        break;
      }
    }
  }
  // A definition that names no known service still gets one, so the shift does not start with an
  // empty list.
  if (services.empty()) services = {"AMBULANCE"};
  s.enabledServices = services;
  // A length of zero or less counts as not given and becomes 20 minutes.
  s.shiftLength = entry.shiftMinutes > 0 ? entry.shiftMinutes : 20;
  s.difficulty = entry.difficulty.empty() ? "Standard" : entry.difficulty;
  // 4. The shift starts without a kernel (GUEST); its time is the server's.
  startShift(world);
  // Set after startShift so that its own starting values cannot replace them. A speed of 0 keeps
  // the local clock still; time then moves through the views, and applyStationView sets the speed
  // back to 0 with each one.
  s.dedicatedMode = true;
  s.speed = 0;
  s.hospitalAlerts = Json::array();
  s.majorIncident = Json(nullptr);
  // 5. Labels and the engine status.
  world.gameModeSuffix.clear();
  qkUpdateEngineStatus(world);
  repaintWorkspace(world);
  return entry.isHolder ? "DEDICATED • SESSION HOLDER" : "DEDICATED • CLIENT";
}

// Each part may be missing: players that are not an array, a definition that is not an object or
// an empty code leave the earlier value in place.
void noteDedicatedLobby(World& world, const Json& players, const Json& definition, const std::string& sessionCode) {
  GameState& s = world.state;
  if (players.is_array()) s.multiplayerPlayers = players;
  if (definition.is_object()) {
    s.multiplayerLobbyDefinition = definition;
    // Only once the dedicated shift has been entered. While the player is still in the lobby, the
    // template in memory is left alone.
    if (s.dedicatedMode) s.sessionTemplate = definition;
  }
  if (!sessionCode.empty()) s.multiplayerSessionCode = sessionCode;
  // An open SESSION window shows the stations and players as the server now has them.
  world.repaint({Panel::LiveSession});
}

ViewResult applyStationView(World& world, const Json& payload) {
  GameState& s = world.state;
  ViewResult result;
  // 1. Only this workstation's station, and only a view.
  if (!isSharedShiftWorkstation(s) || !s.multiplayerStationId) return result;
  // Both sides are optional texts. This workstation has a station by now, so a payload without a
  // station id never matches and is ignored.
  if (textField(payload, "stationId") != s.multiplayerStationId) return result;
  const Json* view = member(payload, "snapshot");
  if (!view || !view->is_object()) return result;
  // 2. Late or repeated views are dropped.
  const Json* seqField = member(*view, "snapshotSeq");
  // A view without a usable number reads as 0 and is never treated as late; it is counted as one
  // after the last. After view 7, another 7 is dropped, while an unnumbered view is used and
  // becomes 8.
  std::int64_t seq = seqField && seqField->is_number() ? static_cast<std::int64_t>(seqField->get<double>()) : 0;
  // Previous is 0 until a view has been applied, so a first view with a high number is not taken
  // for a gap. After view 5, number 7 is still accepted quietly, while 8 is used but also asks for
  // a fresh view.
  std::int64_t previous = s.multiplayerSnapshotSeq;
  if (seq != 0 && seq <= previous) return result;
  // 3. A damaged view is dropped and a fresh one asked for.
  if (const Json* sent = member(*view, "checksum"); sent && !sent->is_null()) {
    // A view with no checksum is accepted; one that is not a text counts as damaged. Nothing in
    // the state has been touched up to here, so after a mismatch the last good view stays on
    // screen and its number still stands.
    if (!sent->is_string() || sent->get<std::string>() != viewChecksum(*view)) {
      result.resync = "checksum-mismatch";
      return result;
    }
  }
  // 4. A gap is repaired by a fresh view; this one is still used.
  if (previous > 0 && seq > previous + 2) result.resync = "snapshot-gap";
  // 5.
  s.multiplayerSnapshotSeq = seq != 0 ? seq : previous + 1;
  // The authority's revision is preferred and the view's own revision is the fallback. With
  // neither, the old number is kept.
  if (const Json* r = member(*view, "authorityRevision"); r && r->is_number()) {
    s.multiplayerSnapshotRevision = static_cast<int>(r->get<double>());
  } else if (const Json* rev = member(*view, "revision"); rev && rev->is_number()) {
    s.multiplayerSnapshotRevision = static_cast<int>(rev->get<double>());
  }
  // Restarts the watchdog's count. Dropped views never get here, so a stream of damaged or late
  // ones does not pass for a live connection.
  s.multiplayerLastSnapshotAt = world.nowMs();
  // 6. The clock, the world and the statistics as the authority sees them.
  s.simTime = getNumber(*view, "simTime", s.simTime);
  // The clock fields keep their present values when the view lacks them, unlike the lists below,
  // which become empty.
  s.shiftElapsed = getNumber(*view, "shiftElapsed", s.shiftElapsed);
  if (const Json* length = member(*view, "shiftLength"); length && length->is_number()) {
    s.shiftLength = static_cast<int>(length->get<double>());
  }
  s.running = getBool(*view, "running", s.running);
  s.speed = 0;
  // The lists replace the workstation's copy whole; nothing is merged with earlier views.
  // Incidents take a detour through readableIncident because projectIncident sends the answers as
  // null.
  s.incidents = readList<Incident>(member(*view, "incidents"), [](const Json& record, std::string& error) {
    return incidentFromJson(readableIncident(record), error);
  });
  s.units = readList<Unit>(member(*view, "units"), unitFromJson);
  s.hospitals = readList<Hospital>(member(*view, "hospitals"), hospitalFromJson);
  s.radioMessages = readList<RadioMessage>(member(*view, "radioMessages"), radioMessageFromJson);
  const Json* alerts = member(*view, "hospitalAlerts");
  s.hospitalAlerts = alerts && alerts->is_array() ? *alerts : Json::array();
  const Json* major = member(*view, "majorIncident");
  s.majorIncident = major ? *major : Json(nullptr);
  if (const Json* stats = member(*view, "stats"); stats && stats->is_object()) {
    // The view's statistics are laid over the current ones by top-level key, so a view may send
    // only some of them. If the result cannot be read back, the old statistics stay.
    Json merged = toJson(s.stats ? *s.stats : defaultStats());
    for (auto it = stats->begin(); it != stats->end(); ++it) merged[it.key()] = it.value();
    std::string error;
    if (auto read = statsFromJson(merged, error)) s.stats = *read;
  }
  // 7.
  if (s.selectedIncidentId && !findIncident(s, *s.selectedIncidentId)) s.selectedIncidentId.reset();
  // 8.
  result.applied = true;
  result.badge = SYNCED;
  qkUpdateEngineStatus(world);
  repaintWorkspace(world);
  return result;
}

// Only reports, without changing the world, so a stale connection is reported again on each check
// until a view is applied. The caller has to show the badge and request the fresh view.
WatchdogResult workstationWatchdog(World& world) {
  const GameState& s = world.state;
  WatchdogResult result;
  // Silence is judged only while the shift runs; in a stopped shift it yields neither a badge nor
  // a request.
  if (!isSharedShiftWorkstation(s) || !s.dedicatedMode || !s.running) return result;
  std::int64_t silent = world.nowMs() - s.multiplayerLastSnapshotAt;
  // The longer limit has to be tested first, since a silence beyond it would also pass the shorter
  // one. Both limits are exclusive: a silence of exactly that length does not count yet. The
  // waiting stage changes the badge but asks for nothing.
  if (silent > VIEW_STALE_AFTER_MS) {
    result.badge = STALE;
    result.resync = "watchdog-timeout";
  } else if (silent > VIEW_WAITING_AFTER_MS) {
    result.badge = WAITING;
  }
  return result;
}

Json remoteActionPayload(const World& world, const std::string& action, const Json& data) {
  const GameState& s = world.state;
  // Null means the action names no incident. Zero means it names one that this copy does not hold,
  // or holds without a revision.
  Json expectedRevision = nullptr;
  if (auto incidentId = textField(data, "incidentId")) {
    const Incident* incident = findIncident(s, *incidentId);
    expectedRevision = incident ? copyRevision(*incident) : 0;
  }
  // The snapshot number and the incident revision tell which state of the world the player was
  // looking at when acting. Data that is not an object is replaced with an empty one.
  return {{"action", action},
          {"data", data.is_object() ? data : Json::object()},
          {"expectedSnapshotSeq", s.multiplayerSnapshotSeq},
          {"expectedIncidentRevision", expectedRevision}};
}

// Changes nothing locally. The action leaves as an effect, and its result reaches this workstation
// through a later view.
void sendRemoteAction(World& world, const std::string& action, Json data) {
  world.effect(EffectKind::RemoteAction, {{"action", action}, {"data", std::move(data)}});
}

void stationReassigned(World& world, const std::optional<std::string>& stationId,
                       const std::optional<std::string>& stationName) {
  GameState& s = world.state;
  // Without a station this clears the field, and applyStationView then ignores incoming views
  // until a new desk is assigned.
  s.multiplayerStationId = stationId;
  s.workstationIdentity.stationId = stationId.value_or("UNASSIGNED");
  s.workstationIdentity.deskName = stationName.value_or("Unassigned");
  ensureSessionRuntime(world).localStationId = s.workstationIdentity.stationId;
  // The selected incident may not be visible at the new desk, so the selection does not carry
  // over.
  s.selectedIncidentId.reset();
  // The new desk's views count from the start again.
  s.multiplayerSnapshotSeq = 0;
  world.showBanner("Station assignment changed to " + stationName.value_or("Unassigned") + ".");
  qkUpdateEngineStatus(world);
  repaintWorkspace(world);
}

void dedicatedSessionEnded(World& world, const std::string& reason) {
  std::string shown = reason;
  // Reasons arrive as codes with underscores: "holder_left" is shown as "holder left", and an
  // empty reason as "complete".
  std::replace(shown.begin(), shown.end(), '_', ' ');
  world.showBanner("Dedicated session ended: " + (shown.empty() ? std::string("complete") : shown) + ".");
  GameState& s = world.state;
  // The timer effect is sent only when the shift was running, so a session that had already
  // stopped does not send it again. The role, station and session code are kept; clearing them is
  // left to leaveDedicated.
  if (s.running) {
    s.running = false;
    world.effect(EffectKind::Timer, {{"running", false}});
  }
  qkUpdateEngineStatus(world, "SESSION ENDED");
  repaintWorkspace(world);
}

void leaveDedicated(World& world) {
  GameState& s = world.state;
  // Has to be read before the fields below are cleared, because they are what marks this as a
  // shared workstation. A running shift that is not shared is left running.
  bool wasRunning = s.running && isSharedShiftWorkstation(s);
  s.multiplayerRole.reset();
  s.multiplayerStationId.reset();
  s.multiplayerClientId.reset();
  s.multiplayerSessionCode.reset();
  s.multiplayerPlayers = Json::array();
  s.multiplayerLobbyDefinition = nullptr;
  s.multiplayerSnapshotSeq = 0;
  s.multiplayerSnapshotRevision = 0;
  s.dedicatedMode = false;
  s.dedicatedIsHolder = false;
  s.dedicatedPlayerId.reset();
  s.dedicatedAuthority = "OFFLINE";
  // The alerts and the major incident become absent, not empty. While the shared shift lasted they
  // always held a value, if only an empty list or null.
  s.hospitalAlerts.reset();
  s.majorIncident.reset();
  if (wasRunning) {
    // The shared shift is the server's: nothing of it runs or is kept here.
    s.running = false;
    world.effect(EffectKind::Timer, {{"running", false}});
  }
  qkUpdateEngineStatus(world);
}

Json offeredDefinition(World& world, const std::string& assignmentMode, bool useGateway) {
  // 1. The template, unless it is the generic single desk: then the
  //    recommended control room (not saved).
  ensureTemplateInMemory(world);
  // A copy, so the choices and vacancies written below do not alter the template itself.
  SessionDefinition definition = currentTemplate(world);
  fillPlannerDefaults(world, definition);
  // Generic means at most two stations whose ids start with LOCAL- or STATION-. A lone LOCAL-1 is
  // replaced with the recommended room, while LOCAL-1 beside FIRE-1 is kept, because one other id
  // is enough to show a plan made on purpose. Three stations are kept whatever their ids.
  bool generic = definition.stations.size() <= 2;
  for (const auto& station : definition.stations) {
    if (station.id.rfind("LOCAL-", 0) != 0 && station.id.rfind("STATION-", 0) != 0) generic = false;
  }
  if (generic || definition.stations.empty()) definition = recommendedControlRoom(world, definition);
  // 2. Nothing to offer at all: the recommended room under its own name.
  if (definition.stations.empty()) {
    definition = recommendedControlRoom(world, SessionDefinition{});
    definition.name = "Dedicated Control Room";
    definition.privateServiceInformation = true;
    definition.disconnectPolicy = "AI_TAKEOVER";
  }
  // The local default's name would tell the other players nothing.
  if (definition.name.empty() || definition.name == "Private Local Session") definition.name = "Dedicated Control Room";
  // 3. The page's choices; the server seats the players.
  definition.stationAssignmentMode = assignmentMode.empty() ? "HOST_ASSIGN" : assignmentMode;
  definition.gatewayEnabled = useGateway;
  // The host and the occupants belong to whoever last used the definition, so both are cleared
  // before it is offered to other players.
  definition.hostClientId.clear();
  for (auto& station : definition.stations) station.occupant = Occupant{"VACANT", "Vacant", std::nullopt};
  return toJson(definition);
}

}  // namespace korvane

// ------------------------------------------------------------ operations ---

#include "ops/registry.h"

namespace korvane {
namespace {

// Null means there is no badge to report, as after an ignored view or a watchdog check that found
// nothing amiss.
Json badgeJson(const std::optional<SyncBadge>& badge) {
  if (!badge) return nullptr;
  return {{"text", badge->text}, {"style", badge->style}};
}

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Prepared enterDedicatedShiftOp(World&, Args& args) {
  DedicatedEntry entry;
  const Json* definition = args.value("definition");
  // Checked before the other arguments, since the whole entry is built from the definition and
  // enterDedicatedShift would otherwise start from defaults.
  if (!definition || !definition->is_object()) return Prepared::refuse("Argument 'definition' must be a session definition.");
  entry.definition = *definition;
  args.optionalString("stationId", entry.stationId);
  args.integer("shiftMinutes", entry.shiftMinutes);
  args.string("difficulty", entry.difficulty);
  args.string("playerId", entry.playerId);
  args.string("sessionCode", entry.sessionCode);
  args.string("operatorName", entry.operatorName);
  args.boolean("isHolder", entry.isHolder);
  if (const Json* players = args.value("players"); players && players->is_array()) entry.players = *players;
  // The readers above note a bad argument instead of stopping, so one test here covers them before
  // the entry is used.
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (!entry.stationId) return Prepared::refuse("The dedicated server started the shift but this account has no station.");
  // The entry is captured by value because the function runs after this one has returned and its
  // locals are gone.
  return Prepared::accept([entry](World& w) {
    std::string liveBadge = enterDedicatedShift(w, entry);
    return Json{{"liveBadge", liveBadge}, {"gameMode", gameModeLabel(w)}};
  });
}

Prepared dedicatedLobbyOp(World&, Args& args) {
  // An argument that was not given becomes null, which noteDedicatedLobby takes as leaving the
  // current value alone.
  Json players = args.value("players") ? *args.value("players") : Json(nullptr);
  Json definition = args.value("definition") ? *args.value("definition") : Json(nullptr);
  std::string code;
  args.string("sessionCode", code);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  return Prepared::accept([players, definition, code](World& w) {
    noteDedicatedLobby(w, players, definition, code);
    return Json(nullptr);
  });
}

Prepared applyViewOp(World&, Args& args) {
  // Missing parts are left out of the payload instead of being refused. applyStationView then
  // ignores it, and the caller sees applied as false.
  Json payload = Json::object();
  if (const Json* station = args.value("stationId")) payload["stationId"] = *station;
  if (const Json* snapshot = args.value("snapshot")) payload["snapshot"] = *snapshot;
  return Prepared::accept([payload](World& w) {
    ViewResult r = applyStationView(w, payload);
    return Json{{"applied", r.applied}, {"resync", optionalText(r.resync)}, {"badge", badgeJson(r.badge)}};
  });
}

Prepared watchdogOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    WatchdogResult r = workstationWatchdog(w);
    return Json{{"badge", badgeJson(r.badge)}, {"resync", optionalText(r.resync)}};
  });
}

Prepared actionPayloadOp(World& world, Args& args) {
  std::string action;
  args.require("action");
  args.string("action", action);
  Json data = args.value("data") ? *args.value("data") : Json::object();
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // Tested while preparing, so outside a shared shift the caller gets a refusal and not a payload
  // that nobody could receive.
  if (!isSharedShiftWorkstation(world.state)) return Prepared::refuse("Not connected as a multiplayer client.");
  return Prepared::accept([action, data](World& w) { return remoteActionPayload(w, action, data); });
}

Prepared stationReassignedOp(World&, Args& args) {
  std::optional<std::string> stationId, stationName;
  args.optionalString("stationId", stationId);
  args.optionalString("stationName", stationName);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  return Prepared::accept([stationId, stationName](World& w) {
    stationReassigned(w, stationId, stationName);
    // The view count was just set back to zero and the copy still shows the old desk, so the
    // caller is told to ask for a fresh view.
    return Json{{"resync", "station-reassigned"}};
  });
}

Prepared sessionEndedOp(World&, Args& args) {
  std::string reason;
  args.string("reason", reason);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  return Prepared::accept([reason](World& w) {
    dedicatedSessionEnded(w, reason);
    return Json(nullptr);
  });
}

Prepared leaveDedicatedOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    leaveDedicated(w);
    return Json(nullptr);
  });
}

Prepared offeredDefinitionOp(World&, Args& args) {
  std::string mode;
  // The gateway stays on unless the caller turns it off. An empty mode is passed on, and
  // offeredDefinition turns it into HOST_ASSIGN.
  bool useGateway = true;
  args.string("assignmentMode", mode);
  args.boolean("useGateway", useGateway);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  return Prepared::accept([mode, useGateway](World& w) { return offeredDefinition(w, mode, useGateway); });
}

// The checksum of a view, or the bare hash of a text.
Prepared viewChecksumOp(World&, Args& args) {
  // A text takes precedence when both arguments are given. With neither, the checksum is that of
  // an empty view, the hash of "0###".
  if (const Json* text = args.value("text")) {
    if (!text->is_string()) return Prepared::refuse("Argument 'text' must be a text.");
    std::string given = text->get<std::string>();
    return Prepared::accept([given](World&) { return Json{{"checksum", fnv1aUtf16Hex(given)}}; });
  }
  Json view = args.value("view") ? *args.value("view") : Json::object();
  return Prepared::accept([view](World&) { return Json{{"checksum", viewChecksum(view)}}; });
}

// What this engine, as a session authority, shows one station of its
// running session (the view a dedicated server sends).
Prepared stationViewOp(World& world, Args& args) {
  std::string stationId;
  double revision = 0, authorityRevision = 0, snapshotSeq = 0;
  args.require("stationId");
  args.string("stationId", stationId);
  args.number("revision", revision);
  args.number("authorityRevision", authorityRevision);
  args.number("snapshotSeq", snapshotSeq);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  LocalSessionServer* server = currentServer(world);
  if (!server) return Prepared::refuse("No session authority is running.");
  const SessionStation* station = server->station(stationId);
  if (!station) return Prepared::refuse("Unknown station " + stationId);
  // The stamps are read as doubles and lose any fraction here. They are copied into the view as
  // given and do not come from the server's own revision.
  ViewStamp stamp{static_cast<std::uint64_t>(revision), static_cast<std::uint64_t>(authorityRevision),
                  static_cast<std::uint64_t>(snapshotSeq)};
  // The station is copied because the pointer leads into the server's definition, which may change
  // before the function runs. The view itself is built from the world as it is at that later
  // moment.
  SessionStation desk = *station;
  return Prepared::accept([desk, stamp](World& w) { return stationView(w.state, desk, stamp); });
}

}  // namespace

const std::vector<OperationEntry>& workstationOperations() {
  // A third value of false keeps an operation out of the journal. The entries without it take the
  // registry's default.
  static const std::vector<OperationEntry> entries{
      {"enterDedicatedShift", enterDedicatedShiftOp},
      {"dedicatedLobby", dedicatedLobbyOp},
      // A view replaces the copy wholesale and belongs to the authority's
      // history, not this one: journaling every view (two a second) would keep
      // the whole shift's traffic in memory and replay nothing of use.
      {"mpOnSnapshot", applyViewOp, false},
      {"v22ClientWatchdog", watchdogOp, false},
      {"mpActionPayload", actionPayloadOp, false},
      {"stationReassigned", stationReassignedOp},
      {"dedicatedSessionEnded", sessionEndedOp},
      {"leaveDedicated", leaveDedicatedOp},
      {"v22SimpleChecksum", viewChecksumOp, false},
      {"v23SessionDefinition", offeredDefinitionOp, false},
      {"stationView", stationViewOp, false},
  };
  return entries;
}

}  // namespace korvane
