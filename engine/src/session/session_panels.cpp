// Panel view models of this subsystem: the engine status badge, the call
// handler's 999 gateway / call routing panel, the station planner and the
// live session control window.
#include <algorithm>

#include "korvane/session.h"
#include "ops/registry.h"

namespace korvane {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The separator goes in front of each entry but the first, so an empty list gives an empty string
// and a single entry stands alone: AMBULANCE and FIRE with " + " give "AMBULANCE + FIRE".
std::string joined(const std::vector<std::string>& list, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? separator : "") + list[i];
  return out;
}

Json options(const LabelledList& list) {
  Json out = Json::array();
  for (const auto& [value, label] : list) out.push_back({{"value", value}, {"label", label}});
  return out;
}

// Check boxes in display order, ticked where the station has the value.
Json checkBoxes(const LabelledList& list, const std::vector<std::string>& ticked) {
  // The loop runs over the known values, not the station's own, so a value the station holds but
  // the list lacks gets no box and does not show in the editor.
  Json out = Json::array();
  for (const auto& [value, label] : list) {
    out.push_back({{"value", value}, {"label", label}, {"checked", contains(ticked, value)}});
  }
  return out;
}

// Value and label are the same text here; the pair form lets the services go through checkBoxes
// like roles and permissions. The list is built on the first call and lives on, so returning a
// reference is fine.
const LabelledList& serviceLabels() {
  static const LabelledList list{{"AMBULANCE", "AMBULANCE"}, {"POLICE", "POLICE"}, {"FIRE", "FIRE"}};
  return list;
}

// A value without a label is shown as it is, so an unfamiliar visibility mode still appears in the
// summary instead of a blank.
std::string labelOf(const LabelledList& list, const std::string& value) {
  for (const auto& [v, label] : list) {
    if (v == value) return label;
  }
  return value;
}

// The fields both station editors share.
Json stationEditor(const SessionStation& s) {
  // Services, roles and permissions go out as tick boxes because their values come from fixed
  // lists. Geography, resources and talkgroups are free lists and go out as one text parted by
  // commas.
  return {{"id", s.id},
          {"name", s.name},
          {"occupantType", s.occupant.type},
          {"visibilityMode", s.visibilityMode},
          {"services", checkBoxes(serviceLabels(), s.services)},
          {"roles", checkBoxes(roleLabels(), s.roles)},
          {"geography", joined(s.geography, ", ")},
          {"resourceIds", joined(s.resourceIds, ", ")},
          {"talkgroups", joined(s.talkgroups, ", ")},
          {"permissions", checkBoxes(permissionLabels(), s.permissions)}};
}

Json engineStatus(World& world) { return engineStatusView(world); }

Json gateway(World& world) { return gatewayPanelView(world); }

Json sessionPlanner(World& world) {
  SessionDefinition definition = currentTemplate(world);
  // The defaults go into the local copy taken above. This has to run before the view is built: the
  // assignment mode and the gateway switch are optional and are dereferenced below without a
  // check.
  fillPlannerDefaults(world, definition);
  const GameState& s = world.state;
  // Points into definition.stations, so that list must not grow or shrink from here on. A stored
  // selection that no longer finds a station falls back to the first one; it stays null only when
  // there are no stations.
  const SessionStation* selected = nullptr;
  if (s.sessionSelectedStationId) selected = definition.station(*s.sessionSelectedStationId);
  if (!selected && !definition.stations.empty()) selected = &definition.stations.front();

  Json cards = Json::array();
  for (const auto& station : definition.stations) {
    // The selected flag compares addresses, not ids. That works because selected points into the
    // same list and the loop takes references; looping over copies would leave each card
    // unselected.
    cards.push_back({{"id", station.id},
                     {"name", station.name},
                     {"detail", station.id + " • " + station.occupant.type},
                     {"services", joined(station.services, " + ")},
                     {"roles", joined(station.roles, " + ")},
                     {"gateway", station.isGateway()},
                     {"selected", selected == &station}});
  }
  Json view = {
      {"name", definition.name},
      {"hostName", definition.hostName},
      {"disconnectPolicy", definition.disconnectPolicy},
      {"serviceInformation", definition.privateServiceInformation ? "private" : "shared"},
      {"stationAssignmentMode", *definition.stationAssignmentMode},
      {"gateway", *definition.gatewayEnabled ? "on" : "off"},
      {"choices",
       {{"disconnectPolicy", options(disconnectPolicyLabels())},
        {"serviceInformation",
         options({{"private", "Private by service/permission"}, {"shared", "Shared operational information"}})},
        {"stationAssignmentMode", options(assignmentModeLabels())},
        {"gateway", options({{"on", "Enabled when a Gateway station exists"}, {"off", "Bypass Gateway"}})},
        {"visibilityMode", options(visibilityLabels())},
        {"occupantType", options(occupantTypes())}}},
      {"stations", cards},
      {"selectedStationId", selected ? Json(selected->id) : Json(nullptr)},
  };
  // The editor key is present either way. Null together with emptyText is the form for a
  // definition without stations.
  if (selected) {
    view["editor"] = stationEditor(*selected);
  } else {
    view["editor"] = nullptr;
    view["emptyText"] = "Select or create a station.";
  }
  return view;
}

// The SESSION window on a workstation of a dedicated session: the server is
// the authority, the holder alone may change a station or seat a player.
Json dedicatedLiveSession(World& world) {
  const GameState& s = world.state;
  SessionDefinition definition = definitionFromJson(s.multiplayerLobbyDefinition);
  // This return also guards the front() fallback below, which needs at least one station.
  if (definition.stations.empty()) return {{"available", false}, {"message", "Session control is unavailable."}};
  // The station picked in the window comes first, then this workstation's own desk, then the first
  // station. Each step is tried only when the one before found nothing, so a picked station that
  // has since been removed does no harm.
  const SessionStation* managed = nullptr;
  if (s.liveManagedStationId) managed = definition.station(*s.liveManagedStationId);
  if (!managed && s.multiplayerStationId) managed = definition.station(*s.multiplayerStationId);
  if (!managed) managed = &definition.stations.front();
  int connected = 0;
  // The list opens with an entry whose value is empty, the choice for leaving the desk without a
  // player. The extra braces make that entry one object inside the array.
  Json players = Json::array({{{"value", ""}, {"label", "VACANT"}}});
  std::string seated;
  if (s.multiplayerPlayers.is_array()) {
    for (const Json& player : s.multiplayerPlayers) {
      // The seat is read before the connection test, so a player who has dropped out is still
      // reported as seated although the choices below leave them out. If two players name the same
      // station, the later one in the list is reported.
      if (getString(player, "stationId") == managed->id) seated = getString(player, "id");
      if (!getBool(player, "connected")) continue;
      ++connected;
      players.push_back({{"value", getString(player, "id")}, {"label", getString(player, "name")}});
    }
  }
  Json stations = Json::array();
  for (const auto& station : definition.stations) {
    stations.push_back({{"id", station.id}, {"name", station.name}, {"selected", &station == managed}});
  }
  // Here "running" carries whether this workstation is the session holder, not whether the clock
  // runs; in liveSession the same key tells whether a local server exists. The summary and the
  // editor both describe the managed station.
  return {{"available", true},
          {"running", s.dedicatedIsHolder},
          {"dedicated", true},
          {"tiles",
           {{{"label", "AUTHORITY"}, {"value", "DEDICATED SERVER"}},
            {{"label", "SESSION"}, {"value", s.multiplayerSessionCode.value_or("------")}},
            {{"label", "PLAYERS"}, {"value", std::to_string(connected)}}}},
          {"stations", stations},
          {"managedStationId", managed->id},
          {"players", players},
          {"seatedPlayerId", seated},
          {"summary",
           {{"services", joined(managed->services, " + ")},
            {"roles", joined(managed->roles, " + ")},
            {"geography", joined(managed->geography, ", ")},
            {"resourceIds", joined(managed->resourceIds, ", ")},
            {"talkgroups", joined(managed->talkgroups, ", ")},
            {"visibility", labelOf(visibilityLabels(), managed->visibilityMode)}}},
          {"visibilityChoices", options(visibilityLabels())},
          {"saveLabel", "SERVER AUTOSAVE ACTIVE"},
          {"saveHint", "Dedicated sessions are persisted by the Ostrelle server."},
          {"editor", stationEditor(*managed)}};
}

Json liveSession(World& world) {
  const GameState& s = world.state;
  // The dedicated case is split off first, since there the players and the definition come from
  // the lobby data the server sent and not from a local server object.
  if (s.dedicatedMode && isSharedShiftWorkstation(s)) return dedicatedLiveSession(world);
  LocalSessionServer* server = currentServer(world);
  SessionDefinition definition;
  // A running local server comes first because updateStation changes its copy of the definition.
  // Without one the lobby's definition is used, and without that the template, so the window can
  // show stations before a session starts.
  if (server) {
    definition = server->definition();
  } else if (s.multiplayerLobbyDefinition.is_object()) {
    definition = definitionFromJson(s.multiplayerLobbyDefinition);
  } else {
    definition = currentTemplate(world);
  }
  if (definition.stations.empty()) return {{"available", false}, {"message", "Session control is unavailable."}};

  // The same fallback as in the dedicated window, except that the second step asks localStationId
  // for this machine's desk. The pointer refers to the local definition, which must stay unchanged
  // until the view is built.
  const SessionStation* managed = nullptr;
  if (s.liveManagedStationId) managed = definition.station(*s.liveManagedStationId);
  if (!managed) managed = definition.station(localStationId(world));
  if (!managed) managed = &definition.stations.front();

  int connected = 0;
  Json players = Json::array({{{"value", ""}, {"label", "VACANT / AI"}}});
  // Without a server there are no clients to list, and the vacant entry is the single choice.
  // Clients that have dropped out are neither counted nor offered.
  if (server) {
    for (const auto& client : server->clients()) {
      if (!client.connected) continue;
      ++connected;
      players.push_back({{"value", client.id}, {"label", client.displayName}});
    }
  }
  Json stations = Json::array();
  for (const auto& station : definition.stations) {
    stations.push_back({{"id", station.id}, {"name", station.name}, {"selected", &station == managed}});
  }
  // The player count is never shown below one, so with no server or no connected client the tile
  // still reads 1. The revision reads 0 while no server exists.
  return {{"available", true},
          {"running", server != nullptr},
          {"tiles",
           {{{"label", "TRANSPORT"}, {"value", "LOCAL"}},
            {{"label", "SERVER REV"}, {"value", std::to_string(server ? server->revision() : 0)}},
            {{"label", "PLAYERS"}, {"value", std::to_string(std::max(1, connected))}},
            {{"label", "ROLE"}, {"value", "SESSION HOLDER"}}}},
          {"stations", stations},
          {"managedStationId", managed->id},
          {"players", players},
          {"summary",
           {{"services", joined(managed->services, " + ")},
            {"roles", joined(managed->roles, " + ")},
            {"geography", joined(managed->geography, ", ")},
            {"resourceIds", joined(managed->resourceIds, ", ")},
            {"talkgroups", joined(managed->talkgroups, ", ")},
            {"visibility", labelOf(visibilityLabels(), managed->visibilityMode)}}},
          {"visibilityChoices", options(visibilityLabels())},
          {"editor", stationEditor(*managed)}};
}

}  // namespace

// The table is built on the first call and kept, so the returned reference stays valid. A new
// panel needs a function that takes the World and returns Json, plus its entry here.
const std::vector<PanelEntry>& sessionPanels() {
  static const std::vector<PanelEntry> entries{
      {"engineStatus", engineStatus},
      {"gateway", gateway},
      {"sessionPlanner", sessionPlanner},
      {"liveSession", liveSession},
  };
  return entries;
}

}  // namespace korvane
